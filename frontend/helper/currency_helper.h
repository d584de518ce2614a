// CurrencyHelper: amounts given in satoshis as text, in satoshis ("1,000
// Sat") or in coins, as the "showSatoshi" preference chooses. Coin amounts
// of fewer than 9 characters (digits and minus sign; below one coin) get 8
// decimals and " B", the others 4 decimals and " BCH". Grouping follows
// English (United States). A missing amount is 0.
//
// Threads: any; the preference is read on the GUI thread.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace tlk::helper {

class CurrencyHelper {
public:
    // In the unit the shared preferences choose now.
    static QString getStringValue(std::optional<std::int64_t> amount);
    static QString getStringValue(std::optional<std::int64_t> amount, bool showSatoshi);
    // Always in satoshis.
    static QString getSatoshiFormat(std::optional<std::int64_t> amount);
    // In coins with all 8 decimals and the same unit names: the figure shown
    // beside the same amount in satoshis, where a cut one would not add up.
    static QString getExactCoinFormat(std::optional<std::int64_t> amount);
};

}  // namespace tlk::helper
