// Small text helpers for error messages of the protocol layer (GCC 12 has no
// std::format). Any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

namespace tlk::bch {

template <class... A>
std::string cat(const A&... a) {
    std::ostringstream os;
    (os << ... << a);
    return os.str();
}

// Zero-padded lower-case hex of the given width.
inline std::string hexOf(uint64_t v, int width = 8) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llx", width, static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace tlk::bch
