/*
 * Fills description markers by plain text replacement on a copy, so a description without markers
 * comes back unchanged.
 */
#include "helper/markers.h"

#include <charconv>

namespace tlk::helper {
namespace {

QString labelled(const char* label, std::optional<std::int64_t> value) {
    // Tests for presence, not for zero: a value of 0 with "XP: " gives "XP: 0", no value gives
    // "XP: ".
    return value ? QString::fromLatin1(label) + QString::number(*value) : QString::fromLatin1(label);
}

}  // namespace

QString shortestDecimal(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc()) return QString::number(value, 'g', 17);
    // to_chars writes no terminating zero, so the length has to come from the end pointer.
    return QString::fromLatin1(buffer, static_cast<qsizetype>(end - buffer));
}

QString withVolumeAndTier(const QString& description, double volume, std::int64_t tier) {
    QString out = description;
    // The inserted volume text never contains "#tier#", so the second replacement cannot touch it.
    out.replace(QStringLiteral("#VOL#"), QStringLiteral("Volume: ") + shortestDecimal(volume));
    out.replace(QStringLiteral("#tier#"), QStringLiteral("Tier: ") + QString::number(tier));
    return out;
}

QString withXpAndEco(const QString& description, std::optional<std::int64_t> xp, std::optional<std::int64_t> eco) {
    QString out = description;
    out.replace(QStringLiteral("#XP#"), labelled("XP: ", xp));
    out.replace(QStringLiteral("#ECO#"), labelled("Eco: ", eco));
    return out;
}

}  // namespace tlk::helper
