#include "shop/shop_service.h"

#include "chainmote/player_wallet.h"
#include "inv/inventory_events.h"
#include "inv/inventory_service.h"
#include "log/log.h"
#include "promotion/promotion_service.h"
#include "shop/shop_boats.h"
#include "shop/shop_record.h"
#include "tdb/maps/app_string_map.h"
#include "tdb/maps/catalogue_maps.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/maps/player_configuration_map.h"
#include "tdb/store.h"
#include "utils/quoted.h"

#include <algorithm>
#include <utility>

namespace tlk::shop {
namespace {

using tdb::models::DbSalesOrder;
using tdb::models::DbSalesOrderItem;

constexpr const char* kNoOpenOrder = "no open order, call openNewOrder first";
constexpr const char* kFishingBoat = "fishing-boat";
constexpr const char* kShipForOre = "BUY_SHIP_WITH_IRON";
constexpr int64_t kNetworkFee = 800;
constexpr int32_t kPaid = 1;
constexpr int32_t kDelivered = 4;
constexpr int32_t kUndone = 5;

std::mutex serviceMu;
std::shared_ptr<ShopService> installed;

Status homeCityForBoat(const std::string& code) {
    if (code == kFishingBoat && tdb::maps::InvLocationMap().GetDefaultLocation().Type != "CITY")
        return fail("You need to reach level 2 and select home city to be able to purchase fishing boat!");
    return {};
}

Status rollback(tdb::AppDatabase& db, Error e) {
    if (auto r = db.RollbackTran(); !r) log::Error("Failed to roll back", r.error());
    return fail(std::move(e));
}

// Stores the payment (pending) and the order with its lines in one
// transaction; the order and its lines get their row ids.
Status storeOrder(chainmote::PlayerWallet& wallet, const chainmote::BaseTransaction& payment, DbSalesOrder& order) {
    auto opened = tdb::Open();
    if (!opened) return fail(opened.error());
    auto& db = **opened;
    db.BeginTran();
    auto tx = wallet.persistWalletTransaction(db, payment, true);
    if (!tx) return rollback(db, tx.error());
    if (tx->ID <= 0) return rollback(db, Error("failed to persist shop payment:" + payment.TxBuilder->TxHashString));
    order.TxID = tx->ID;
    if (auto id = db.SalesOrder.Insert(order); !id) return rollback(db, id.error());
    for (auto& item : *order.Items) {
        item.SalesOrderID = order.ID;
        if (auto id = db.SalesOrderItem.Insert(item); !id) return rollback(db, id.error());
    }
    return db.CommitTran();
}

using Undone = chainmote::PlayerWallet::UndoneTx;
using Moved = Undone::Moved;

// What the undo of a delivered order still has to take back, kept in what
// the undo leaves for later: its boat while at sea or being changed, and
// the goods it could not find while a boat away may bring them home.
constexpr const char* kTakeBackLater = "shopTakeBack";
struct TakeBack {
    int32_t order = 0;
    std::string boat;
    std::vector<Moved> owed;  // the place to look first, and the quantity
    bool done() const { return boat.empty() && owed.empty(); }
};

nlohmann::json takeBackJson(const TakeBack& t) {
    nlohmann::json owed = nlohmann::json::array();
    for (const auto& o : t.owed) owed.push_back({{"code", o.code}, {"location", o.location}, {"quantity", o.quantity}});
    return {{"order", t.order}, {"boat", t.boat}, {"owed", owed}};
}

std::optional<TakeBack> takeBackFromJson(const nlohmann::json& j) {
    if (!j.is_object() || !j.contains("order") || !j["order"].is_number_integer() || !j.contains("boat") ||
        !j["boat"].is_string() || !j.contains("owed") || !j["owed"].is_array())
        return std::nullopt;
    TakeBack t{j["order"].get<int32_t>(), j["boat"].get<std::string>(), {}};
    for (const auto& o : j["owed"]) {
        if (!o.is_object() || !o.contains("code") || !o["code"].is_string() || !o.contains("location") ||
            !o["location"].is_string() || !o.contains("quantity") || !o["quantity"].is_number_integer())
            return std::nullopt;
        t.owed.push_back(
            {o["code"].get<std::string>(), o["location"].get<std::string>(), o["quantity"].get<int64_t>()});
    }
    return t;
}

// Takes back as much of t as can be now, inside db's transaction. The boat
// first, its hold going home; then each owed good from wherever the player
// holds it: where it was first, home, every other place and the hold of
// every boat in port. What a boat away (or one not to be touched now) may
// bring home stays in t, and in what the undo leaves for later; what no
// longer exists (used, melded, sold) is a shortfall, logged. The record
// keeps each quantity taken where it was taken (as negative quantities)
// and names a boat taken back.
Status takeBackNow(tdb::AppDatabase& db, Undone& undone, TakeBack& t) {
    auto boats = holdBoats();
    const bool held = boats.lock.owns_lock();
    auto& settings = tdb::maps::PlayerConfigurationMap();
    if (!t.boat.empty() && held) {
        auto taken = takeBackFishingBoat(db, t.boat);
        if (!taken) return fail(taken.error());
        if (*taken == game::BoatTakeBack::Taken) {
            undone.kept["shopOrderBoat"] = t.boat;
            if (auto s = settings.RemoveConfigurationWithDbConnection(inv::salesOrderBoatSetting(t.order), db); !s)
                return s;
            // Its hold is home now, and no boat of the player's any more.
            std::erase(boats.inPort, t.boat);
            std::erase(boats.atSea, t.boat);
        }
        if (*taken == game::BoatTakeBack::Taken || *taken == game::BoatTakeBack::Gone) t.boat.clear();
    }
    std::vector<std::string> places{tdb::maps::InvLocationMap().GetDefaultLocation().Code};
    for (const auto& l : tdb::maps::InvLocationMap().GetFixedLocations()) places.push_back(l.Code);
    if (held) places.insert(places.end(), boats.inPort.begin(), boats.inPort.end());
    // Holds that may still change before the goods can be found there.
    std::vector<std::string> away = boats.atSea;
    if (!held) away.insert(away.end(), boats.inPort.begin(), boats.inPort.end());
    std::vector<Moved> still;
    for (const auto& o : t.owed) {
        std::vector<std::string> order{o.location};
        for (const auto& p : places)
            if (std::find(order.begin(), order.end(), p) == order.end()) order.push_back(p);
        int64_t left = o.quantity;
        for (const auto& place : order) {
            if (left <= 0) break;
            // A boat sunk or taken back since holds nothing any more.
            if (!tdb::maps::InvLocationMap().GetLocationByCode(place)) continue;
            auto taken = inv::Service().takeUpTo(place, o.code, left, db);
            if (!taken) return fail(taken.error());
            if (*taken <= 0) continue;
            undone.moved.push_back({o.code, place, -*taken});
            left -= *taken;
        }
        if (left <= 0) continue;
        const bool awayHolds = std::any_of(away.begin(), away.end(), [&](const std::string& boat) {
            auto line = tdb::maps::InventoryMap().GetInventoryItemByAssetCode(boat, o.code);
            return line && line->Quantity > 0;
        });
        if (awayHolds) {
            still.push_back({o.code, o.location, left});
            continue;
        }
        log::Warn("The undone shop payment", undone.tx.TxHash, "takes back only", o.quantity - left, "of", o.quantity,
                  o.code + ": the rest is no longer held");
    }
    t.owed = std::move(still);
    const auto before = undone.later.value(kTakeBackLater, nlohmann::json());
    if (t.done()) {
        undone.later.erase(kTakeBackLater);
        return {};
    }
    undone.later[kTakeBackLater] = takeBackJson(t);
    if (undone.later[kTakeBackLater] != before)
        log::Info("The undone shop payment", undone.tx.TxHash, "takes back the rest when it can:",
                  undone.later[kTakeBackLater].dump());
    return {};
}

// The goods a delivered order gave, its boat with them. Undone again after
// a redo, exactly what that redo gave back goes.
Status takeBackDelivered(tdb::AppDatabase& db, Undone& undone, int32_t orderId,
                         const std::vector<DbSalesOrderItem>& lines) {
    auto delivery = inv::Service().salesOrderDelivery(lines);
    if (!delivery) return fail(delivery.error());
    TakeBack t{orderId, {}, {}};
    if (undone.redoMoved.empty()) {
        const std::string home = tdb::maps::InvLocationMap().GetDefaultLocation().Code;
        for (const auto& item : delivery->items) t.owed.push_back({item.code, home, item.quantity});
    } else {
        for (const auto& m : undone.redoMoved)
            if (m.quantity > 0) t.owed.push_back(m);
    }
    if (delivery->boat) {
        t.boat = tdb::maps::PlayerConfigurationMap().GetConfiguration(inv::salesOrderBoatSetting(orderId));
        if (t.boat.empty())
            log::Warn("The undone shop payment", undone.tx.TxHash, "delivered a boat that nothing names: it stays");
    }
    return takeBackNow(db, undone, t);
}

// What the undo of a delivered order left for later, tried again: after
// each tick of the world clock and at each start, until it is done or a
// block holds the payment after all.
Status takeBackLater(tdb::AppDatabase& db, Undone& undone, const chainmote::PlayerWallet::UndoneFamily&) {
    if (!undone.later.contains(kTakeBackLater)) return {};
    auto t = takeBackFromJson(undone.later[kTakeBackLater]);
    if (!t) {
        log::Error("What the undone shop payment", undone.tx.TxHash, "takes back later cannot be read; it is dropped:",
                   undone.later[kTakeBackLater].dump());
        undone.later.erase(kTakeBackLater);
        return {};
    }
    return takeBackNow(db, undone, *t);
}

// A payment the wallet undoes takes its order and the order's lines with
// it: nothing was bought. The undo's record keeps them, since the payment's
// record on the chain may not name every line. An order already delivered
// gives its goods back and stays, marked undone.
Status dropUndoneOrder(tdb::AppDatabase& db, chainmote::PlayerWallet::UndoneTx& undone,
                       const chainmote::PlayerWallet::UndoneFamily&) {
    const auto& tx = undone.tx;
    auto orders = db.SalesOrder.Where("TxID", "=", tx.ID).ToList();
    if (!orders) return fail(orders.error());
    for (const auto& o : *orders) {
        auto lines = db.SalesOrderItem.Where("SalesOrderID", "=", o.ID).ToList();
        if (!lines) return fail(lines.error());
        auto kept = o;
        kept.Items = *lines;
        undone.kept["shopOrder"] = nlohmann::json(tdb::models::toJson(kept));
        if (o.Status == kDelivered) {
            if (auto s = takeBackDelivered(db, undone, o.ID, *lines); !s) return s;
            // Detached from the payment's TX row, whose id a later row may
            // take: the record names the order for a block that holds it.
            auto r = db.SalesOrder.Where("ID", "=", o.ID).Set("Status", kUndone).Set("TxID", -1).Update();
            if (!r) return fail(r.error());
            log::Info("Took back the goods of undone shop payment", tx.TxHash);
            continue;
        }
        if (auto n = db.SalesOrderItem.Where("SalesOrderID", "=", o.ID).Delete(); !n) return fail(n.error());
        if (auto n = db.SalesOrder.Where("ID", "=", o.ID).Delete(); !n) return fail(n.error());
        log::Info("Dropped the shop order of undone payment", tx.TxHash);
    }
    return {};
}

// A payment a block holds after its undo brings its order back. One the
// undo dropped is stored again from the record, paid, and delivered once
// the redo commits (its status keeps it from a second delivery). One
// delivered and then undone gets back exactly what its undo took and is
// delivered again: the goods it gave are not given twice.
Status restoreRedoneOrder(tdb::AppDatabase& db, chainmote::PlayerWallet::UndoneTx& redone,
                          const chainmote::PlayerWallet::UndoneFamily&) {
    if (!redone.kept.contains("shopOrder")) return {};
    const std::string hash = redone.tx.TxHash;
    auto kept = tdb::models::fromJson<DbSalesOrder>(redone.kept["shopOrder"]);
    if (!kept) return fail("the kept shop order of " + hash + " cannot be read: " + kept.error().message());
    auto row = db.SalesOrder.Where("ID", "=", kept->ID).Limit(1).FirstOrDefault();
    if (!row) return fail(row.error());
    if (*row && (*row)->Status == kUndone) {
        // The wallet's redo gives back the items the undo took; a boat taken
        // back is made anew.
        auto r = db.SalesOrder.Where("ID", "=", kept->ID).Set("Status", kDelivered).Set("TxID", redone.tx.ID).Update();
        if (!r) return fail(r.error());
        if (redone.kept.contains("shopOrderBoat")) {
            auto boat = makeFishingBoat(db);
            if (!boat) return fail(boat.error());
            auto linked = tdb::maps::PlayerConfigurationMap().SetConfigurationWithDbConnection(
                inv::salesOrderBoatSetting(kept->ID), *boat, db);
            if (!linked) return linked;
            redone.kept.erase("shopOrderBoat");
        }
        log::Info("The shop order of redone payment", hash, "is delivered again");
        return {};
    }
    if (auto linked = db.SalesOrder.Where("TxID", "=", redone.tx.ID).Count(); !linked || *linked > 0) {
        if (!linked) return fail(linked.error());
        return {};
    }
    DbSalesOrder order = *kept;
    order.ID = 0;
    order.TxID = redone.tx.ID;
    order.Status = kPaid;
    auto lines = order.Items.value_or(std::vector<DbSalesOrderItem>{});
    order.Items = std::nullopt;
    if (auto id = db.SalesOrder.Insert(order); !id) return fail(id.error());
    for (auto line : lines) {
        line.ID = 0;
        line.SalesOrderID = order.ID;
        if (auto id = db.SalesOrderItem.Insert(line); !id) return fail(id.error());
    }
    db.AfterCommit([hash] {
        if (auto s = inv::Service().MoveToInventoryFromSalesOrderTx(hash); !s)
            log::Error("The shop order of redone payment", hash, "is not delivered:", s.error());
    });
    log::Info("The shop order of redone payment", hash, "is stored again");
    return {};
}

// The network fee the order's payment would pay on top of AmountToPay, as
// the wallet would build it now; none while the wallet's coins are not all
// known. An empty order pays nothing.
std::optional<int64_t> paymentFeeEstimate(const DbSalesOrder& order) {
    if (order.Items->empty()) return 0;
    auto wallet = std::dynamic_pointer_cast<chainmote::PlayerWallet>(chainmote::CurrentWallet());
    if (!wallet || !wallet->IsFullySynced()) return std::nullopt;
    auto items = *order.Items;
    sortByPrice(items);  // as the payment writes its record
    auto fee = wallet->ShopTransactionFee(order.AmountToPay, shopOrderRecord(items));
    if (!fee) {
        log::Debug("No network fee estimate for the shop order:", fee.error().message());
        return std::nullopt;
    }
    return *fee;
}

Result<DbSalesOrder> withPaymentFee(Result<DbSalesOrder> order) {
    if (order) order->TxFee = paymentFeeEstimate(*order);
    return order;
}

}  // namespace

void registerOwnTxUndo() {
    static std::once_flag once;
    std::call_once(once, [] {
        chainmote::PlayerWallet::AddOwnTxUndo(dropUndoneOrder);
        chainmote::PlayerWallet::AddOwnTxRedo(restoreRedoneOrder);
        chainmote::PlayerWallet::AddOwnTxLater(takeBackLater);
    });
}

ShopService& Service() {
    std::lock_guard lock(serviceMu);
    if (!installed) installed = std::make_shared<shopService>();
    // The process's service lives to the end; a test's lives until replaced.
    return *installed;
}

void setService(std::shared_ptr<ShopService> s) {
    std::lock_guard lock(serviceMu);
    installed = std::move(s);
}

// --- the open order --------------------------------------------------------

Status shopService::recomputeTotals(DbSalesOrder& order) const {
    order.Status = 1;
    order.StatusName = "NEW";
    order.StatusDate = clock_->unixSeconds();
    // Prices come from a catalogue that the chain can update: a sum that does
    // not fit is refused rather than wrapped into a small payment.
    int64_t total = 0;
    for (const auto& item : *order.Items)
        if (__builtin_add_overflow(total, item.Price, &total)) return fail("amount overflow");
    const int64_t fee = total >= 1 ? kNetworkFee : 0;
    int64_t toPay = 0;
    if (__builtin_add_overflow(total, fee, &toPay)) return fail("amount overflow");
    order.Total = total;
    order.Commission = 0;
    order.NetworkFee = fee;
    order.AmountToPay = toPay;
    return {};
}

Result<DbSalesOrder> shopService::OpenNewOrder(const std::optional<tdb::models::DbPlayer>& player) {
    if (!player) return fail("the current player is nil");
    DbSalesOrder order;
    order.ID = 0;
    order.OrderDate = clock_->unixSeconds();
    order.TxID = -1;
    order.PlayerID = player->ID;
    order.Status = 1;
    order.StatusName = "NEW";
    order.StatusDate = order.OrderDate;
    order.Items.emplace();
    {
        std::lock_guard lock(mu_);
        open_ = order;
        ++generation_;
    }
    return withPaymentFee(std::move(order));
}

Result<DbSalesOrder> shopService::AddOrderItem(const std::string& code, int64_t quantity) {
    if (auto s = homeCityForBoat(code); !s) return fail(s.error());
    auto item = tdb::maps::ShopCatalogMap().GetShopItemByCode(code);
    if (!item) return fail("no such shop item:" + utils::Quoted(code));
    // A line is priced per purchase unit: more units would be delivered for
    // the price of one.
    if (quantity != 1) return fail("only one purchase unit can be added at a time");
    return withPaymentFee(addItems({{code, item->ShopCatalog.BuyQuantity}}));
}

Result<DbSalesOrder> shopService::AddOrderItems(const std::vector<OrderItemRequest>& items) {
    for (const auto& item : items)
        if (auto s = homeCityForBoat(item.Code); !s) return fail(s.error());
    return withPaymentFee(addItems(items));
}

Result<DbSalesOrder> shopService::addItems(const std::vector<OrderItemRequest>& items) {
    std::lock_guard lock(mu_);
    if (!open_) return fail(kNoOpenOrder);
    if (items.empty()) return fail("requested item array is empty");
    // The totals follow every line added, also when a later line is refused.
    auto refuse = [&](Error e) -> Result<DbSalesOrder> {
        (void)recomputeTotals(*open_);  // the lines kept fit: they were summed when added
        return fail(std::move(e));
    };
    for (const auto& request : items) {
        auto row = GetShopCatalogItem(request.Code);
        if (!row) return refuse(row.error());
        if (request.Quantity != row->BuyQuantity) return refuse(Error("only one purchase unit can be added at a time"));
        // Nothing would be delivered for the payment.
        if (row->BuyQuantity <= 0) return refuse(Error("this item cannot be delivered"));
        // Sold for ore only; a coin order of it would deliver it for nothing.
        if (row->Price <= 0) return refuse(Error("this item is not sold for coins"));
        if (row->MarketQuantity > 0 && row->MarketQuantity < request.Quantity)
            return refuse(Error("not enough quantity for item " + request.Code));
        DbSalesOrderItem line;
        line.ShopCatalogID = row->ID;
        line.Quantity = request.Quantity;
        line.Price = row->Price;
        line.Code = request.Code;
        open_->Items->push_back(std::move(line));
        if (auto s = recomputeTotals(*open_); !s) {
            open_->Items->pop_back();
            return refuse(s.error());
        }
    }
    return *open_;
}

Result<DbSalesOrder> shopService::RemoveOrderItem(const std::string& code) {
    DbSalesOrder order;
    {
        std::lock_guard lock(mu_);
        if (!open_) return fail(kNoOpenOrder);
        std::erase_if(*open_->Items, [&](const DbSalesOrderItem& i) { return i.Code == code; });
        (void)recomputeTotals(*open_);  // fewer lines than a sum that fitted
        order = *open_;
    }
    return withPaymentFee(std::move(order));
}

// --- paying ------------------------------------------------------------------

Status shopService::ConfirmOrder() {
    auto wallet = std::dynamic_pointer_cast<chainmote::PlayerWallet>(chainmote::CurrentWallet());
    std::optional<chainmote::PlayerWallet::ExtractorHold> hold;
    if (wallet) hold.emplace(wallet->HoldTxExtractor());

    DbSalesOrder order;
    uint64_t generation = 0;
    {
        std::lock_guard lock(mu_);
        if (!open_) return fail(kNoOpenOrder);
        if (open_->Items->empty()) return fail("order has no items, nothing to confirm");
        if (!wallet) return fail("player wallet not initialized, check if you are running regular node");
        order = std::move(*open_);
        open_.reset();
        generation = generation_;
    }

    sortByPrice(*order.Items);
    const DbSalesOrder cart = order;  // as it goes back when nothing went out
    auto paid = pay(order, *wallet);
    if (paid.keepOpen) {
        std::lock_guard lock(mu_);
        if (generation_ == generation && !open_) open_ = cart;
    }
    return paid.status;
}

shopService::Paid shopService::pay(DbSalesOrder& order, chainmote::PlayerWallet& wallet) {
    // Checked before anything is built or stored: an unsynced wallet cannot
    // send, and its coins are not known yet, so a shortfall would be no truth.
    if (!wallet.IsFullySynced()) return {fail(tdb::maps::AsError("BroadcastTransaction_2")), true};
    auto payment = wallet.NewShopTransaction(order.AmountToPay, shopOrderRecord(*order.Items));
    if (!payment) {
        log::Debug("Cant buy anything due to:", payment.error().message());
        return {fail(payment.error()), true};
    }
    auto& builder = *payment->Base.TxBuilder;
    if (auto s = builder.ValidateNetworkFees(); !s) return {s, true};
    if (auto s = storeOrder(wallet, payment->Base, order); !s) return {s, true};

    const std::string hash = builder.TxHashString;
    log::Debug("Broadcasting transaction", hash, "total amount", builder.TotalAmountRequired);
    auto sent = wallet.BroadcastTransaction(builder.RawTx);
    if (sent.reachedNoPeer()) {
        // Undone as every own transaction: the order goes with it, kept in
        // the undo's record for a block that holds the payment after all.
        if (auto s = wallet.UndoOwnTransactions({hash}); !s)
            log::Error("Failed to undo refused shop payment", hash, s.error());
        return {fail(*sent.Err), true};
    }
    if (sent.Err) {
        // Kept and announced again: the order stays stored, and the
        // extractor delivers it when it sees the payment.
        log::Warn("No peer reported shop payment", hash, "in its memory pool yet:", sent.Err->message());
        return {{}, false};
    }
    if (auto s = inv::Service().MoveToInventoryFromSalesOrderTx(hash); !s) {
        log::Error("failed to finish sales order, but it is recorded, it should be processed again once block is "
                   "confirmed",
                   s.error());
        return {s, false};
    }
    return {{}, false};
}

// --- ore ---------------------------------------------------------------------

Status shopService::BuyItemWithOre(const std::string& code) {
    log::Debug("Buyting", code, "with ore");
    auto item = tdb::maps::ShopCatalogMap().GetShopItemByCode(code);
    if (!item) return fail("unknown shop catalog item code:" + utils::Quoted(code));
    // Nothing else is delivered for ore: its ore would be taken for nothing.
    if (code != kFishingBoat) return fail("only the fishing boat can be bought with ore");
    auto [amount, ore] = tdb::models::ParseAlternativePrice(item->ShopCatalog.AlternativePrice);
    if (amount == 0) return fail(ore);
    log::Debug("Item", code, "costs", amount);

    const std::string home = tdb::maps::InvLocationMap().GetDefaultLocation().Code;
    const std::string shortText = "Not enough of " + ore + " at home location to buy this item";
    auto held = tdb::maps::InventoryMap().GetInventoryItemByAssetCode(home, ore);
    if (!held || held->Quantity < amount) return fail(shortText);

    auto opened = tdb::Open();
    if (!opened) return fail(opened.error());
    auto& db = **opened;
    db.BeginTran();
    if (auto s = inv::Service().takeHeldItems(home, ore, amount, db, shortText); !s) return rollback(db, s.error());
    // Read on this transaction: the cache learns of an earlier purchase only
    // after its commit has been reported.
    if (promotion::Service().HasValidPromotion(kShipForOre, db))
        return rollback(db, Error("only one ship can be bought by ore"));
    if (auto s = makeFishingBoat(db); !s) return rollback(db, s.error());
    if (auto s = promotion::Service().addPromotion(kShipForOre, db); !s) return rollback(db, s.error());
    if (auto s = db.CommitTran(); !s) return s;
    inv::EmitEvent(kFishingBoat, 1, false);
    return {};
}

}  // namespace tlk::shop
