// Decoding the answers the frontend reads most: a full loop snapshot (every
// 3 seconds, on the polling worker) and a large inventory view (on the GUI
// thread). Goals: under 1 ms and under 20 ms per decode.
#include "models/backend/a_loop.h"
#include "models/backend/inventory_content_data.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using tlk::models::OrderedJson;

// Builds the text that BM_LoopSnapshot decodes. A braced list whose entries are all pairs starting
// with a string becomes a JSON object, so a new field has to keep that pair shape or the object
// around it turns into an array.
std::string fullSnapshot() {
    OrderedJson chat = OrderedJson::array();
    for (int i = 0; i < 10; ++i)
        chat.push_back({{"eventName", "CHAT"}, {"time", 1700000000 + i}, {"user", "captain"}, {"msg", "ahoy there"}});
    OrderedJson deliveries = OrderedJson::array();
    for (int i = 0; i < 3; ++i)
        deliveries.push_back({{"eventName", "LISTING-CLOSE"}, {"time", 1700000000}, {"assetCode", "cannon-lvl-3"},
                              {"assetLabel", "Cannon"}, {"assetImage", "img/cannon.png"},
                              {"assetDescription", "A cannon"}, {"quantity", 2}, {"txHash", std::string(64, 'a')},
                              {"deliveryDestination", "FE"}, {"price", 12000}});
    OrderedJson snapshot = {
        {"chat", chat}, {"lotteryWins", OrderedJson::array()}, {"listingEvents", 1}, {"stockEvents", 0},
        {"tokenBuyEvents", 0}, {"newPaymentEvents", 0}, {"newInventoryEvents", 1},
        {"newAchievementEvents", OrderedJson::array({"caught-a-fish"})}, {"tierChangedEvents", 0},
        {"newShopEvents", 2},
        {"tier", {{"CurrentXP", 5}, {"TierID", 2}, {"LowerBound", 3}, {"UpperBound", 7}, {"CompletenessPercent", 50}}},
        {"wallet",
         {{"playerID", 1}, {"walletID", 1}, {"currencyID", 1}, {"currencyCode", "BCH"}, {"balance", 0.5},
          {"balanceInSatoshi", 50000000}, {"walletStatus", "RUNNING"}, {"chainStatus", "READY"},
          {"currentBlockHeight", 812345}, {"currentBlockHash", std::string(64, '0')},
          {"currentBlockTimeStampUnix", 1700000000}, {"scanClientStatus", "DONE"}, {"scanClientProgress", 100},
          {"noOfChainPeers", 8}, {"networkName", "mainnet"}}},
        {"network",
         {{"status", "READY"}, {"noOfConnectedPeers", 3}, {"hostID", "12D3KooWFakeLocalPeer"},
          {"listenAddresses", OrderedJson::array({"/ip4/127.0.0.1/tcp/4001"})}}},
        {"gameTime", 11}, {"totalGameTime", 11}, {"remainingCooldownTime", 86389}, {"playerId", 1},
        {"playerUsername", "captain"}, {"meldInfo", {{"meldCount", 5}, {"maxMeldCount", 77}}},
        {"resources", {{"fe", 12}, {"al", 3}, {"cu", 0}, {"ti", 1}}}, {"currentEcoSystem", 1}, {"canGoToSee", true},
        {"restartRequired", false}, {"snacks", nullptr}, {"deliveryFromMarket", deliveries},
        {"vehicleInBattleEvent", nullptr}, {"tokenDelivery", nullptr}};
    // Content goes in as dumped text, not as a nested object. Its quotes are escaped in the
    // envelope, and a reader has to parse twice: once for the envelope and once for the string
    // inside it.
    OrderedJson envelope = {{"errorId", 0}, {"errorDescription", ""}, {"Content", snapshot.dump()}};
    // The indent of 4 spreads only the three envelope fields over lines; the snapshot was already
    // dumped compactly into its string.
    return envelope.dump(4);
}

std::string largeInventory(int lines) {
    OrderedJson items = OrderedJson::array();
    for (int i = 0; i < lines; ++i)
        items.push_back({{"ID", i}, {"Code", "fish-" + std::to_string(i % 50)}, {"Label", "Carp"},
                         {"Description", "A common fish"}, {"Image", "img/fish/carp.png"}, {"Quantity", i % 7},
                         {"Tier", 1 + i % 7}, {"XpValue", 3}, {"Type", "FISH"}, {"Volume", 0.5}, {"AssetTypeID", 9}});
    return OrderedJson{{"LocationCode", "HOME"}, {"LocationLabel", "Home"}, {"MaxCapacity", 100000},
                       {"CurrentCapacity", 5000.5}, {"Items", items}}
        .dump();
}

void BM_LoopSnapshot(benchmark::State& state) {
    // Built once before the loop, so the time covers decoding and not the making of the text.
    const auto text = fullSnapshot();
    for (auto _ : state) {
        auto loop = tlk::models::backend::a_loop::aLoopFromJson(text);
        // The second pass works on the string the first one unpacked; both together count as one
        // decode.
        auto content = tlk::models::backend::a_loop::aLoopContentFromJson(*loop->content);
        if (!content) state.SkipWithError(content.error().message().c_str());
        benchmark::DoNotOptimize(content);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoopSnapshot)->Unit(benchmark::kMicrosecond);

void BM_Inventory10000(benchmark::State& state) {
    const auto text = largeInventory(10'000);
    for (auto _ : state) {
        auto inventory = tlk::models::backend::inventory_content_data::inventoryContentFromJson(text);
        if (!inventory) state.SkipWithError(inventory.error().message().c_str());
        benchmark::DoNotOptimize(inventory);
    }
    // One item is a whole inventory, not a line, so the reported rate is inventories per second.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Inventory10000)->Unit(benchmark::kMillisecond);

}  // namespace

// The generated main creates no Qt application object, so a benchmark that makes widgets would
// need a main of its own here.
BENCHMARK_MAIN();
