// The market exports: what may be done with an inventory item (M30), the
// market views (M43-M47), preparing a sale listing (M48), the withdrawal of an
// own listing (M49) or the taking of another player's (M52), a bid (M50), the
// withdrawal of an own bid (M51) and the filling of another player's bid
// (M53), and confirming the order prepared last (M54).
//
// The market service holds the pending order and guards it; a confirmation
// empties it, so a repeated M54 is refused by the service and fires nothing.
#include "ach/achievement_service.h"
#include "app/envelope.h"
#include "app/game_export.h"
#include "app/market_records.h"
#include "inv/inventory_service.h"
#include "log/log.h"
#include "market/market_records.h"
#include "market/market_service.h"
#include "market/token_accept.h"
#include "market/token_buy.h"
#include "market/token_buy_accept.h"
#include "market/token_sell.h"
#include "tdb/maps/app_string_map.h"
#include "tdb/maps/inventory_map.h"

#include <optional>
#include <string>

using tlk::app::arg;
using tlk::app::envelopeExport;
using tlk::app::failure;
using tlk::app::startedText;

namespace {

constexpr int64_t kErrPrepare = 22;  // listings, offers and their withdrawals
constexpr int64_t kErrAccept = 23;   // takings of listings and fills of bids
constexpr int64_t kErrConfirm = 24;

std::string flat(const nlohmann::ordered_json& document) {
    return tlk::app::jsonText(document, tlk::json::Layout::Flat);
}

// A view in the flat layout, or absent for none.
template <class View>
std::string viewOr(const std::optional<View>& view, const char* none) {
    return view ? flat(tlk::market::toJson(*view)) : std::string(none);
}

// Logs the service's error and answers the message of key filled with it.
tlk::app::ApiReturnStruct serviceFailure(int64_t id, std::string_view key, const tlk::Error& error) {
    tlk::log::Error(error.message());
    return failure(id, tlk::tdb::maps::AsString(key, error.message()));
}

}  // namespace

TLK_EXPORT char* M30(const char* location, const char* assetCode) {
    // The view has no error text: anything but the options is "null".
    return tlk::app::runExport(
        "M30",
        [l = arg(location), c = arg(assetCode)]() -> std::string {
            if (!tlk::app::startupCompleted()) return "null";
            const auto code = l.empty() ? tlk::tdb::maps::InvLocationMap().GetDefaultLocation().Code : l;
            auto options = tlk::inv::Service().GetInvItemOptions(code, c);
            return options ? flat(tlk::inv::toJson(*options)) : "null";
        },
        [](const std::string& error) {
            tlk::log::Error(error);
            return std::string("null");
        });
}

TLK_EXPORT char* M43(const char* location) {
    // An empty code is the service's own starting lake.
    return startedText("M43", [l = arg(location)] { return viewOr(tlk::market::Service().GetMarketView(l), "null"); });
}

TLK_EXPORT char* M44(const char* location, const char* assetCode) {
    return startedText("M44", [l = arg(location), c = arg(assetCode)] {
        return viewOr(tlk::market::Service().GetMarketItemsView(l, c), "null");
    });
}

TLK_EXPORT char* M45() {
    return startedText("M45", [] { return viewOr(tlk::market::Service().GetGoldLotteryItemsView(), ""); });
}

TLK_EXPORT char* M46() {
    return startedText("M46", [] { return viewOr(tlk::market::Service().GetSilverLotteryItemsView(), ""); });
}

TLK_EXPORT char* M47() {
    return startedText("M47", [] { return viewOr(tlk::market::Service().GetStockItemsView(), ""); });
}

TLK_EXPORT char* M48(const char* location, const char* assetCode, const char* quantity, const char* price) {
    return envelopeExport("M48", kErrPrepare, [l = arg(location), c = arg(assetCode), q = arg(quantity),
                                               p = arg(price)] {
        // The quantity is parsed first, so it is the one reported when both fail.
        auto n = tlk::app::parseInt64(q);
        if (!n) return tlk::app::parseIntFailure(q);
        auto asking = tlk::app::parseInt64(p);
        if (!asking) return tlk::app::parseIntFailure(p);
        auto order = tlk::market::Service().MakeTokenSellFromAssetCode(l, c, *n, *asking);
        if (!order) return serviceFailure(kErrPrepare, "MSubmitTokenSale_1", order.error());
        const auto* listing = dynamic_cast<const tlk::market::TokenSellTx*>(order->get());
        if (!listing) return serviceFailure(kErrPrepare, "MSubmitTokenSale_1", tlk::Error(": not a sale listing"));
        return tlk::app::success(tlk::app::FromTokenSellToJson(*listing));
    });
}

