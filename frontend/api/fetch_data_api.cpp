/*
 * Moves backend views into the store: a loader asks the facade for a view's text, decodes it and
 * hands the record to the notifier read from the container. An error from the facade or the
 * decoder returns before the notifier is changed, and comes back as the loader's Status. Some
 * answers mean that there is nothing to show; these set the notifier to null and count as success.
 * loadAll runs the start-up loaders one after another and turns their errors into log lines.
 */
#include "api/fetch_data_api.h"

#include "helper/answer.h"
#include "models/providers/error_provider.h"
#include "models/providers/view_providers.h"

#include <QDebug>

#include <memory>

namespace tlk::api {

namespace providers = models::providers::view_providers;

namespace {

// Decodes an answer, or passes the facade's error on.
template <class Decode>
auto decodeAnswer(const Result<QString>& answer, Decode decode) -> decltype(decode(std::string_view())) {
    // The return type is the decoder's own result type, so a facade error and a decoding error
    // reach the loader in the same form.
    if (!answer) return fail(answer.error());
    // The decoder reads a view of a temporary string that dies when this statement ends, so a
    // decoded record must own its text and keep no view into it.
    return decode(answer->toStdString());
}

// Takes temporaries and moved values only: for a named variable R would deduce to a reference
// type, which make_shared does not accept. That keeps a large record from being copied unnoticed.
template <class R>
std::shared_ptr<R> shared(R&& record) {
    return std::make_shared<R>(std::move(record));
}

// The stock and lottery views: "" means there is none.
Status loadShopMarketItems(const Result<QString>& answer, providers::ShopMarketItemsNotifier& notifier) {
    // Tested before decoding, since an empty text is not valid JSON and would otherwise come back
    // as a failure. A facade error skips this branch, and decodeAnswer passes it on.
    if (answer && answer->isEmpty()) {
        notifier.setNull();
        return {};
    }
    auto view = decodeAnswer(answer, models::backend::shop_market_items::shopMarketItemsFromJson);
    if (!view) return fail(view.error());
    notifier.fillMarketData(shared(std::move(*view)));
    return {};
}

}  // namespace

// A successful status logs nothing, so a loader's result can be passed in unchecked.
void logLoadFailure(const char* loader, const Status& status) {
    if (!status)
        qWarning().noquote() << "TideLurker:" << loader
                             << "failed:" << QString::fromStdString(status.error().message());
}

Status FetchDataApi::getInventoryData(const QString& location) {
    auto view = decodeAnswer(backend_.inventory().gGetInventoryView(location),
                             models::backend::inventory_content_data::inventoryContentFromJson);
    if (!view) return fail(view.error());
    // The record is moved out of the result into shared ownership, so view must not be read after
    // this line.
    container_.read(providers::inventoryDataProvider).fillInventory(shared(std::move(*view)));
    return {};
}

Status FetchDataApi::getMeldData() {
    auto melds =
        decodeAnswer(backend_.inventory().iGetMeldView(), models::backend::meld_content_data::meldContentFromJson);
    if (!melds) return fail(melds.error());
    // The decoded melds are moved in directly, without the shared pointer that the inventory,
    // market, shop and wallet views get; achievements and auto-release settings go the same way.
    container_.read(providers::meldDataProvider).fillMelds(std::move(*melds));
    return {};
}

Status FetchDataApi::getMarketData(const QString& location) {
    auto view =
        decodeAnswer(backend_.market().mGetMarketView(location), models::backend::market_view_data::marketViewFromJson);
    if (!view) return fail(view.error());
    container_.read(providers::marketDataProvider).fillMarketData(shared(std::move(*view)));
    return {};
}

Status FetchDataApi::getShopData() {
    auto view = decodeAnswer(backend_.shop().sGetShopView(), models::backend::shop_content_data::shopContentFromJson);
    if (!view) return fail(view.error());
    container_.read(providers::shopDataProvider).fillShop(shared(std::move(*view)));
    return {};
}

Status FetchDataApi::getAchievementData() {
    auto list = decodeAnswer(backend_.game().gGetPlayerAchivementView(),
                             models::backend::achievement_data::achievementDataFromJson);
    if (!list) return fail(list.error());
    container_.read(providers::achievementDataProvider).fillAchievement(std::move(*list));
    return {};
}

Status FetchDataApi::getWalletData() {
    auto view = decodeAnswer(backend_.wallet().wGetWalletView(), models::backend::wallet_data::walletDataFromJson);
    if (!view) return fail(view.error());
    container_.read(providers::walletDataProvider).fillWalletData(shared(std::move(*view)));
    return {};
}

Status FetchDataApi::getStockItems() {
    // An empty answer clears the provider and still reports success, so a good Status does not
    // mean that there are items.
    return loadShopMarketItems(backend_.market().mGetStockItemsView(), container_.read(providers::stockItemsProvider));
}

Status FetchDataApi::getSilverLotteryItems() {
    return loadShopMarketItems(backend_.market().mGetSilverLotteryItemsView(),
                               container_.read(providers::silverLotteryProvider));
}

Status FetchDataApi::getGoldLotteryItems() {
    return loadShopMarketItems(backend_.market().mGetGoldLotteryItemsView(),
                               container_.read(providers::goldLotteryProvider));
}

Status FetchDataApi::getAutoReleaseData() {
    auto list = decodeAnswer(backend_.inventory().getAutoReleaseSettings(),
                             models::backend::autorelease_data::autoReleaseDataFromJson);
    if (!list) return fail(list.error());
    container_.read(providers::autoreleaseDataProvider).fillData(std::move(*list));
    return {};
}

Status FetchDataApi::getMarketItems(const QString& assetCode, const QString& location) {
    // The facade takes the location first, the reverse of this method's own order. Both are
    // QStrings, so swapping them would compile without a warning.
    auto answer = backend_.market().mGetMarketItemsView(location, assetCode);
    auto& notifier = container_.read(providers::marketItemsProvider);
    // Here the literal text null marks the absence of entries, unlike the empty text of the stock
    // and lottery views. It has to be caught before decoding, which expects a list.
    if (answer && *answer == QLatin1String("null")) {
        notifier.setNull();
        return {};
    }
    // The screen that opens the entries raises a failure: an answer that
    // is no list is itself the text to show.
    auto list = helper::bareRecord(answer, &models::backend::market_items::marketItemsFromJson);
    if (!list) return fail(list.error());
    notifier.fillMarketData(shared(std::move(*list)));
    return {};
}

// Stock, lotteries, auto-release settings and market items are not loaded here and wait for calls
// to their own loaders.
void FetchDataApi::loadAll() {
    logLoadFailure("getInventoryData", getInventoryData());
    logLoadFailure("getMeldData", getMeldData());
    logLoadFailure("getMarketData", getMarketData());
    logLoadFailure("getShopData", getShopData());
    logLoadFailure("getAchievementData", getAchievementData());
    logLoadFailure("getWalletData", getWalletData());
    // Set last: the loaders are synchronous, so whoever reacts to the flag finds all six attempts
    // finished.
    container_.read(models::providers::error_provider::allDataLoadedProvider).set(true);
}

}  // namespace tlk::api
