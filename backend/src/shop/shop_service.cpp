#include "shop/shop_service.h"

#include "chainmote/player_wallet.h"
#include "inv/inventory_events.h"
#include "inv/inventory_service.h"
#include "log/log.h"
#include "promotion/promotion_service.h"
#include "shop/shop_boats.h"
#include "shop/shop_record.h"
#include "tdb/maps/app_string_map.h"
#include "tdb/maps/asset_map.h"
#include "tdb/maps/catalogue_maps.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/maps/player_configuration_map.h"
#include "tdb/store.h"
#include "utils/quoted.h"

#include <algorithm>
#include <map>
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
// the undo leaves for later: its boat while at sea or being changed; the
// goods still to be looked for; and the parts that wait, each where it
// sits: aboard one boat away (at most what its hold held at the give-up),
// or in one of the player's open market listings.
constexpr const char* kTakeBackLater = "shopTakeBack";
struct Aboard {
    std::string boat, code;
    int64_t quantity = 0;
};
struct Listed {
    std::string listing;   // its sell transaction
    std::string location;  // where a withdrawal or an undo puts the goods
    std::string code;
    int64_t quantity = 0;
};
struct TakeBack {
    int32_t order = 0;
    std::string boat;
    std::vector<Moved> owed;  // the place to look first, and the quantity
    std::vector<Aboard> aboard;
    std::vector<Listed> listed;
    bool done() const { return boat.empty() && owed.empty() && aboard.empty() && listed.empty(); }
};

nlohmann::json takeBackJson(const TakeBack& t) {
    nlohmann::json owed = nlohmann::json::array(), aboard = nlohmann::json::array(), listed = nlohmann::json::array();
    for (const auto& o : t.owed) owed.push_back({{"code", o.code}, {"location", o.location}, {"quantity", o.quantity}});
    for (const auto& a : t.aboard) aboard.push_back({{"boat", a.boat}, {"code", a.code}, {"quantity", a.quantity}});
    for (const auto& l : t.listed)
        listed.push_back(
            {{"listing", l.listing}, {"location", l.location}, {"code", l.code}, {"quantity", l.quantity}});
    return {{"order", t.order}, {"boat", t.boat}, {"owed", owed}, {"aboard", aboard}, {"listed", listed}};
}

bool textFields(const nlohmann::json& j, std::initializer_list<const char*> names) {
    return j.is_object() && std::all_of(names.begin(), names.end(), [&](const char* n) {
               return j.contains(n) && j[n].is_string();
           });
}
bool quantityField(const nlohmann::json& j) { return j.contains("quantity") && j["quantity"].is_number_integer(); }

// Earlier forms hold only "owed": looked for again, its parts found anew.
std::optional<TakeBack> takeBackFromJson(const nlohmann::json& j) {
    if (!j.is_object() || !j.contains("order") || !j["order"].is_number_integer() || !j.contains("boat") ||
        !j["boat"].is_string() || !j.contains("owed") || !j["owed"].is_array())
        return std::nullopt;
    TakeBack t{j["order"].get<int32_t>(), j["boat"].get<std::string>(), {}, {}, {}};
    for (const auto& o : j["owed"]) {
        if (!textFields(o, {"code", "location"}) || !quantityField(o)) return std::nullopt;
        t.owed.push_back(
            {o["code"].get<std::string>(), o["location"].get<std::string>(), o["quantity"].get<int64_t>()});
    }
    for (const char* key : {"aboard", "listed"})
        if (j.contains(key) && !j[key].is_array()) return std::nullopt;
    for (const auto& a : j.value("aboard", nlohmann::json::array())) {
        if (!textFields(a, {"boat", "code"}) || !quantityField(a)) return std::nullopt;
        t.aboard.push_back({a["boat"].get<std::string>(), a["code"].get<std::string>(), a["quantity"].get<int64_t>()});
    }
    for (const auto& l : j.value("listed", nlohmann::json::array())) {
        if (!textFields(l, {"listing", "location", "code"}) || !quantityField(l)) return std::nullopt;
        t.listed.push_back({l["listing"].get<std::string>(), l["location"].get<std::string>(),
                            l["code"].get<std::string>(), l["quantity"].get<int64_t>()});
    }
    return t;
}

