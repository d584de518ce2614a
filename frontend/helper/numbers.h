// Numbers of the wallet table: token quantities and shortened hashes.
//
// Threads: any.
#pragma once

#include <QString>

#include <cstdint>

namespace tlk::helper {

// "1,234.00": grouped from the integer's own digits (never through a
// double, so every 64-bit quantity prints exactly), then ".00".
QString tokenQuantityText(std::int64_t quantity);

// The first 5 characters, "...", the last 5; a hash shorter than 10
// characters is shown whole.
QString shortHash(const QString& hash);

}  // namespace tlk::helper
