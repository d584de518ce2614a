// User-facing backend messages by key, from the built-in
// "strings/app_strings.json" (entries {"area": key, "message": text}; a later
// entry of the same key wins). Messages hold printf-style placeholders: %s,
// %d, %.2f, %.6f. Loaded once per process; safe from any thread.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace tlk::tdb::maps {

using FormatArg = std::variant<std::string, int64_t, double>;

// The raw message; a key the table lacks is logged and answered with the key.
std::string Load(std::string_view key);

// printf-style formatting of a message with the given arguments.
std::string formatMessage(std::string_view format, const std::vector<FormatArg>& args);

template <class T>
FormatArg toFormatArg(const T& v) {
    if constexpr (std::is_same_v<T, bool>) return std::string(v ? "true" : "false");
    else if constexpr (std::is_integral_v<T>) return static_cast<int64_t>(v);
    else if constexpr (std::is_floating_point_v<T>) return static_cast<double>(v);
    else if constexpr (std::is_same_v<T, ::tlk::Error>) return v.message();
    else return std::string(v);
}

template <class... A>
std::string AsString(std::string_view key, const A&... args) {
    return formatMessage(Load(key), {toFormatArg(args)...});
}

template <class... A>
::tlk::Error AsError(std::string_view key, const A&... args) {
    return ::tlk::Error(AsString(key, args...));
}

// True when the table holds the key (tests check that every key the code uses exists).
bool HasKey(std::string_view key);

}  // namespace tlk::tdb::maps