// The location's row on db, or none once it is gone (a boat sunk or taken
// back since).
Result<std::optional<tdb::models::DbInventoryLocation>> locationRow(tdb::AppDatabase& db, const std::string& code) {
    return db.InventoryLocation.Where("Code", "=", code).Limit(1).FirstOrDefault();
}

// What the location holds of the good on db.
Result<int64_t> heldOn(tdb::AppDatabase& db, const std::string& location, const std::string& code) {
    auto asset = tdb::maps::AssetMap().GetAssetTypeByCode(code);
    auto place = locationRow(db, location);
    if (!place) return fail(place.error());
    if (!asset || !*place) return int64_t{0};
    auto lines =
        db.Inventory.Where("AssetTypeID", "=", asset->ID).Where("InventoryLocationID", "=", (*place)->ID).ToList();
    if (!lines) return fail(lines.error());
    int64_t n = 0;
    for (const auto& line : *lines) n += std::max<int64_t>(line.Quantity, 0);
    return n;
}

// The player's open market listings of the good, by sell transaction: the
// goods in them left the inventory when they were listed.
Result<std::vector<tdb::models::DbPublicListing>> ownOpenListings(tdb::AppDatabase& db, const std::string& code) {
    std::vector<tdb::models::DbPublicListing> out;
    auto asset = tdb::maps::AssetMap().GetAssetTypeByCode(code);
    auto wallet = std::dynamic_pointer_cast<chainmote::PlayerWallet>(chainmote::CurrentWallet());
    if (!asset || asset->SlpTokenHex.empty() || !wallet) return out;
    auto token = db.SlpToken.Where("TokenID", "=", asset->SlpTokenHex).Limit(1).FirstOrDefault();
    if (!token) return fail(token.error());
    if (!*token) return out;
    auto rows =
        db.PublicListing.Where("SlpTokenID", "=", (*token)->ID).Where("IsClosed", "=", 0).Sort("ID", "ASC").ToList();
    if (!rows) return fail(rows.error());
    for (auto& row : *rows)
        if (wallet->IsWatchedAddress(row.SellingAddressStr)) out.push_back(std::move(row));
    return out;
}

// Where a withdrawal delivers a listing's goods.
std::string listingLocation(const std::string& location) {
    if (location == "SAT-LAKE") return tdb::maps::InvLocationMap().GetDefaultLocation().Code;
    return location;
}

void logShortfall(const Undone& undone, int64_t taken, int64_t wanted, const std::string& code,
                  const std::string& why) {
    log::Warn("The undone shop payment", undone.tx.TxHash, "takes back only", taken, "of", wanted, code + ":", why);
}

