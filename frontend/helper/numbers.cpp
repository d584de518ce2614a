#include "helper/numbers.h"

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

}  // namespace tlk::helper