TLK_EXPORT char* M49(const char* listingId) {
    return envelopeExport("M49", kErrPrepare, [id = arg(listingId)] {
        // "-7" names row 7; a value past 32 bits is refused, never wrapped.
        auto row = tlk::app::parseRowId(id);
        if (!row) return tlk::app::parseIntFailure(id);
        auto order = tlk::market::Service().CancelTokenSellById(*row);
        if (!order) return serviceFailure(kErrPrepare, "MSubmitTokenSaleCancel_1", order.error());
        const auto* prepared = dynamic_cast<const tlk::market::RecordOrder*>(order->get());
        const auto* withdrawal =
            prepared ? dynamic_cast<const tlk::market::TokenSellCancelTransaction*>(&prepared->record()) : nullptr;
        if (!withdrawal)
            return serviceFailure(kErrPrepare, "MSubmitTokenSaleCancel_1", tlk::Error(": not a listing withdrawal"));
        return tlk::app::success(tlk::app::FromTokenSellCancelToJson(*withdrawal));
    });
}

TLK_EXPORT char* M50(const char* location, const char* assetCode, const char* quantity, const char* price) {
    return envelopeExport("M50", kErrPrepare, [l = arg(location), c = arg(assetCode), q = arg(quantity),
                                               p = arg(price)] {
        // The quantity is parsed first, so it is the one reported when both fail.
        auto n = tlk::app::parseInt64(q);
        if (!n) return tlk::app::parseIntFailure(q);
        auto offer = tlk::app::parseInt64(p);
        if (!offer) return tlk::app::parseIntFailure(p);
        auto order = tlk::market::Service().MakeTokenBuyFromAssetCode(l, c, *n, *offer);
        if (!order) return serviceFailure(kErrPrepare, "MSubmitTokenBuy_1", order.error());
        const auto* bid = dynamic_cast<const tlk::market::TokenBuyTx*>(order->get());
        if (!bid) return serviceFailure(kErrPrepare, "MSubmitTokenBuy_1", tlk::Error(": not a bid"));
        return tlk::app::success(tlk::app::FromTokenBuyToJson(*bid));
    });
}

TLK_EXPORT char* M51(const char* biddingId) {
    return envelopeExport("M51", kErrPrepare, [t = arg(biddingId)] {
        auto id = tlk::app::parseRowId(t);
        if (!id) return tlk::app::parseIntFailure(t);
        auto order = tlk::market::Service().CancelTokenBuyById(*id);
        if (!order) return serviceFailure(kErrPrepare, "MSubmitTokenBuyCancel_1", order.error());
        const auto* withdrawal = dynamic_cast<const tlk::market::RecordOrder*>(order->get());
        const auto* record = withdrawal ? dynamic_cast<const tlk::market::TokenBuyCancelTransaction*>(&withdrawal->record())
                                        : nullptr;
        if (!record)
            return serviceFailure(kErrPrepare, "MSubmitTokenBuyCancel_1", tlk::Error(": not a bid withdrawal"));
        return tlk::app::success(tlk::app::FromTokenBuyCancelToJson(*record));
    });
}

TLK_EXPORT char* M52(const char* listingId) {
    return envelopeExport("M52", kErrAccept, [id = arg(listingId)] {
        auto row = tlk::app::parseRowId(id);
        if (!row) return tlk::app::parseIntFailure(id);
        auto order = tlk::market::Service().MakeTokenSellAcceptTxById(*row);
        if (!order) return serviceFailure(kErrAccept, "MSubmitTokenSellAccept_1", order.error());
        const auto* taking = dynamic_cast<const tlk::market::TokenSaleAcceptTx*>(order->get());
        if (!taking) return serviceFailure(kErrAccept, "MSubmitTokenSellAccept_1", tlk::Error(": not a taking"));
        return tlk::app::success(tlk::app::FromTokenSellAcceptToJson(*taking));
    });
}

TLK_EXPORT char* M53(const char* biddingId) {
    return envelopeExport("M53", kErrAccept, [t = arg(biddingId)] {
        auto id = tlk::app::parseRowId(t);
        if (!id) return tlk::app::parseIntFailure(t);
        auto order = tlk::market::Service().MakeTokenBuyAcceptTxById(*id);
        if (!order) return serviceFailure(kErrAccept, "MSubmitTokenBuyAccept_1", order.error());
        const auto* fill = dynamic_cast<const tlk::market::TokenBuyAcceptTx*>(order->get());
        if (!fill) return serviceFailure(kErrAccept, "MSubmitTokenBuyAccept_1", tlk::Error(": not a fill"));
        return tlk::app::success(tlk::app::FromTokenBuyAcceptToJson(*fill));
    });
}

TLK_EXPORT char* M54() {
    return envelopeExport("M54", kErrConfirm, [] {
        auto& market = tlk::market::Service();
        // A confirmed order leaves its slot, so what is confirmed is read first.
        const bool listing = market.IsListing();
        const bool taking = market.IsBid();
        if (auto s = market.Confirm(); !s) return serviceFailure(kErrConfirm, "MConfirm_1", s.error());
        if (listing) (void)tlk::ach::Service().FireAchievementEvent("listed-an-item-on-the-market-for-sale");
        if (taking) (void)tlk::ach::Service().FireAchievementEvent("made-a-bid-on-market-listing");
        return tlk::app::success();
    });
}
