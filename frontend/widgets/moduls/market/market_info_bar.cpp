/*
 * Keeps the list of pinned market rows and makes the bar that shows them, giving the bar that list
 * and a function that builds one card per pinned row.
 */
#include "widgets/moduls/market/market_info_bar.h"

#include "later_screens.h"
#include "widgets/moduls/info_bar.h"

namespace tlk::widgets::moduls::market {

void InfoMarketItemsNotifier::addItemCode(std::int64_t id, bool type, const MarketInfoBarItem& item) {
    // The id alone does not identify a row: a listing and a bid may share one, so id and type must
    // both match, here and when unpinning.
    pin(InfoMarketItem{id, type, item}, [&](const InfoMarketItem& e) { return e.code == id && e.type == type; });
}

void InfoMarketItemsNotifier::removeItemCode(std::int64_t id, bool type) {
    unpin([&](const InfoMarketItem& e) { return e.code == id && e.type == type; });
}

QWidget* makeMarketInfoBar(frontend::GlobalStateContainer& container) {
    auto* bar = new InfoBar(container, "MarketInfoBar", "market_info_bar", true);
    auto& list = container.read(infoMarketItemsProvider);
    // The function keeps references to the container and the list, so both must outlive the bar.
    bar->start({&list}, [&container, &list] {
        QList<QWidget*> cards;
        for (const auto& element : list.value()) cards.append(buildMarketCard(element.item, container));
        return cards;
    });
    return bar;
}

void registerMarketInfoBar(frontend::LaterScreens& screens) {
    screens.registerWidget(frontend::LaterScreens::kMarketInfoBar,
                           [](const QVariantList&) { return makeMarketInfoBar(frontend::globalStateContainer()); });
}

}  // namespace tlk::widgets::moduls::market
