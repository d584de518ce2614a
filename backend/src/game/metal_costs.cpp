/*
 * Works out what an asset costs in the four metals and takes that amount from a city's stock. The
 * cost is read from the asset's properties, compared with what the city holds, and only then
 * turned into removals on the caller's transaction. Amounts, codes and words are matched by index,
 * so their order must stay iron, aluminum, copper, titanium throughout.
 */
#include "game/metal_costs.h"

#include "log/log.h"
#include "tdb/maps/app_string_map.h"
#include "utils/quoted.h"

namespace tlk::game {

// The mask keeps the index within the table: 5 gives 1, aluminum.
const char* metalWord(int i) {
    static constexpr const char* kWords[4] = {"iron", "aluminum", "copper", "titanium"};
    return kWords[i & 3];
}

CostInResources costOfAssetType(const AssetTypeInfo& asset) {
    return {asset.intProperty("upgrade-fe"), asset.intProperty("upgrade-al"), asset.intProperty("upgrade-cu"),
            asset.intProperty("upgrade-ti")};
}

// Reports the first metal that falls short, in index order. Needing 50 with 50 held passes; with
// 49 it fails.
Status checkMetalsCover(const CostInResources& cost, const std::array<int64_t, 4>& held,
                        const std::string& locationLabel) {
    for (int i = 0; i < 4; ++i) {
        const int64_t need = metalAmount(cost, i);
        if (need > 0 && held[i] < need)
            return fail(tdb::maps::AsError("chargeForAssetInResources_1", metalWord(i), locationLabel, need, held[i]));
    }
    return {};
}

// Metals that cost nothing get no line, so a cost of 10, 0, 5, 0 gives two lines.
std::vector<MetalLine> chargeLines(const CostInResources& cost) {
    std::vector<MetalLine> lines;
    for (int i = 0; i < 4; ++i)
        if (metalAmount(cost, i) > 0) lines.push_back({kMetalCodes[i], metalAmount(cost, i)});
    return lines;
}

CostInResources GetAssetCostInResources(GameEnv& env, const std::string& code) {
    CostInResources cost;
    if (auto asset = env.AssetType(code)) cost = costOfAssetType(*asset);
    log::Debug("the cost for", code, " is FE", cost.FE, "AL", cost.AL, "CU", cost.CU, "TI", cost.TI);
    return cost;
}

// All metals are checked before the first is dropped. A drop can still fail after earlier ones
// went through, so the caller must not commit the transaction on an error.
Status chargeForAssetInResources(GameEnv& env, GameTx& tx, const std::string& city, const CostInResources& cost) {
    auto location = env.Location(city);
    if (!location) return fail("unknown inventory location code:" + utils::Quoted(city));
    std::array<int64_t, 4> held{};
    // Metals that are not needed keep a held amount of 0, which the check ignores.
    for (int i = 0; i < 4; ++i)
        if (metalAmount(cost, i) > 0) held[i] = env.HeldQuantity(city, kMetalCodes[i]);
    if (auto ok = checkMetalsCover(cost, held, location->Label); !ok) return ok;
    for (const auto& line : chargeLines(cost))
        if (auto ok = tx.DropItem(city, line.Code, line.Quantity); !ok) return ok;
    return {};
}

Status ChargeForAssetInResources(GameEnv& env, GameTx& tx, const std::string& city, const std::string& assetCode) {
    return chargeForAssetInResources(env, tx, city, GetAssetCostInResources(env, assetCode));
}

}  // namespace tlk::game
