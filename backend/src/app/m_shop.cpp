// The shop exports: the catalogue (M21), buying the boat with ore (M22), and
// the one open order: opening it (M23), adding and removing items (M24, M25)
// and paying it (M26).
//
// The shop service guards its open order and pays an order once; a repeated
// M26 is refused by the service and fires no achievement.
#include "ach/achievement_service.h"
#include "app/envelope.h"
#include "app/game_export.h"
#include "log/log.h"
#include "shop/shop_service.h"
#include "tdb/maps/app_string_map.h"
#include "tdb/store.h"

#include <string>

using tlk::app::arg;
using tlk::app::envelopeExport;
using tlk::app::failure;
using tlk::app::startedText;
using tlk::tdb::maps::AsString;

namespace {

constexpr int64_t kErrNewOrder = 14;
constexpr int64_t kErrNewOrderJson = 15;
constexpr int64_t kErrAddItem = 16;
constexpr int64_t kErrAddItemJson = 17;
constexpr int64_t kErrRemoveItem = 18;
constexpr int64_t kErrShopConfirm = 19;

// Logs the message of key filled with the cause and answers it under id.
tlk::app::ApiReturnStruct logged(int64_t id, std::string_view key, const std::string& cause) {
    auto message = AsString(key, cause);
    tlk::log::Error(message);
    return failure(id, std::move(message));
}

// The open order as its document, or the encoder's failure under jsonId.
tlk::app::ApiReturnStruct orderAnswer(const tlk::Result<tlk::tdb::models::DbSalesOrder>& order, int64_t jsonId) {
    auto text = order->ToJson();
    if (!text) return logged(jsonId, "BackendJsonSerializationErr", text.error().message());
    return tlk::app::success(std::move(*text));
}

}  // namespace

TLK_EXPORT char* M21() {
    return startedText("M21", [] {
        return tlk::app::jsonText(tlk::shop::toJson(tlk::shop::Service().GetShopView()), tlk::json::Layout::Compact);
    });
}

TLK_EXPORT char* M22(const char* assetCode) {
    return startedText("M22", [c = arg(assetCode)] {
        auto s = tlk::shop::Service().BuyItemWithOre(c);
        return s ? std::string("OK") : s.error().message();
    });
}

TLK_EXPORT char* M23() {
    return envelopeExport("M23", kErrNewOrder, [] {
        auto order = tlk::shop::Service().OpenNewOrder(tlk::tdb::CurrentPlayer());
        if (!order) return logged(kErrNewOrder, "SNewShopOrder_1", order.error().message());
        return orderAnswer(order, kErrNewOrderJson);
    });
}

TLK_EXPORT char* M24(const char* assetCode, const char* quantity) {
    return envelopeExport("M24", kErrAddItem, [c = arg(assetCode), q = arg(quantity)] {
        auto n = tlk::app::parseInt64(q);
        if (!n) return tlk::app::parseIntFailure(q);
        auto order = tlk::shop::Service().AddOrderItem(c, *n);
        if (!order) return failure(kErrAddItem, order.error().message());
        return orderAnswer(order, kErrAddItemJson);
    });
}

TLK_EXPORT char* M25(const char* assetCode) {
    return envelopeExport("M25", kErrRemoveItem, [c = arg(assetCode)] {
        auto order = tlk::shop::Service().RemoveOrderItem(c);
        if (!order) return failure(kErrRemoveItem, order.error().message());
        return orderAnswer(order, kErrRemoveItem);
    });
}

TLK_EXPORT char* M26() {
    return envelopeExport("M26", kErrShopConfirm, [] {
        if (auto s = tlk::shop::Service().ConfirmOrder(); !s)
            return logged(kErrShopConfirm, "SConfirmOrder_1", s.error().message());
        // The order is paid whatever becomes of the achievement.
        (void)tlk::ach::Service().FireAchievementEvent("bought-something-in-the-shop");
        return tlk::app::success();
    });
}
