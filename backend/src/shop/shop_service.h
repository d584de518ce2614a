// The shop's process-wide service: what the shop exports ask of the shop. It
// shows the catalogue, holds the player's one open order (a cart), pays it
// with one payment that carries the "TLKS" record and delivers it to the home
// location, and sells the fishing boat once for ore.
//
// An order is paid once: ConfirmOrder takes the open order out of its slot
// under the service's mutex and pays it outside, so the cart calls meanwhile
// answer "no open order, call openNewOrder first" and a repeat confirmation
// pays nothing. The order goes back into its slot only when its payment
// failed before it could reach a peer, and only when no new order was opened
// since. No database transaction is open while the payment is sent.
//
// Every order answered carries TxFee: the network fee its payment would pay
// on top of AmountToPay if it were confirmed now, null while the wallet syncs.
//
// Service() creates the process's own on first use; tests install theirs
// with setService. Every member may be called from any thread.
#pragma once

#include "base/clock.h"
#include "base/result.h"
#include "shop/shop_view.h"
#include "tdb/models/market_records.h"
#include "tdb/models/wallet_records.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tlk::chainmote {
class PlayerWallet;
}

namespace tlk::shop {

// One requested line: an item code and the units it delivers.
struct OrderItemRequest {
    std::string Code;
    int64_t Quantity = 0;
};

class ShopService {
public:
    virtual ~ShopService() = default;

    virtual ShopItemView GetShopView() = 0;
    virtual Result<tdb::models::DbShopCatalog> GetShopCatalogItem(const std::string& code) = 0;

    // Replaces the open order by a new empty one for the player and answers it.
    virtual Result<tdb::models::DbSalesOrder> OpenNewOrder(const std::optional<tdb::models::DbPlayer>& player) = 0;
    // Adds one purchase unit (quantity 1) of a catalogue item; answers the order.
    virtual Result<tdb::models::DbSalesOrder> AddOrderItem(const std::string& code, int64_t quantity) = 0;
    // Adds lines of one purchase unit each (a quantity equal to the item's
    // buy quantity); lines added before a refusal stay. Answers the order.
    virtual Result<tdb::models::DbSalesOrder> AddOrderItems(const std::vector<OrderItemRequest>& items) = 0;
    // Drops every line of the code; answers the order.
    virtual Result<tdb::models::DbSalesOrder> RemoveOrderItem(const std::string& code) = 0;
    // Pays and delivers the open order.
    virtual Status ConfirmOrder() = 0;
    // Buys the fishing boat with the ore of its catalogue row, once per player.
    virtual Status BuyItemWithOre(const std::string& code) = 0;
};

// The service itself, over the table caches, the current wallet and the
// inventory service; the clock dates orders.
// Registers, once per process, what undoing one of the player's own
// transactions means for the shop (a payment's order goes with it).
void registerOwnTxUndo();

class shopService final : public ShopService {
public:
    explicit shopService(std::shared_ptr<const Clock> clock = systemClock()) : clock_(std::move(clock)) {
        registerOwnTxUndo();
    }

    ShopItemView GetShopView() override { return shop::GetShopView(); }
    Result<tdb::models::DbShopCatalog> GetShopCatalogItem(const std::string& code) override {
        return shop::GetShopCatalogItem(code);
    }
    Result<tdb::models::DbSalesOrder> OpenNewOrder(const std::optional<tdb::models::DbPlayer>& player) override;
    Result<tdb::models::DbSalesOrder> AddOrderItem(const std::string& code, int64_t quantity) override;
    Result<tdb::models::DbSalesOrder> AddOrderItems(const std::vector<OrderItemRequest>& items) override;
    Result<tdb::models::DbSalesOrder> RemoveOrderItem(const std::string& code) override;
    Status ConfirmOrder() override;
    Status BuyItemWithOre(const std::string& code) override;

private:
    // How a payment ended, and whether its order goes back to the cart
    // because nothing of it can have reached a peer.
    struct Paid {
        Status status;
        bool keepOpen = false;
    };
    Paid pay(tdb::models::DbSalesOrder& order, chainmote::PlayerWallet& wallet);
    Result<tdb::models::DbSalesOrder> addItems(const std::vector<OrderItemRequest>& items);
    // Fails (changing nothing but the status) when a sum does not fit.
    Status recomputeTotals(tdb::models::DbSalesOrder& order) const;

    std::shared_ptr<const Clock> clock_;
    std::mutex mu_;  // guards open_ and generation_
    std::optional<tdb::models::DbSalesOrder> open_;
    uint64_t generation_ = 0;  // counts opened orders, so a failed payment never displaces a newer one
};

// The process's shop service, created on first use.
ShopService& Service();
// Installs a replacement (tests); null restores the process's own.
void setService(std::shared_ptr<ShopService> service);

}  // namespace tlk::shop
