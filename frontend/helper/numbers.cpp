#include "helper/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace tlk::helper {

QString tokenQuantityText(std::int64_t quantity) {
    // The magnitude as unsigned, so that the smallest int64 has one too.
    const bool negative = quantity < 0;
    const std::uint64_t magnitude =
        negative ? ~static_cast<std::uint64_t>(quantity) + 1 : static_cast<std::uint64_t>(quantity);
    const QString digits = QString::number(magnitude);
    QString out;
    out.reserve(digits.size() + digits.size() / 3 + 4);
    if (negative) out += u'-';
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += u',';
        out += digits[i];
    }
    return out + QStringLiteral(".00");
}

QString shortHash(const QString& hash) {
    if (hash.size() < 10) return hash;
    return hash.left(5) + QStringLiteral("...") + hash.right(5);
}

QString defaultDecimalText(double value) {
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc()) return QString::number(value);
    const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    QString out = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    // Infinities, NaN and exponent forms stay as they are.
    if (text.find_first_of(".eain") == std::string_view::npos) out += QStringLiteral(".0");
    return out;
}

QString twoDecimalsText(double value) {
    if (!std::isfinite(value)) return QString::number(value);
    // std::round rounds halves away from zero; an exact tie such as 12.125
    // stays exact through the multiplication.
    const double hundredths = std::round(std::fabs(value) * 100.0);
    if (hundredths >= 9.0e18) return QString::number(value, 'f', 2);
    const auto whole = static_cast<std::uint64_t>(hundredths);
    const QString sign = value < 0 && whole != 0 ? QStringLiteral("-") : QString();
    return sign + QString::number(whole / 100) + u'.' + QStringLiteral("%1").arg(whole % 100, 2, 10, QChar(u'0'));
}

}  // namespace tlk::helper
