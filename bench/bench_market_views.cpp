// The market screen's reads on the encrypted store with the built-in
// catalogues: the overview of the lake (its market badge reloads it on the
// interface thread, so it must stay cheap; goal under 5 ms) over 10,000 open
// rows of 50 tokens at the five market locations, and the open items of one
// token that has 5,000 open rows.
#include "market/market_service.h"
#include "support/tdb_fixture.h"
#include "support/temp_dir.h"
#include "tdb/catalogue/builtin_catalogues.h"
#include "tdb/catalogue/catalogue_import.h"
#include "tdb/listeners.h"
#include "tdb/maps/asset_map.h"
#include "tdb/store.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

using namespace tlk;
using namespace tlk::tdb::models;

constexpr int kRows = 10'000;
constexpr int kTokens = 50;
constexpr int kItemRows = 5'000;
constexpr int64_t kNow = 1'700'000'000;
const std::array<const char*, 5> kLocations{"SAT-LAKE", "FE", "AL", "CU", "TI"};

struct Env {
    test::TdbFixture fx{"bench pass phrase"};
    market::service svc{std::make_shared<ManualClock>(kNow)};
    std::string itemsCode;

    Env() {
        DbPlayer p;
        p.Username = "bench";
        auto db = tdb::Open().value();
        (void)db->Player.Insert(p);
        tdb::SetCurrentPlayer(p);
        using namespace tdb::catalogue;
        (void)LoadAssetTypesFromJson(kConstructsJson);
        (void)LoadInvLocationsFromJson(kInvJson);

        // The first 50 listable assets without a token get one each.
        auto assets = db->AssetType.Where("IsListable", "=", 1).And("Obtained", "=", "bgm").ToList().value();
        std::vector<int32_t> tokens;
        db->BeginTran();
        for (auto& a : assets) {
            if (static_cast<int>(tokens.size()) == kTokens) break;
            char hex[65];
            std::snprintf(hex, sizeof hex, "%064zx", 0xb000 + tokens.size());
            a.SlpTokenHex = hex;
            (void)db->AssetType.Merge(a);
            DbSlpToken t;
            t.TokenID = hex;
            t.Ticker = "B" + std::to_string(tokens.size());
            (void)db->SlpToken.Insert(t);
            tokens.push_back(t.ID);
            if (itemsCode.empty()) itemsCode = a.Code;
        }
        auto hash = [](int n) {
            char h[65];
            std::snprintf(h, sizeof h, "%064x", n);
            return std::string(h);
        };
        for (int n = 0; n < kRows + kItemRows; ++n) {
            // The first rows spread over every token and location; the rest
            // give the first token 5,000 open rows at the lake.
            const bool spread = n < kRows;
            const int32_t token = spread ? tokens[static_cast<std::size_t>(n % kTokens)] : tokens.front();
            const std::string location = spread ? kLocations[static_cast<std::size_t>(n / kTokens % 5)] : "SAT-LAKE";
            if (n % 2 == 0) {
                DbPublicListing l;
                l.Type = "TOKEN-SELL";
                l.InsertDate = kNow - n;
                l.AskingValue = 2'000 + (n * 7919) % 100'000;
                l.Quantity = 1;
                l.SellTxHash = hash(n);
                l.SlpTokenID = token;
                l.SellingAddressStr = "bitcoincash:qbench";
                l.Location = location;
                (void)db->PublicListing.Insert(l);
            } else {
                DbPublicBidding b;
                b.Type = n % 10 == 1 ? "FAUCET" : "TOKEN-BUY";
                b.InsertDate = kNow - n;
                b.BiddingValue = 2'000 + (n * 7919) % 100'000;
                b.Quantity = 1;
                b.BiddingTxHash = hash(n);
                b.SlpTokenID = token;
                b.BiddingAddress = "bitcoincash:qbench";
                b.Location = location;
                (void)db->PublicBidding.Insert(b);
            }
        }
        (void)db->CommitTran();
        (void)test::waitFor([] { return tdb::detail::idle(); });
    }
};

Env& env() {
    static Env* e = new Env;  // the store is process-wide; keep it for the run
    return *e;
}

void BM_MarketOverviewOf10kRows(benchmark::State& state) {
    auto& e = env();
    std::size_t lines = 0;
    for (auto _ : state) {
        auto view = e.svc.GetMarketView("SAT-LAKE");
        if (!view) return state.SkipWithError("no overview");
        lines = view->Items.size();
    }
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["calls/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MarketOverviewOf10kRows)->Unit(benchmark::kMillisecond);

void BM_MarketItemsOfATokenWith5kRows(benchmark::State& state) {
    auto& e = env();
    std::size_t items = 0;
    for (auto _ : state) {
        auto view = e.svc.GetMarketItemsView("SAT-LAKE", e.itemsCode);
        if (!view) return state.SkipWithError("no items");
        items = view->size();
    }
    state.counters["items"] = static_cast<double>(items);
    state.counters["calls/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MarketItemsOfATokenWith5kRows)->Unit(benchmark::kMillisecond);

}  // namespace
