// The database key: scrypt over the player's pass phrase, salted with two
// fixed words around the pass phrase reversed by code points, written as 64
// lower-case hexadecimal characters that SQLCipher takes as its passphrase.
//
// The derivation costs about 16 MiB and tens of milliseconds, so the last
// result is kept in memory (never logged) and a repeated pass phrase is not
// derived again. Any thread may call.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tlk::tdb {

// The salt words. Changing either makes every existing database unreadable.
inline constexpr std::string_view kSaltHead = "SEAFARING";  // 9 letters
inline constexpr std::string_view kSaltTail = "HARBOUR";    // 7 letters

// The 64-character key text for a pass phrase.
Result<std::string> DeriveDbKey(const std::string& passphrase);

// How many scrypt runs this process has made (the cache spares the rest).
uint64_t KeyDerivationCount();

}  // namespace tlk::tdb
