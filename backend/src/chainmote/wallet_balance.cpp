// The wallet's balances and status records: the 5-second coin balance with
// its achievements, the token balances, the status summary and the cached
// wallet view.
#include "ach/achievement_service.h"
#include "chainmote/player_wallet.h"
#include "log/log.h"
#include "tdb/maps/asset_map.h"
#include "tdb/maps/catalogue_maps.h"
#include "tdb/reports.h"
#include "tdb/store.h"

#include <unordered_map>

namespace tlk::chainmote {

namespace {

constexpr int64_t kBalanceCacheSeconds = 5;
constexpr int64_t kInfoCacheSeconds = 5;

}  // namespace

// Returns the wallet text, then the chain text. Without a running rescan the chain text is STOPPED
// even when the client is synced; sync then shows only in the wallet text.
std::pair<std::string, std::string> walletStatusTexts(bool synced, bool rescanRunning, double percent) {
    if (!rescanRunning) return {synced ? "READY TO BROADCAST" : "WAITING FOR FULL SYNC", "STOPPED"};
    // Percent is measured against the best height noted when the rescan started, so it passes 100
    // as later blocks arrive; from 100 on the scan is following the chain, not catching up.
    return {percent < 100 ? "READY, RESCAN IN PROGRESS" : "READY, SCAN IN PROGRESS", synced ? "READY" : "SYNCING"};
}

// A null clock brings the system clock back.
void PlayerWallet::SetClockForTesting(std::shared_ptr<const Clock> clock) {
    std::lock_guard lock(mu_);
    clock_ = std::move(clock);
}

// Takes mu_ briefly, and is called with balanceMu_ or infoMu_ held. Code that holds mu_ must
// therefore not ask for the balance or the summary, or the locks would be taken in opposite
// orders.
int64_t PlayerWallet::NowUnix() const {
    std::shared_ptr<const Clock> clock;
    {
        std::lock_guard lock(mu_);
        clock = clock_;
    }
    return (clock ? clock : systemClock())->unixSeconds();
}

int64_t PlayerWallet::GetBalance() { return currentBalance(false); }

// With fresh set the cache is bypassed but still refilled, so later GetBalance calls see the new
// value too. balanceMu_ is held through the query: callers arriving together wait for one result
// instead of each running their own.
int64_t PlayerWallet::currentBalance(bool fresh) {
    int64_t balance = 0;
    {
        std::lock_guard lock(balanceMu_);
        // A balance read at second 100 is served through 105 and read again from 106.
        if (fresh || NowUnix() > lastBalanceRetrieveTime_ + kBalanceCacheSeconds) {
            const auto [sum, count] = tdb::GetWalletBalance(DbWallet().ID);
            lastBalanceValue_ = sum;
            lastUxtoCount_ = count;
            lastBalanceRetrieveTime_ = NowUnix();
        }
        balance = lastBalanceValue_;
    }
    // The service grants each once; a failure costs the player nothing here.
    if (SatoshiToCoins(balance) > 1) (void)ach::Service().FireAchievementEvent("account-balance-more-than-1-BCH");
    // Tests raw satoshis, because 4,999 of them would round to 0 coins. Both events fire on every
    // call, cached balance or not, and after balanceMu_ is released.
    if (balance > 0) (void)ach::Service().FireAchievementEvent("got-money-in-wallet");
    return balance;
}

double PlayerWallet::GetMonetaryBalance() { return SatoshiToCoins(GetBalance()); }

int64_t PlayerWallet::GetFreeUxtoCount() const {
    std::lock_guard lock(balanceMu_);
    // Runs no query: the count is the one stored by the last balance read and is as old as that.
    return lastUxtoCount_;
}

int32_t PlayerWallet::GetCurrentHeight() const {
    auto chain = chainService();
    if (!chain) return 0;
    auto best = chain->BestBlock();
    // Height 0 stands for an unreadable best block as well as for a missing client.
    return best ? best->Height : 0;
}

Result<std::vector<TokenBalance>> PlayerWallet::GetTokenBalance() {
    const int32_t walletId = DbWallet().ID;
    auto rows = tdb::WithUnit([&](tdb::AppDatabase& db) {
        // The order by ID matters: a token's first row fixes its place in the answer and its
        // TiedValue.
        return db.Uxto.Where("WalletID", "=", walletId)
            .Where("Status", "=", 0)
            .Where("SlpTokenID", "!=", tdb::Nothing)
            .Sort("ID", "ASC")
            .ToList();
    });
    if (!rows) return fail(rows.error());

    auto& tokens = tdb::maps::SlpTokenMap();
    auto& assets = tdb::maps::AssetMap();
    std::vector<TokenBalance> out;
    std::unordered_map<std::string, std::size_t> entryOf;  // token id -> index in out
    for (const auto& row : *rows) {
        auto token = tokens.GetSlpTokenByDbID(row.SlpTokenID);
        // An output whose token the map does not know is left out, so its quantity appears in no
        // entry.
        if (!token) continue;
        if (auto it = entryOf.find(token->TokenID); it != entryOf.end()) {
            // Only the quantity is added: outputs of 300 and 200 give one entry with Balance 500
            // and the first output's TiedValue.
            out[it->second].Balance += row.SlpQuantity;
            continue;
        }
        TokenBalance b;
        b.ID = token->ID;
        b.Name = token->Name;
        b.TokenId = token->TokenID;
        b.Ticker = token->Ticker;
        b.Balance = row.SlpQuantity;
        b.Decimals = token->Decimals;
        b.TiedValue = row.SlpQuantity != 0 ? row.Value : 0;
        if (auto asset = assets.GetAssetTypeByTokenHex(token->TokenID)) {
            b.ImageUrl = asset->Image;
            // The asset's label replaces the token's own name, but fills the ticker only where
            // that is empty.
            b.Name = asset->Label;
            if (b.Ticker.empty()) b.Ticker = asset->Label;
        }
        // Records an index, since growing the vector would invalidate pointers, and does so before
        // the move below empties b.TokenId.
        entryOf.emplace(b.TokenId, out.size());
        out.push_back(std::move(b));
    }
    return out;
}

CollectedWalletInfo PlayerWallet::CollectInfo() {
    std::lock_guard lock(infoMu_);
    // A summary collected at second 100 is served through 104 and collected again from 105.
    // infoMu_ stays held while collecting, so concurrent callers share one result.
    if (cachedWalletInfo_ && NowUnix() < lastReloadTime_ + kInfoCacheSeconds) return {cachedWalletInfo_, std::nullopt};
    cachedWalletInfo_ = collectInfo();
    lastReloadTime_ = NowUnix();
    return {cachedWalletInfo_, std::nullopt};
}

WalletInfo PlayerWallet::collectInfo() {
    const auto row = DbWallet();
    WalletInfo info;
    info.playerID = row.PlayerID;
    info.walletID = row.ID;
    info.balanceInSatoshi = GetBalance();
    info.balance = SatoshiToCoins(info.balanceInSatoshi);

    auto chain = chainService();
    const bool synced = chain && chain->IsFullySynced();
    const bool rescanRunning = IsRescanRunning();
    const double percent = Progress().PercentComplete;
    std::tie(info.walletStatus, info.chainStatus) = walletStatusTexts(synced, rescanRunning, percent);

    // An unreadable best block leaves height 0, no id and time 0.
    if (chain) {
        if (auto best = chain->BestBlock()) {
            info.currentBlockHeight = best->Height;
            info.currentBlockHash = best->Hash;
            info.currentBlockTimeStampUnix = best->Timestamp;
        } else {
            log::Error("Unable to retrive best block due to", best.error());
        }
        // Peers and the sync reason are filled in even when the best block could not be read,
        // which is when they help most.
        info.noOfChainPeers = chain->PeerCount();
        info.syncReason = chain->SyncReason();
    } else {
        log::Error("Unable to retrive best block due to", Error("the wallet has no light client"));
    }
    info.scanClientStatus = rescanRunning ? "RUNNING" : "STOPPED";
    // The cast cuts the fraction off, so 99.9 shows as 99.
    info.scanClientProgress = static_cast<int32_t>(percent);
    info.networkName = NetParams().name;
    return info;
}

Result<WalletView> PlayerWallet::GetWalletView() {
    // Registered before the counter is first read, so no change after that reading goes uncounted.
    std::call_once(viewListenerOnce_, [&] { tdb::RegisterListener("UXTO", viewChanges_); });
    std::lock_guard lock(viewMu_);
    // Read before the listing: a change during it leaves the view stale.
    const uint64_t changes = viewChanges_->count.load();
    if (cachedWalletView_ && viewBuiltAt_ == changes) return *cachedWalletView_;

    auto items = tdb::GetUxtos(DbWallet().ID);
    // A failed listing leaves the cached view and its count untouched, and the next call tries
    // again.
    if (!items) return fail(items.error());
    auto& tokens = tdb::maps::SlpTokenMap();
    auto& assets = tdb::maps::AssetMap();
    for (auto& item : *items) {
        // Outputs without a token need no ticker.
        if (item.TokenID <= 0) continue;
        auto token = tokens.GetSlpTokenByDbID(static_cast<int32_t>(item.TokenID));
        if (!token) continue;
        item.TokenTicker = token->Ticker;
        if (item.TokenTicker.empty())
            if (auto asset = assets.GetAssetTypeByTokenHex(token->TokenID)) item.TokenTicker = asset->Label;
    }
    WalletView view;
    // Read with the outputs it is built from: the view stays until the next
    // output change, so a balance cached before this one came would show
    // beside it for good.
    view.CurrentBalance = currentBalance(true);
    view.CurrentBalanceMonetary = SatoshiToCoins(view.CurrentBalance);
    view.Transactions = std::move(*items);
    cachedWalletView_ = std::move(view);
    // Stores the count read at the start, not the current one: if it went from 7 to 8 during the
    // listing, 7 is kept and the next call rebuilds.
    viewBuiltAt_ = changes;
    return *cachedWalletView_;
}

// Passes the change to the same object that GetWalletView registers as the UXTO listener.
void PlayerWallet::OnDbModelChanged(const std::string& table) { viewChanges_->OnDbModelChanged(table); }

}  // namespace tlk::chainmote
