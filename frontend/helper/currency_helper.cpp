/*
 * Formats satoshi amounts as whole satoshis, as coins cut to a readable length, or as coins with
 * all decimals. The one-argument getStringValue takes the unit from the shared preferences and
 * hands over to the two-argument one.
 */
#include "helper/currency_helper.h"

#include "global_state_container.h"
#include "models/providers/preferences.h"

#include <QLocale>

namespace tlk::helper {

namespace {

const QLocale& numberLocale() {
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

constexpr double kSatoshisPerCoin = 100'000'000.0;

}  // namespace

QString CurrencyHelper::getStringValue(std::optional<std::int64_t> amount) {
    const auto& prefs = frontend::globalStateContainer().read(models::providers::preferences::sharedPrefsProvider);
    return getStringValue(amount, prefs.showSatoshi());
}

QString CurrencyHelper::getStringValue(std::optional<std::int64_t> amount, bool showSatoshi) {
    const std::int64_t value = amount.value_or(0);
    if (showSatoshi) return getSatoshiFormat(value);
    // The decimal digits with the sign: fewer than 9 is less than one coin.
    const bool isShort = QString::number(value).size() < 9;
    // Example: 12345678 has 8 characters and becomes 0.12345678 B; 250000000 has 9 and becomes
    // 2.5000 BCH.
    const QString coins = numberLocale().toString(static_cast<double>(value) / kSatoshisPerCoin, 'f', isShort ? 8 : 4);
    return coins + (isShort ? QStringLiteral(" B") : QStringLiteral(" BCH"));
}

// Works on an unsigned magnitude, because the smallest 64-bit value has no positive counterpart in
// the signed type. The sign is then put in front by hand.
QString CurrencyHelper::getExactCoinFormat(std::optional<std::int64_t> amount) {
    const std::int64_t value = amount.value_or(0);
    // In whole numbers: a double would round the last digits of large amounts.
    const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    constexpr std::uint64_t kPerCoin = 100'000'000;
    // The remainder is padded to 8 digits: 5 satoshis must read 0.00000005, not 0.5.
    const QString coins = (value < 0 ? QStringLiteral("-") : QString()) +
                          numberLocale().toString(static_cast<qulonglong>(magnitude / kPerCoin)) + '.' +
                          QString::number(magnitude % kPerCoin).rightJustified(8, '0');
    const bool isShort = QString::number(value).size() < 9;
    return coins + (isShort ? QStringLiteral(" B") : QStringLiteral(" BCH"));
}

QString CurrencyHelper::getSatoshiFormat(std::optional<std::int64_t> amount) {
    return numberLocale().toString(static_cast<qlonglong>(amount.value_or(0))) + QStringLiteral(" Sat");
}

}  // namespace tlk::helper
