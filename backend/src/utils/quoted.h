// How an error text quotes outside text (export arguments, peers' data): the
// first kQuotedTextBytes bytes as printable, valid UTF-8, so an answer never
// grows with its argument or carries bytes a JSON writer refuses. Pure; any
// thread.
#pragma once

#include "utils/utils.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tlk::utils {

inline constexpr std::size_t kQuotedTextBytes = 256;

// Excerpt of the text at kQuotedTextBytes; short printable text unchanged.
inline std::string Quoted(std::string_view text) { return Excerpt(text, kQuotedTextBytes); }

}  // namespace tlk::utils
