// The error code of wire input that no honest peer sends: a frame over its
// size limit, a bad checksum, an item count over its limit or beyond the
// bytes that follow it. A peer is punished for these, never for a lost
// connection or a read cut short.
#pragma once

#include "base/result.h"

namespace tlk::bch {

inline constexpr int kErrProtocolViolation = 0x5056;
inline bool isProtocolViolation(const Error& e) { return e.code() == kErrProtocolViolation; }

}  // namespace tlk::bch
