// Markers in item and meld descriptions, replaced by a label and a value
// wherever they occur (case-sensitive): "#VOL#" and "#tier#" in inventory
// items, "#XP#" and "#ECO#" in melds.
//
// Threads: any.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace tlk::helper {

// "#VOL#" → "Volume: " and the volume in its shortest form that reads back
// the same ("2.5", "3"); "#tier#" → "Tier: " and the tier.
QString withVolumeAndTier(const QString& description, double volume, std::int64_t tier);

// "#XP#" → "XP: " and the value, "#ECO#" → "Eco: " and the value; a value
// left out leaves the label alone (the meld dialog knows no XP value).
QString withXpAndEco(const QString& description, std::optional<std::int64_t> xp, std::optional<std::int64_t> eco);

// The shortest decimal form of `value` that reads back the same, with no
// exponent for ordinary magnitudes.
QString shortestDecimal(double value);

}  // namespace tlk::helper
