// Numbers as the screens show them: token quantities, shortened hashes and
// real numbers in their default decimal form.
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

// The shortest text that reads back as `value`, with ".0" added to a whole
// number: 1 shows as "1.0", 1.25 as "1.25".
QString defaultDecimalText(double value);

// `value` with two decimals, halves rounded away from zero (12.125 shows as
// "12.13", where printf's "%.2f" rounds that tie to even).
QString twoDecimalsText(double value);

}  // namespace tlk::helper
