// MarketList: the market screen, the overview of the player-to-player market
// at one location (the content of marketDataProvider). A header bar holds
// the title with the location's name, the city choice (while the player may
// look at the cities' markets) and nine tier chips T0 to T8; below it a
// list of two sections with sticky bars: "Free market", every asset by tier
// under sticky tier bars, and "Faucet", the assets with faucet entries or
// draft listings in one grid. A click on a tile loads the asset's entries
// and pushes the market detail onto the market page's own page stack.
//
// The player's choices (the market's city, the hidden tiers, the collapsed
// sections) live in the providers below for the life of the process, so
// they are as the player left them when the page is opened again.
//
// A new view (the poll's reload, the detail's back button) updates the
// screen in place: tiles keep their place and show the new counts, the
// scroll position stays, and a block is made again only when its assets
// change.
//
// Threads: the GUI thread only.
#pragma once

#include "base/result.h"
#include "global_state_container.h"
#include "models/backend/market_view_data.h"
#include "observable.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class QComboBox;

namespace tlk::frontend {
class LaterScreens;
}

namespace tlk::widgets::common_widgets {
class AutoSizeLabel;
class FilterChips;
class StickySectionList;
}  // namespace tlk::widgets::common_widgets

namespace tlk::widgets::moduls::market {

// The tiers that are hidden, and the sections (their keys) whose content is
// collapsed; the market's own, apart from the other screens' choices.
inline const frontend::Provider<frontend::Observable<std::vector<std::int64_t>>> tierVisibility{
    "tierVisibility", &frontend::makeDefault<frontend::Observable<std::vector<std::int64_t>>>};
inline const frontend::Provider<frontend::Observable<QStringList>> gridVisibility{
    "gridVisibility", &frontend::makeDefault<frontend::Observable<QStringList>>};

struct MarketCity {
    const char* code;
    const char* name;
};
inline constexpr std::array<MarketCity, 4> kMarketCities{
    {{"AL", "Alderon"}, {"CU", "Cudworth"}, {"FE", "Fengxiang"}, {"TI", "Tijuana"}}};

// The sections in their order; the key is also the market type a tile
// passes to the detail.
struct MarketSection {
    const char* key;
    const char* title;
};
inline constexpr const char* kFreeMarket = "OTHER";
inline constexpr const char* kFaucet = "FAUCET";
inline constexpr std::array<MarketSection, 2> kMarketSections{{{kFreeMarket, "Free market"}, {kFaucet, "Faucet"}}};

// The tiers that have a chip.
inline constexpr std::int64_t kChipTiers = 9;

class MarketList : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeaderHeight = 45;

    // `navigator` is the market page's page stack, where the detail opens.
    explicit MarketList(QObject* navigator,
                        frontend::GlobalStateContainer& container = frontend::globalStateContainer(),
                        QWidget* parent = nullptr);

    common_widgets::StickySectionList* sectionList() const { return list_; }

    // Loads the asset's entries and pushes the detail. An answer that
    // cannot be read is raised, and the overview stays.
    Status _openDetail(const QString& code, const QString& type, const QString& locationCode);
    // Pushes `route` onto the market page's stack (which takes it).
    void _pushNavigator(QWidget* route);

private:
    // What was last laid out for a block ("OTHER/<tier>" or "FAUCET"): its
    // assets, and the revision that makes the list build it again.
    struct Block {
        QStringList assets;
        quint64 revision = 0;
    };

    void refreshTitle();
    void refreshCityChoice();
    void refreshChips();
    void refreshSections();
    void updateTiles(const QString& path, bool faucet);
    // The tiles' counters are numbers only once the wallet has synced.
    void refreshCountsKnown();
    quint64 blockRevision(const QString& path, QStringList assets);
    QWidget* buildBlock(const models::backend::market_view_data::MarketView& view,
                        const std::vector<std::size_t>& shown, bool faucet);
    void chooseCity(int index);

    frontend::GlobalStateContainer& container_;
    QPointer<QObject> navigator_;
    common_widgets::AutoSizeLabel* title_;
    QComboBox* cityChoice_;
    common_widgets::FilterChips* chips_;
    common_widgets::StickySectionList* list_;
    // The view the sections were laid out from, and its items by code.
    std::shared_ptr<const models::backend::market_view_data::MarketView> view_;
    QHash<QString, const models::backend::market_view_data::MarketViewItem*> byCode_;
    QHash<QString, Block> blocks_;
    quint64 nextRevision_ = 0;
};

void registerMarketList(frontend::LaterScreens& screens);

}  // namespace tlk::widgets::moduls::market
