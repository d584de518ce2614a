// JSON text in the three layouts the backend answers in, with the number and
// string forms its readers have always seen: whole reals without a fraction
// (50.0 is written 50), exponents only below 1e-6 or from 1e21 on (1e-7,
// 1e+21), invalid UTF-8 replaced by U+FFFD, control characters escaped.
//
//   Indented: four blanks per nesting level.
//   Flat:     every line after the first starts with exactly four blanks,
//             whatever the nesting.
//   Compact:  no white space.
//
// Members keep the order of the ordered_json they come from. A NaN or an
// infinity cannot be written and gives an error. Pure; any thread.
#pragma once

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tlk::json {

enum class Layout { Indented, Flat, Compact };

Result<std::string> write(const nlohmann::ordered_json& value, Layout layout);

// The text form of one real, as write() prints it (e.g. for NaN: an error).
Result<std::string> formatReal(double v);

}  // namespace tlk::json
