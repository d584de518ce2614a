// Backend answers for the boat equipment and inventory transfer dialogs, in
// the forms the boat, free-part, inventory and capacity exports give them.
// Shared by the tests, the scenes and the benchmark.
#pragma once

#include <string>
#include <vector>

namespace tlk::test::boat_dialogs {

// Gives a "base" field without braces around it, to be placed inside the caller's object. Nothing
// is escaped, so a quote or backslash in the code or label would break the JSON.
inline std::string partBase(const std::string& code, int level, const std::string& label) {
    return R"("base":{"code":")" + code + R"(","level":)" + std::to_string(level) + R"(,"label":")" + label +
           R"(","image":"assets/constructs/)" + code + R"(.png"})";
}

// Only the code follows the last parameter: with "cannon-lvl-3" the record still says level 2 and
// "Cannon". Tests that swap cannons should tell them apart by code or attack points.
inline std::string cannon(int slot, int ammo, int attack = 12, const std::string& code = "cannon-lvl-2") {
    return "{" + partBase(code, 2, "Cannon") + R"(,"attackPoints":)" + std::to_string(attack) +
           R"(,"accuracy":0.75,"ammoTypeLoaded":)" + std::to_string(ammo) +
           R"(,"criticalHitProbability":0.1,"slotId":)" + std::to_string(slot) + "}";
}

inline std::string hullPlate(int slot) {
    return "{" + partBase("hull-plate-lvl-2", 2, "Hull plate") + R"(,"defensePoints":8,"slotId":)" +
           std::to_string(slot) + "}";
}

// The slot number places the plate on its square, as for the other parts; the place in the list
// does not.
inline std::string expansionPlate(int slot) {
    return "{" + partBase("expansion-plate-lvl-3", 3, "Expansion plate") + R"(,"inventoryBonus":15,"slotId":)" +
           std::to_string(slot) + "}";
}

// Built during static initialisation, so another file's static initialiser must not rely on it.
// Its speedModifier is the number the dialog shows as boat speed.
inline const std::string kEngine =
    "{" + partBase("vehicle-engine-lvl-2", 2, "Engine Mk 2") + R"(,"speedModifier":1.25,"slotId":1})";

// The items are finished JSON texts. Once an item follows the bracket the size is above 1 and a
// comma is due, so {"1","2"} gives [1,2], and an empty vector gives null instead of [].
inline std::string list(const std::vector<std::string>& items) {
    if (items.empty()) return "null";
    std::string out = "[";
    for (const auto& item : items) out += (out.size() > 1 ? "," : "") + item;
    return out + "]";
}

// The boat export's record, with "null" for a part kind the boat lacks.
inline std::string boat(const std::string& label, const std::vector<std::string>& weapons,
                        const std::vector<std::string>& hulls = {}, const std::vector<std::string>& expansions = {},
                        const std::string& engine = kEngine, bool fishRadar = true, bool shipRadar = false) {
    // The engine text goes in as it is, so passing "null" makes a boat without one. Capacity,
    // health and "speed" are fixed, and tests that check them rely on 20, 21 and 21.
    return R"({"id":4,"base":{"code":"B7","level":0,"label":")" + label +
           R"(","image":"assets/constructs/fishing-boat.png"},"engine":)" + engine + R"(,"weapons":)" + list(weapons) +
           R"(,"hullPlates":)" + list(hulls) + R"(,"expansionPlates":)" + list(expansions) +
           R"(,"maxInventoryCapacity":20,"inventory":null,"health":21,"maxHealth":21,"hashFishRaddar":)" +
           (fishRadar ? "true" : "false") + R"(,"hashShipRaddar":)" + (shipRadar ? "true" : "false") +
           R"(,"crewCount":5,"isAnchored":true,"anchoredAt":"AL","anchoringPointName":"Alderon","route":null,)"
           R"("speed":21,"hasResource":false,"hasFish":false})";
}

// Every item carries the same ID of 7, so a test with several items must give them different
// codes.
inline std::string equipItem(const std::string& code, const std::string& label, int quantity = 1) {
    return R"({"ID":7,"Code":")" + code + R"(","Label":")" + label +
           R"(","Description":"A part","Image":"assets/constructs/)" + code + R"(.png","Quantity":)" +
           std::to_string(quantity) + R"(,"Tier":2})";
}

// The free-part list; no items answers a null "Items".
inline std::string freeParts(const std::vector<std::string>& items) {
    return R"({"LocationCode":"B7","LocationLabel":"Boat B7","MaxCapacity":20,"CurrentCapacity":3.5,"Items":)" +
           list(items) + "}";
}

// The description holds two placeholders that the dialog fills in: #VOL# becomes "Volume: 2.0" for
// a volume of 2, and #tier# becomes nothing. The volume itself is written with six decimals, as
// 2.000000.
inline std::string stack(const std::string& code, const std::string& label, long long quantity, int tier = 1,
                         double volume = 2) {
    return R"({"ID":3,"Code":")" + code + R"(","Label":")" + label + R"(","Description":"Caught fresh. #VOL# #tier#",)" +
           R"("Image":"assets/fishes/05-zander.png","Quantity":)" + std::to_string(quantity) + R"(,"Tier":)" +
           std::to_string(tier) + R"(,"XpValue":4,"Type":"FISH","Volume":)" + std::to_string(volume) + "}";
}

// The capacity figures are the same for both sides; what a test wants shown as capacity comes from
// capacity() instead.
inline std::string inventory(const std::string& code, const std::string& label, const std::vector<std::string>& items) {
    return R"({"LocationCode":")" + code + R"(","LocationLabel":")" + label +
           R"(","MaxCapacity":40,"CurrentCapacity":12.5,"Items":)" + list(items) + "}";
}

// std::to_string writes 12.5 as 12.500000, which reads back as the same number, so the shown
// decimals are the dialog's own work.
inline std::string capacity(double current, double maximum) {
    return R"({"CurrentCapacity":)" + std::to_string(current) + R"(,"MaxCapacity":)" + std::to_string(maximum) + "}";
}

}  // namespace tlk::test::boat_dialogs