// Takes back as much of t as can be now, inside db's transaction. The
// order's boat first, its hold going home. What waits aboard a boat is
// taken from that boat's hold alone (from home for the order's boat just
// taken back), once it is in port and its lock is held, up to what the
// hold holds then. A listing that waits is taken from its location once
// it is undone or withdrawn with its goods delivered; a listing a buyer
// took ends it. Each good still owed is taken from wherever the player
// holds it outside boats away: where it was first, home, every other place
// and the hold of every boat in port. What is then in the player's open
// listings, and after that in the holds of boats away (or not to be touched
// now), waits there, as a part of its own; the rest no longer exists (used,
// melded, sold) and is a shortfall, logged, whatever waits. The record
// keeps each quantity taken where it was taken (as negative quantities)
// and names a boat taken back.
Status takeBackNow(tdb::AppDatabase& db, Undone& undone, TakeBack& t) {
    auto boats = holdBoats();
    const bool held = boats.lock.owns_lock();
    auto& settings = tdb::maps::PlayerConfigurationMap();
    const auto away = [&](const std::string& boat) {
        return !held || std::find(boats.atSea.begin(), boats.atSea.end(), boat) != boats.atSea.end();
    };
    const auto take = [&](const std::string& place, const std::string& code, int64_t quantity) -> Result<int64_t> {
        auto taken = inv::Service().takeUpTo(place, code, quantity, db);
        if (!taken) return fail(taken.error());
        if (*taken > 0) undone.moved.push_back({code, place, -*taken});
        return *taken;
    };

    // The order's boat first, its hold going home: what waits aboard it is
    // then taken from home, up to what the hold held.
    std::string boatTaken;
    std::map<std::string, int64_t> heldAboard;
    if (!t.boat.empty() && held) {
        for (const auto& a : t.aboard) {
            if (a.boat != t.boat || heldAboard.contains(a.code)) continue;
            auto hold = heldOn(db, a.boat, a.code);
            if (!hold) return fail(hold.error());
            heldAboard[a.code] = *hold;
        }
        auto taken = takeBackFishingBoat(db, t.boat);
        if (!taken) return fail(taken.error());
        if (*taken == game::BoatTakeBack::Taken) {
            boatTaken = t.boat;
            undone.kept["shopOrderBoat"] = t.boat;
            if (auto s = settings.RemoveConfigurationWithDbConnection(inv::salesOrderBoatSetting(t.order), db); !s)
                return s;
            // Its hold is home now, and no boat of the player's any more.
            std::erase(boats.inPort, t.boat);
            std::erase(boats.atSea, t.boat);
        }
        if (*taken == game::BoatTakeBack::Taken || *taken == game::BoatTakeBack::Gone) t.boat.clear();
    }

    std::vector<Aboard> aboard;
    for (const auto& a : t.aboard) {
        if (a.boat == boatTaken) {
            const int64_t want = std::min(a.quantity, heldAboard[a.code]);
            auto taken = take(tdb::maps::InvLocationMap().GetDefaultLocation().Code, a.code, want);
            if (!taken) return fail(taken.error());
            heldAboard[a.code] -= *taken;
            if (*taken < a.quantity)
                logShortfall(undone, *taken, a.quantity, a.code, "the hold of boat " + a.boat + " holds no more");
            continue;
        }
        auto boat = locationRow(db, a.boat);
        if (!boat) return fail(boat.error());
        if (!*boat) {
            logShortfall(undone, 0, a.quantity, a.code, "boat " + a.boat + " that held them is gone");
            continue;
        }
        if (away(a.boat)) {
            aboard.push_back(a);
            continue;
        }
        auto taken = take(a.boat, a.code, a.quantity);
        if (!taken) return fail(taken.error());
        if (*taken < a.quantity)
            logShortfall(undone, *taken, a.quantity, a.code, "the hold of boat " + a.boat + " holds no more");
    }
    t.aboard = std::move(aboard);

    std::vector<Listed> listed;
    for (const auto& l : t.listed) {
        auto row = db.PublicListing.Where("SellTxHash", "=", l.listing).Limit(1).FirstOrDefault();
        if (!row) return fail(row.error());
        bool back = !*row;  // undone: its goods went back where they were listed from
        if (*row && (*row)->IsClosed != 0) {
            // A close that delivers goods to the player (a withdrawal) logs
            // the delivery under the listing's transaction; a buyer's taking
            // closes it to an address that is not the player's.
            auto delivered = db.TxLog.Where("Key", "=", l.listing).Count();
            if (!delivered) return fail(delivered.error());
            auto wallet = std::dynamic_pointer_cast<chainmote::PlayerWallet>(chainmote::CurrentWallet());
            const bool ownClose = (*row)->BuyersAddress.empty() || !wallet ||
                                  wallet->IsWatchedAddress((*row)->BuyersAddress);
            if (*delivered > 0) {
                back = true;
            } else if (!ownClose) {
                log::Info("The undone shop payment", undone.tx.TxHash, "takes back nothing of the", l.quantity,
                          l.code, "in listing", l.listing + ": a buyer took it");
                continue;
            }
        }
        if (!back) {
            listed.push_back(l);  // open, or withdrawn with its goods not yet delivered
            continue;
        }
        auto place = locationRow(db, l.location);
        if (!place) return fail(place.error());
        auto taken = *place ? take(l.location, l.code, l.quantity) : Result<int64_t>(0);
        if (!taken) return fail(taken.error());
        if (*taken < l.quantity)
            logShortfall(undone, *taken, l.quantity, l.code,
                         "no more are held where listing " + l.listing + " put them");
    }
    t.listed = std::move(listed);

    std::vector<std::string> places{tdb::maps::InvLocationMap().GetDefaultLocation().Code};
    for (const auto& l : tdb::maps::InvLocationMap().GetFixedLocations()) places.push_back(l.Code);
    if (held) places.insert(places.end(), boats.inPort.begin(), boats.inPort.end());
    // Holds that may still change before the goods can be found there.
    std::vector<std::string> awayBoats = boats.atSea;
    if (!held) awayBoats.insert(awayBoats.end(), boats.inPort.begin(), boats.inPort.end());
    for (const auto& o : t.owed) {
        int64_t left = o.quantity;
        // What waits is at most what sits there now, less what waits there
        // already.
        const auto waitAboard = [&](const std::string& boat) -> Status {
            auto hold = heldOn(db, boat, o.code);
            if (!hold) return fail(hold.error());
            int64_t free = *hold;
            for (const auto& a : t.aboard)
                if (a.boat == boat && a.code == o.code) free -= a.quantity;
            const int64_t part = std::min(left, free);
            if (part <= 0) return {};
            t.aboard.push_back({boat, o.code, part});
            left -= part;
            return {};
        };
        // Taken from a boat away (a redo gave them there): they wait for it first.
        const bool firstAway = std::find(awayBoats.begin(), awayBoats.end(), o.location) != awayBoats.end();
        if (firstAway)
            if (auto s = waitAboard(o.location); !s) return s;
        std::vector<std::string> order;
        if (!firstAway) order.push_back(o.location);
        for (const auto& p : places)
            if (std::find(order.begin(), order.end(), p) == order.end()) order.push_back(p);
        for (const auto& place : order) {
            if (left <= 0) break;
            // A boat sunk or taken back since holds nothing any more.
            if (!tdb::maps::InvLocationMap().GetLocationByCode(place)) continue;
            auto taken = take(place, o.code, left);
            if (!taken) return fail(taken.error());
            left -= *taken;
        }
        auto listings = ownOpenListings(db, o.code);
        if (!listings) return fail(listings.error());
        for (const auto& row : *listings) {
            if (left <= 0) break;
            int64_t free = row.Quantity;
            for (const auto& l : t.listed)
                if (l.listing == row.SellTxHash) free -= l.quantity;
            const int64_t part = std::min(left, free);
            if (part <= 0) continue;
            t.listed.push_back({row.SellTxHash, listingLocation(row.Location), o.code, part});
            left -= part;
        }
        for (const auto& boat : awayBoats) {
            if (left <= 0) break;
            if (auto s = waitAboard(boat); !s) return s;
        }
        if (left > 0) logShortfall(undone, o.quantity - left, o.quantity, o.code, "the rest is no longer held");
    }
    t.owed.clear();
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
// a redo, exactly what that redo gave back goes, with what still waited
// when it came.
Status takeBackDelivered(tdb::AppDatabase& db, Undone& undone, int32_t orderId,
                         const std::vector<DbSalesOrderItem>& lines) {
    auto delivery = inv::Service().salesOrderDelivery(lines);
    if (!delivery) return fail(delivery.error());
    TakeBack t{orderId, {}, {}, {}, {}};
    if (!undone.kept.contains("redoneBefore")) {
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
        // back is made anew. What still waited is the player's again: a
        // later undo takes it back with what the redo gave.
        if (redone.later.contains(kTakeBackLater)) {
            if (auto t = takeBackFromJson(redone.later[kTakeBackLater])) {
                for (const auto& o : t->owed) redone.redoMoved.push_back(o);
                for (const auto& a : t->aboard) redone.redoMoved.push_back({a.code, a.boat, a.quantity});
                for (const auto& l : t->listed) redone.redoMoved.push_back({l.code, l.location, l.quantity});
            }
        }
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
