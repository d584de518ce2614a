// Prices in the four metals and their charge. A price is read from the
// asset type's "upgrade-fe/-al/-cu/-ti" properties; a charge takes the metals
// from the warehouse of the city where the action happens, all or nothing:
// every metal is checked (FE, AL, CU, TI) before any is removed, and the
// removals run on the caller's transaction, which makes them one change.
//
// Pure functions, and charges on a transaction the caller owns; any thread.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "base/result.h"
#include "game/work.h"
#include "game/work_env.h"

namespace tlk::game {

// "iron", "aluminum", "copper", "titanium" for metal 0..3.
const char* metalWord(int i);

// The price of an asset type; 0 for a metal whose property is absent.
CostInResources costOfAssetType(const AssetTypeInfo& asset);

// Fails with the message "chargeForAssetInResources_1" (metal word, location
// label, cost, held) for the first metal, in charge order, that held[] does
// not cover.
Status checkMetalsCover(const CostInResources& cost, const std::array<int64_t, 4>& held,
                        const std::string& locationLabel);

// The metal lines of a cost (a charge, or a refund): one line per metal above 0, in charge order.
std::vector<MetalLine> chargeLines(const CostInResources& cost);

// GetAssetCostInResources: the price of a code; zero for an unknown code.
CostInResources GetAssetCostInResources(GameEnv& env, const std::string& code);

// chargeForAssetInResources: checks the city's warehouse, then removes the metals on tx.
Status chargeForAssetInResources(GameEnv& env, GameTx& tx, const std::string& city, const CostInResources& cost);
Status ChargeForAssetInResources(GameEnv& env, GameTx& tx, const std::string& city, const std::string& assetCode);

}  // namespace tlk::game
