/*
 * Carries one prepared order from its builder to the chain, and puts items and rows right when the
 * wallet undoes or redoes an own transaction. The Make and Cancel calls go through prepare, which
 * fills one slot; Confirm empties that slot, runs the order without the slot mutex and puts it
 * back only when nothing of it went out. A confirmed taking or fill is hidden from the market and
 * its row closed, and a taking no peer reported is watched by the retry task until the chain
 * decides. Slots, hidden hashes, watch list and wake flag each have their own mutex.
 */
#include "market/market_service.h"

#include "chainmote/chain_records.h"
#include "chainmote/player_wallet.h"
#include "inv/inventory_service.h"
#include "log/log.h"
#include "market/market_records.h"
#include "market/token_accept.h"
#include "market/token_buy.h"
#include "market/token_buy_accept.h"
#include "market/token_sell.h"
#include "promotion/promotion_service.h"
#include "platform/crypto/hash.h"
#include "tdb/maps/app_string_map.h"
#include "tdb/maps/asset_map.h"
#include "tdb/maps/catalogue_maps.h"
#include "tdb/maps/player_configuration_map.h"
#include "tdb/store.h"

#include <algorithm>
#include <ctime>
#include <optional>

namespace tlk::market {
namespace {

// Guards installed. It is not recursive, so nothing that runs while it is held may call Service or
// setService.
std::mutex serviceMu;
std::shared_ptr<MarketService> installed;

// The enumerator's position is the index into pending_: Sale is 0, SaleAccept 1, BuyCancel 5. A
// seventh kind would need a larger array.
std::size_t slotOf(OrderKind k) { return static_cast<std::size_t>(k); }

// Once the undo of a taking or a fill commits, the market shows the listing
// or bid it had hidden again, within this run.
void showAgainAfterCommit(tdb::AppDatabase& db, std::string takenTxHash) {
    // The callback owns the hash, because the parameter is gone by the time the commit runs it.
    // With no service installed there is nothing to do: a new one starts with an empty set.
    db.AfterCommit([hash = std::move(takenTxHash)] {
        std::shared_ptr<MarketService> s;
        {
            // Copying the pointer keeps the service alive through the call even if setService
            // swaps it meanwhile, and serviceMu is released before the service takes its own
            // mutex.
            std::lock_guard lock(serviceMu);
            s = installed;
        }
        if (s) s->RemoveFromSuppressMap(hash);
    });
}

// Holds the wallet's chain-record extractor while an order is confirmed.
std::optional<chainmote::PlayerWallet::ExtractorHold> holdExtractor() {
    // Without a player wallet Confirm goes on with an empty hold; an order sent through
    // storeAndSend is then refused there.
    auto w = std::dynamic_pointer_cast<chainmote::PlayerWallet>(chainmote::CurrentWallet());
    if (!w) return std::nullopt;
    return w->HoldTxExtractor();
}

void sendTakenOrderEvent() {
    auto w = chainmote::CurrentWallet();
    if (!w) return;
    events::TokenBuyTxEvent e;
    e.EventName = "FACUET";
    e.EventTime = static_cast<int64_t>(std::time(nullptr));
    e.Quantity = 1;
    e.OfferingPrice = 1;
    w->EventQueues().EventTokenBuyChannel.put(std::move(e));
}

// The pointer to member picks the table, so listings and bids share one body. Failures are logged
// and not returned, since the order's transaction has already gone out by then; an id without a
// row is passed over silently.
template <class Row>
void closeRow(tdb::QueryBuilder<Row> tdb::AppDatabase::*table, int32_t id, const char* failure) {
    auto opened = tdb::Open();
    if (!opened) {
        log::Error(failure + opened.error().message());
        return;
    }
    auto& q = (**opened).*table;
    auto row = q.Where("ID", "=", id).FirstOrDefault();
    if (!row) {
        log::Error(failure + row.error().message());
        return;
    }
    if (!*row) return;
    (*row)->IsClosed = 1;
    if (auto s = ((**opened).*table).Merge(**row); !s) log::Error(failure + s.error().message());
}

}  // namespace

namespace {

using chainmote::PlayerWallet;

// Items handed back to a location, inside the hooks' database transaction,
// and written into the undo's record.
Status giveBackItems(tdb::AppDatabase& db, PlayerWallet::UndoneTx& undone, const std::string& location,
                     const std::string& tokenHex, int64_t quantity) {
    auto asset = tdb::maps::AssetMap().GetAssetTypeByTokenHex(tokenHex);
    if (!asset) return fail("unknown asset for token:" + tokenHex);
    // Undone again after a block held it once: exactly what that redo took
    // comes back.
    if (!undone.redoMoved.empty()) {
        quantity = 0;
        // Takings are stored as negative quantities, so subtracting them adds up what was taken:
        // moves of -3 and -2 for this asset and location give 5. Positive entries are skipped, and
        // a sum of 0 means that the redo took nothing here.
        for (const auto& m : undone.redoMoved)
            if (m.code == asset->Code && m.location == location && m.quantity < 0) quantity -= m.quantity;
        if (quantity == 0) return {};
    }
    inv::MoveRequest back;
    back.Items = std::vector<inv::MoveRequestItem>{{asset->Code, 0, quantity}};
    back.LocationCode = location;
    // Announced once the undo commits, so the window shows the items back at
    // once; a refusal at the player's own confirmation is told by its error.
    if (undone.atCallersSend) {
        // Either way a failed move ends the undo with its error, before anything is noted in the
        // undone record.
        if (auto r = inv::Service().moveToInventoryInternal(back, db, true); !r) return fail(r.error());
    } else if (auto s = inv::Service().MoveToInventoryWithDbConnWithOverAllocation(back, db); !s) {
        return fail(s.error());
    }
    // Notes the quantity really moved, which may be the redo's sum and not the one the caller
    // passed.
    undone.moved.push_back({asset->Code, location, quantity});
    log::Info("Gave back", quantity, asset->Code, "to", location);
    return {};
}

Status giveBackItems(tdb::AppDatabase& db, PlayerWallet::UndoneTx& undone, const std::string& location,
                     int32_t tokenDbId, int64_t quantity) {
    // A bid's row names its token by database id, while the other overload works from the token's
    // hex id, so it is looked up first.
    auto token = tdb::maps::SlpTokenMap().GetSlpTokenByDbID(tokenDbId);
    if (!token) return fail("unknown token with dbId:" + std::to_string(tokenDbId));
    return giveBackItems(db, undone, location, token->TokenID, quantity);
}

// The fields of an announcement's record that names the order, if one of
// the outputs holds it.
std::optional<std::vector<bch::Bytes>> announcementFields(const std::vector<tdb::models::DbTxOut>& outs,
                                                          const std::string& orderHash) {
    for (const auto& out : outs) {
        bch::Bytes script;
        // Hex 6a is OP_RETURN, so only data outputs are parsed; an output whose hex cannot be read
        // is passed over too.
        if (!out.PubScript.starts_with("6a") || !crypto::fromHex(out.PubScript, script)) continue;
        auto e = chainmote::dataElements(script);
        // Element 1 holds the hash of the announced order. The size test must come first, as a
        // shorter record has no such element.
        if (!e || e->size() < 2 || crypto::toHex((*e)[1]) != orderHash) continue;
        std::vector<bch::Bytes> fields;
        for (const auto& f : *e) fields.emplace_back(f.begin(), f.end());
        return fields;
    }
    return std::nullopt;
}

// The announcement of an own listing or bid: undone with it, or else the
// first stored search that names it (it is stored right after its order).
std::optional<std::vector<bch::Bytes>> ownAnnouncement(tdb::AppDatabase& db, const tdb::models::DbTx& order,
                                                       const PlayerWallet::UndoneFamily& family) {
    for (const auto& u : family)
        if (u.tx.Type == "MARKET BROADCAST TX")
            if (auto fields = announcementFields(u.outs, order.TxHash)) return fields;
    // An announcement gets a higher ID than its order, so the search goes upwards from there and
    // stops after four candidates, which leaves room for up to three of other orders in between. A
    // failed read answers like no match.
    auto searches = db.Tx.Where("Type", "=", "MARKET BROADCAST TX").Where("ID", ">", order.ID).Sort("ID", "ASC").Limit(4).ToList();
    if (!searches) return std::nullopt;
    for (const auto& search : *searches) {
        auto outs = db.TxOut.Where("TxID", "=", search.ID).ToList();
        if (!outs) return std::nullopt;
        if (auto fields = announcementFields(*outs, order.TxHash)) return fields;
    }
    return std::nullopt;
}

// The first byte is the lowest: the bytes 2c 01 give 44 + 1 * 256 = 300. Bytes after the eighth
// are ignored, and an empty field gives 0.
int64_t littleEndianField(const bch::Bytes& f) {
    int64_t v = 0;
    for (std::size_t i = 0; i < f.size() && i < 8; ++i) v |= static_cast<int64_t>(f[i]) << (8 * i);
    return v;
}

// What undoing one of the player's own market transactions means beyond its
// wallet rows, so that items and rows end where they were before the action.
Status undoMarketTx(tdb::AppDatabase& db, PlayerWallet::UndoneTx& undone, const PlayerWallet::UndoneFamily& family) {
    const tdb::models::DbTx& tx = undone.tx;
    if (tx.Type == "TOKEN SELL CONFIRM") {
        // A taking leaves its listing open again (its covenant output is the
        // taking's first input); a block that shows another taking closes it.
        if (undone.ins.empty()) return {};
        const auto& first = undone.ins.front();
        // The listing is matched by the whole outpoint, hash and index, as one transaction can
        // have several outputs.
        auto r = db.PublicListing.Where("SellTxHash", "=", first.PrevTxHash)
                     .Where("SellTxSequence", "=", first.Idx)
                     .Set("IsClosed", 0)
                     .Update();
        if (!r) return fail(r.error());
        showAgainAfterCommit(db, first.PrevTxHash);
        log::Info("The listing taken by", tx.TxHash, "is open again");
        return {};
    }
    if (tx.Type == "MARKET BROADCAST TX") {
        // Never announced again by the retries.
        return tdb::maps::PlayerConfigurationMap().RemoveConfigurationWithDbConnection(
            std::string(kPendingBroadcastPrefix) + tx.TxHash, db);
    }
    if (tx.Type == "TOKEN SELL") {
        // The listed items go back where they were listed from (the
        // announcement's quantity and location), and its row goes.
        auto a = ownAnnouncement(db, tx, family);
        // More than seven elements means that 2 (token id), 4 (quantity) and 7 (location) can all
        // be read. The location is taken as plain text, the quantity as little-endian bytes.
        if (a && a->size() > 7) {
            const std::string location((*a)[7].begin(), (*a)[7].end());
            if (auto s = giveBackItems(db, undone, location, crypto::toHex((*a)[2]), littleEndianField((*a)[4])); !s)
                return s;
        } else {
            log::Error("The announcement of undone listing", tx.TxHash, "is not stored; its items are not given back");
        }
        // Runs even when the announcement was not found, so the row of an undone listing goes in
        // either case.
        if (auto n = db.PublicListing.Where("SellTxHash", "=", tx.TxHash).Delete(); !n) return fail(n.error());
        log::Info("Undone listing", tx.TxHash);
        return {};
    }
    if (tx.Type == "TOKEN BUY") {
        // Only the row goes: undoing a bid gives back no items.
        if (auto n = db.PublicBidding.Where("BiddingTxHash", "=", tx.TxHash).Delete(); !n) return fail(n.error());
        log::Info("Undone bid", tx.TxHash);
        return {};
    }
    if (tx.Type == "TOKEN BUY CONFIRM") {
        // The bid's covenant output is one of the fill's inputs: its items go
        // back where the fill took them from and the bid is open again.
        for (const auto& in : undone.ins) {
            // The covenant's position among the inputs is not assumed, so each input is looked up
            // until one matches a stored bid. An input without a row is some other coin.
            auto bid = db.PublicBidding.Where("BiddingTxHash", "=", in.PrevTxHash)
                           .Where("BiddingTxSequence", "=", in.Idx)
                           .Limit(1)
                           .FirstOrDefault();
            if (!bid) return fail(bid.error());
            if (!*bid) continue;
            if (auto s = giveBackItems(db, undone, resolveBidLocation((*bid)->Location), (*bid)->SlpTokenID,
                                       (*bid)->Quantity);
                !s)
                return s;
            auto r = db.PublicBidding.Where("ID", "=", (*bid)->ID).Set("IsClosed", 0).Update();
            if (!r) return fail(r.error());
            showAgainAfterCommit(db, (*bid)->BiddingTxHash);
            log::Info("The bid filled by", tx.TxHash, "is open again");
            return {};
        }
        // Reached only when no input matched. The undo still succeeds, so the wallet's own rows
        // are not held back by a missing bid.
        log::Error("The bid of undone fill", tx.TxHash, "is not stored; its items are not given back");
    }
    return {};
}

// What taking back the undo of an own listing or bid means beyond its rows
// and items: its announcement, undone with it and not in the block, is
// stored again, announced by the wallet and retried at each new height like
// any other, so the order mined has its announcement.
Status redoMarketTx(tdb::AppDatabase& db, PlayerWallet::UndoneTx& redone, const PlayerWallet::UndoneFamily& family) {
    const tdb::models::DbTx& tx = redone.tx;
    if (tx.Type != "TOKEN SELL" && tx.Type != "TOKEN BUY") return {};
    for (const auto& child : family) {
        // The family may hold other transactions, so a child counts only if one of its outputs
        // names this order.
        if (child.tx.Type != "MARKET BROADCAST TX" || !announcementFields(child.outs, tx.TxHash)) continue;
        auto wallet = std::dynamic_pointer_cast<PlayerWallet>(chainmote::CurrentWallet());
        if (!wallet) return fail("no wallet to store the announcement " + child.tx.TxHash + " again");
        if (auto s = wallet->RestoreUndone(db, child); !s) return s;
        // Stored under the same key that undoing the announcement removes, and through the same db
        // as the restored rows. The field "listing" holds the order's hash for a bid as well.
        const std::string record = nlohmann::json{{"raw", child.raw}, {"listing", tx.TxHash}}.dump();
        if (auto s = tdb::maps::PlayerConfigurationMap().SetConfigurationWithDbConnection(
                std::string(kPendingBroadcastPrefix) + child.tx.TxHash, record, db);
            !s)
            return s;
        log::Info("The announcement", child.tx.TxHash, "of redone order", tx.TxHash, "is sent again");
    }
    return {};
}

}  // namespace

// Each service constructor calls this, so the flag keeps a second instance, such as a test's, from
// adding the hooks again and giving items back twice.
void registerOwnTxUndo() {
    static std::once_flag once;
    std::call_once(once, [] {
        chainmote::PlayerWallet::AddOwnTxUndo(undoMarketTx);
        chainmote::PlayerWallet::AddOwnTxRedo(redoMarketTx);
    });
}

MarketService& Service() {
    // Creating under the lock gives two first callers the same instance. The service's constructor
    // therefore must not call Service itself.
    std::lock_guard lock(serviceMu);
    if (!installed) installed = std::make_shared<service>();
    // The process's service lives to the end; a test's lives until replaced.
    return *installed;
}

void setService(std::shared_ptr<MarketService> s) {
    std::lock_guard lock(serviceMu);
    // After a null the next Service call builds a fresh service, with empty slots and nothing
    // hidden.
    installed = std::move(s);
}

void service::NewOrder() {
    std::lock_guard lock(mu_);
    pending_ = {};
    // Counted here too, so that an order whose confirmation is still running cannot come back into
    // a slot the player has emptied since.
    ++generation_;
}

Result<std::shared_ptr<MarketOrder>> service::prepare(const Builder& build) {
    // Emptied before the builder runs, so the previous order cannot be confirmed meanwhile and
    // stays gone if the builder fails.
    NewOrder();
    auto order = build();
    if (!order) return fail(order.error().wrap(""));
    log::Debug((*order)->ToJson());
    std::lock_guard lock(mu_);
    // Emptied a second time because the builder ran without the mutex and another preparation may
    // have filled a slot since. The last one to finish wins, and at most one slot is set.
    pending_ = {};
    ++generation_;
    pending_[slotOf((*order)->kind())] = *order;
    return order;
}

Result<std::shared_ptr<MarketOrder>> service::MakeTokenSellFromAssetCode(const std::string& location,
                                                                        const std::string& assetCode,
                                                                        int64_t quantity, int64_t askingPrice) {
    // The lambda may capture the arguments by reference because prepare runs it before returning.
    // The same holds for the other Make and Cancel calls.
    return prepare([&]() -> Result<std::shared_ptr<MarketOrder>> {
        auto order = newTokenSellFromAssetCode(location, assetCode, quantity, askingPrice);
        if (!order) return fail(order.error());
        return std::shared_ptr<MarketOrder>(*order);
    });
}

Result<std::shared_ptr<MarketOrder>> service::MakeTokenSellAcceptTxById(int32_t listingId) {
    return prepare([&]() -> Result<std::shared_ptr<MarketOrder>> {
        auto order = newTokenSellAcceptFromId(listingId, std::nullopt);
        if (!order) return fail(order.error());
        return std::shared_ptr<MarketOrder>(*order);
    });
}

Result<std::shared_ptr<MarketOrder>> service::CancelTokenSellById(int32_t listingId) {
    return prepare([&]() -> Result<std::shared_ptr<MarketOrder>> {
        auto record = cancelSellByListingID(listingId, std::nullopt);
        if (!record) return fail(record.error());
        // A withdrawal is built as a bare record, so RecordOrder gives it the kind that chooses
        // its slot and the confirm that sends it.
        return std::shared_ptr<MarketOrder>(std::make_shared<RecordOrder>(OrderKind::SellCancel, *record));
    });
}

Result<std::shared_ptr<MarketOrder>> service::MakeTokenBuyFromAssetCode(const std::string& location,
                                                                       const std::string& assetCode,
                                                                       int64_t quantity, int64_t offeringPrice) {
    return prepare([&]() -> Result<std::shared_ptr<MarketOrder>> {
        auto order = newTokenBuyFromAssetCode(location, assetCode, quantity, offeringPrice);
        if (!order) return fail(order.error());
        return std::shared_ptr<MarketOrder>(*order);
    });
}

Result<std::shared_ptr<MarketOrder>> service::MakeTokenBuyAcceptTxById(int32_t biddingId) {
    return prepare([&]() -> Result<std::shared_ptr<MarketOrder>> {
        auto order = newTokenBuyAcceptFromId(biddingId, std::nullopt);
        if (!order) return fail(order.error());
        return std::shared_ptr<MarketOrder>(*order);
    });
}

Result<std::shared_ptr<MarketOrder>> service::CancelTokenBuyById(int32_t biddingId) {
    return prepare([&]() -> Result<std::shared_ptr<MarketOrder>> {
        // The qualifier is needed: inside the class the plain name finds the member function,
        // which hides the free one.
        auto record = market::CancelTokenBuyById(biddingId, std::nullopt);
        if (!record) return fail(record.error());
        return std::shared_ptr<MarketOrder>(std::make_shared<RecordOrder>(OrderKind::BuyCancel, *record));
    });
}

bool service::IsListing() const {
    std::lock_guard lock(mu_);
    return pending_[slotOf(OrderKind::Sale)] != nullptr;
}

bool service::IsBid() const {
    std::lock_guard lock(mu_);
    // An order of kind Buy, the player's own bid, does not count here.
    return pending_[slotOf(OrderKind::SaleAccept)] != nullptr;
}

void service::AddToSuppressMap(const std::string& txHash) {
    std::lock_guard lock(suppressMu_);
    // The set lives in memory only; after a restart it is the closed row that keeps a taken order
    // out of the open ones.
    suppressMap_.insert(txHash);
}

void service::RemoveFromSuppressMap(const std::string& txHash) {
    std::lock_guard lock(suppressMu_);
    suppressMap_.erase(txHash);
}

bool service::IsSuppressed(const std::string& txHash) const {
    std::lock_guard lock(suppressMu_);
    return suppressMap_.contains(txHash);
}

void service::RetryPendingAnnouncements() {
    // Held for the whole pass, so a direct call and the retry task never announce at the same
    // time; the later one waits and then makes its own pass.
    std::lock_guard lock(retryMu_);
    retryPendingAnnouncements();
}

void service::WakeAnnouncementRetry() {
    std::lock_guard lock(wakeMu_);
    // Wakes that arrive during a pass merge: three of them lead to one further pass, not three.
    retryWanted_ = true;
    // The thread is started at the first wake, so a service that is never woken has none.
    if (!retryTask_.joinable()) {
        retryTask_ = std::jthread([this](std::stop_token stop) {
            while (true) {
                {
                    std::unique_lock lock(wakeMu_);
                    // On a stop the wait returns the flag's value: a wake already set still gets
                    // its pass, and the next wait then ends the loop.
                    if (!wake_.wait(lock, stop, [this] { return retryWanted_; })) return;
                    // Cleared before the work, so that a wake arriving during the pass sets it
                    // again and is not lost. The work itself runs without wakeMu_, which keeps
                    // callers from waiting on it.
                    retryWanted_ = false;
                }
                RetryPendingAnnouncements();
                recheckUnreportedTakings();
            }
        });
    }
    wake_.notify_one();
}

service::~service() {
    // Declared outside the locked block so that the join comes after wakeMu_ is released; the task
    // needs that mutex to see the stop, and joining under it would hang. The members the task uses
    // are still alive, as they are destroyed only after this body.
    std::jthread task;
    {
        std::lock_guard lock(wakeMu_);
        task = std::move(retryTask_);
    }
    // jthread's end asks the task to stop and joins it.
}

Status service::Confirm() {
    // Taken before the slot is emptied and kept until the return, so the extractor stays held
    // through the sending and the booking of the order.
    auto hold = holdExtractor();
    std::shared_ptr<MarketOrder> order;
    uint64_t generation = 0;
    {
        std::lock_guard lock(mu_);
        int set = 0;
        for (const auto& p : pending_) set += p != nullptr;
        if (set == 0) return fail("nothing to confirm!");
        // Refused before any slot is emptied, so this error changes nothing.
        if (set > 1) return fail("more than one tx to confirm at the same time, aborting!");
        for (auto& p : pending_)
            if (p) order = std::exchange(p, nullptr);
        // Read under the same lock that empties the slot, so the comparison below sees any
        // preparation or NewOrder that came after.
        generation = generation_;
    }

    ConfirmOutcome out;
    switch (order->kind()) {
        // Takings and fills also have another player's row to close; the other kinds are done once
        // their own confirm returns.
        case OrderKind::SaleAccept:
        case OrderKind::BuyAccept:
            out = confirmTaken(*order);
            break;
        default:
            out = order->confirm();
            break;
    }
    if (!out.status && out.stayPending) {
        std::lock_guard lock(mu_);
        // A first order prepared on a new service leaves the count at 2. If a NewOrder raises it
        // to 3 while the confirmation fails, the old order is dropped and not put back.
        if (generation_ == generation) pending_[slotOf(order->kind())] = order;
    }
    return out.status;
}

ConfirmOutcome service::confirmTaken(MarketOrder& order) {
    auto out = order.confirm();
    if (!out.status) return out;
    // Hidden before the row is closed, so the listing or bid leaves the market views even if
    // closing the row fails, which is only logged.
    AddToSuppressMap(order.takenTxHash());
    if (order.kind() == OrderKind::BuyAccept && order.isFaucet()) {
        // The fill is already sent, so the error comes with false: back in its slot, the order
        // could be sent twice.
        if (auto s = promotion::Service().AddPromotion("FAUCET"); !s) return {s, false};
    }
    if (order.kind() == OrderKind::SaleAccept) closeListing(order.takenRowId());
    else closeBidding(order.takenRowId());
    sendTakenOrderEvent();
    // Only takings are watched. Their coins are kept without the covenant output, which has its
    // own index, since the recheck treats the two differently.
    if (out.sentUnreported && order.kind() == OrderKind::SaleAccept) {
        std::lock_guard lock(unreportedMu_);
        unreported_.push_back({order.takenRowId(), order.takenTxHash(), order.takenOutputIndex(),
                               order.takingCoinInputs()});
    }
    return out;
}

void service::loadUnreportedTakings(chainmote::PlayerWallet& wallet) {
    {
        std::lock_guard lock(unreportedMu_);
        // A first look that spares the database read on later runs. The lock is not kept during
        // the read, so the flag is tested again before the results are added.
        if (unreportedLoaded_) return;
    }
    // Every stored taking still pending: which of them no memory pool
    // reported is not stored, and watching a reported one changes nothing.
    std::vector<UnreportedTaking> found;
    auto read = tdb::WithUnit([&](tdb::AppDatabase& db) -> Status {
        auto takings = db.Tx.Where("WalletID", "=", wallet.DbWallet().ID)
                           .Where("Type", "=", "TOKEN SELL CONFIRM")
                           .Where("Status", "=", 0)
                           .ToList();
        if (!takings) return fail(takings.error());
        for (const auto& t : *takings) {
            // Sorted by ID because the code below relies on the covenant output being the first
            // input.
            auto ins = db.TxIn.Where("TxID", "=", t.ID).Sort("ID", "ASC").ToList();
            if (!ins) return fail(ins.error());
            if (ins->empty()) continue;
            // The covenant output is the taking's first input.
            const auto& first = ins->front();
            auto row = db.PublicListing.Where("SellTxHash", "=", first.PrevTxHash)
                           .Where("SellTxSequence", "=", first.Idx)
                           .Limit(1)
                           .FirstOrDefault();
            if (!row) return fail(row.error());
            // Without a stored listing there would be no row to open again, so the taking is not
            // watched.
            if (!*row) continue;
            UnreportedTaking u{(*row)->ID, first.PrevTxHash, static_cast<uint32_t>(first.Idx), {}};
            // Starts at 1 to leave out the covenant output: a taking with three inputs gives two
            // coins.
            for (std::size_t i = 1; i < ins->size(); ++i)
                u.coins.emplace_back((*ins)[i].PrevTxHash, static_cast<uint32_t>((*ins)[i].Idx));
            found.push_back(std::move(u));
        }
        return {};
    });
    // The loaded flag stays false here, so the next recheck reads again.
    if (!read) {
        log::Warn("Unable to read the pending takings now, read again later:", read.error());
        return;
    }
    std::lock_guard lock(unreportedMu_);
    if (unreportedLoaded_) return;
    unreportedLoaded_ = true;
    for (auto& u : found) {
        // A taking confirmed in this run may already be on the list and would otherwise be watched
        // twice.
        const bool known = std::any_of(unreported_.begin(), unreported_.end(), [&](const UnreportedTaking& w) {
            return w.listingId == u.listingId && w.listingTx == u.listingTx;
        });
        if (!known) unreported_.push_back(std::move(u));
    }
}

void service::recheckUnreportedTakings() {
    auto wallet = std::dynamic_pointer_cast<chainmote::PlayerWallet>(chainmote::CurrentWallet());
    if (!wallet) return;
    loadUnreportedTakings(*wallet);
    std::vector<UnreportedTaking> all;
    {
        std::lock_guard lock(unreportedMu_);
        if (unreported_.empty()) return;
        // Works on a copy, so the wallet and the database are asked without the mutex and
        // confirmTaken can add entries meanwhile. The pointers in decided point into this copy,
        // which must stay unchanged until the end.
        all = unreported_;
    }
    std::vector<const UnreportedTaking*> decided;
    for (const auto& t : all) {
        // Spent covenant output: our taking or another's went through.
        if (wallet->isTxAlreadySpent(t.listingTx, t.listingIdx)) {
            decided.push_back(&t);
            continue;
        }
        const bool conflicted = std::any_of(t.coins.begin(), t.coins.end(), [&](const auto& c) {
            return wallet->isTxAlreadySpent(c.first, c.second);
        });
        // Neither the covenant output nor a coin is spent, so nothing is decided yet and the
        // taking stays on the list for the next run.
        if (!conflicted) continue;
        log::Warn("Taking of listing", t.listingId, "cannot confirm: a coin of it was spent elsewhere; the listing is open again");
        reopenListing(t.listingId);
        {
            std::lock_guard lock(suppressMu_);
            suppressMap_.erase(t.listingTx);
        }
        decided.push_back(&t);
    }
    std::lock_guard lock(unreportedMu_);
    // Removes just the decided entries by listing id and hash, since new ones may have been added
    // after the copy was made.
    std::erase_if(unreported_, [&](const UnreportedTaking& u) {
        return std::any_of(decided.begin(), decided.end(), [&](const UnreportedTaking* d) {
            return d->listingId == u.listingId && d->listingTx == u.listingTx;
        });
    });
}

// The counterpart of closeListing, written out because closeRow can only set the closed mark. A
// row that is gone is left alone, and failures are logged.
void service::reopenListing(int32_t id) {
    auto opened = tdb::Open();
    if (!opened) {
        log::Error("Failed to reopen listing due to", opened.error());
        return;
    }
    auto row = (**opened).PublicListing.Where("ID", "=", id).FirstOrDefault();
    if (!row) {
        log::Error("Failed to reopen listing due to", row.error());
        return;
    }
    if (!*row) return;
    (*row)->IsClosed = 0;
    if (auto s = (**opened).PublicListing.Merge(**row); !s) log::Error("Failed to reopen listing due to", s.error());
}

void service::closeListing(int32_t id) {
    // The text ends in a blank because closeRow puts the error's message directly behind it.
    closeRow(&tdb::AppDatabase::PublicListing, id, "Failed to close listing due to ");
}

void service::closeBidding(int32_t id) {
    closeRow(&tdb::AppDatabase::PublicBidding, id, "Failed to close bidding due to ");
}

std::string RecordOrder::ToJson() const { return toJson(*record_); }

ConfirmOutcome RecordOrder::confirm() {
    // The outcome is passed on unchanged, so a withdrawal refused before or at the send goes back
    // into its slot.
    return storeAndSend(record_->Base);
}

ConfirmOutcome storeAndSend(const chainmote::BaseTransaction& tx, bool wrapSendError) {
    auto wallet = std::dynamic_pointer_cast<chainmote::PlayerWallet>(chainmote::CurrentWallet());
    // Each return from here up to the commit says true: nothing was sent yet, so the player can
    // confirm the same order again.
    if (!wallet) return {fail("player wallet not initialized, check if you are running regular node"), true};
    if (!tx.TxBuilder) return {fail("the transaction has no builder"), true};
    if (auto s = tx.TxBuilder->ValidateNetworkFees(); !s) return {s, true};
    if (!wallet->IsFullySynced()) return {fail(tdb::maps::AsError("BroadcastTransaction_2")), true};
    const std::string id = tx.TxBuilder->TxHashString;
    {
        // The inner block ends the use of the database unit before the network is used, so no
        // transaction stays open during the send.
        auto opened = tdb::Open();
        if (!opened) return {fail(opened.error()), true};
        auto& db = **opened;
        db.BeginTran();
        auto stored = wallet->persistWalletTransaction(db, tx, true);
        if (!stored) {
            (void)db.RollbackTran();
            return {fail(stored.error()), true};
        }
        // Rolled back like a failed store, so a record without a usable id leaves no rows behind.
        if (stored->ID <= 0) {
            (void)db.RollbackTran();
            return {fail("cannot persist transaction, tx:" + id), true};
        }
        if (auto s = db.CommitTran(); !s) return {s, true};
    }
    // Sent only after the commit, so a transaction on the network has its rows in the database.
    auto sent = wallet->BroadcastTransaction(tx.TxBuilder->RawTx);
    if (sent.reachedNoPeer()) {
        // The rows were already committed, so they are taken back by an undo, not a rollback. If
        // that fails it is only logged, and the caller still gets the send's error.
        if (auto s = wallet->UndoOwnTransactions({id}); !s) log::Error("Failed to undo refused transaction", id, s.error());
        return {fail(wrapSendError ? sent.Err->wrap("") : *sent.Err), true};
    }
    // Kept: announced again until its block, so it counts as sent.
    if (sent.Err) {
        log::Warn("No peer reported transaction", id, "in its memory pool yet:", sent.Err->message());
        // An empty status is success; the last true makes confirmTaken put a taking on the watch
        // list.
        return {{}, false, true};
    }
    return {{}, false};
}

}  // namespace tlk::market
