// The player's open shop order, as the order exports answer it.
#pragma once

#include "models/json_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tlk::models::backend::shop_cart_data {

using models::field;

// One order line.
struct Item {
    std::optional<std::int64_t> id;
    std::optional<std::int64_t> salesOrderId;
    std::optional<std::int64_t> shopCatalogId;
    std::optional<std::int64_t> quantity;
    std::optional<std::int64_t> price;
    std::optional<std::string> code;

    static constexpr auto fields() {
        return std::tuple{field("id", &Item::id),           field("salesOrderId", &Item::salesOrderId),
                          field("shopCatalogId", &Item::shopCatalogId), field("quantity", &Item::quantity),
                          field("price", &Item::price),     field("code", &Item::code)};
    }
    TLK_RECORD_JSON(Item)
};

// The backend's order document names the player "playerId"; this record reads
// "PlayerID", the key the shop screens were written against, so the player
// number stays empty.
struct ShopCart {
    std::optional<std::int64_t> id;
    std::optional<std::int64_t> orderDate;
    std::optional<std::int64_t> txID;
    std::optional<std::int64_t> playerID;
    std::optional<std::int64_t> total;
    std::optional<std::int64_t> commission;
    std::optional<std::int64_t> status;  // 1 new, 2 paid, 3 failed, 4 confirmed
    std::optional<std::string> statusName;
    std::optional<std::int64_t> statusDate;
    std::optional<std::int64_t> networkFee;
    std::optional<std::int64_t> amountToPay;  // what the shop receives
    // The network fee the payment pays on top of amountToPay; null while the
    // backend cannot tell.
    std::optional<std::int64_t> txFee;
    std::optional<std::vector<Item>> items;

    static constexpr auto fields() {
        using S = ShopCart;
        return std::tuple{field("id", &S::id),
                          field("orderDate", &S::orderDate),
                          field("TxID", &S::txID),
                          field("PlayerID", &S::playerID),
                          field("Total", &S::total),
                          field("commission", &S::commission),
                          field("status", &S::status),
                          field("StatusName", &S::statusName),
                          field("statusDate", &S::statusDate),
                          field("NetworkFee", &S::networkFee),
                          field("AmountToPay", &S::amountToPay),
                          field("TxFee", &S::txFee),
                          field("Items", &S::items)};
    }
    TLK_RECORD_JSON(ShopCart)
};

// The "Content" text of the order envelopes.
Result<ShopCart> shopCartFromJson(std::string_view text);

}  // namespace tlk::models::backend::shop_cart_data
