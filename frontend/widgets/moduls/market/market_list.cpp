/*
 * Builds the market page: a header with title, city choice and tier chips over a list of
 * collapsible tile sections. Clicks on chips and section headers write to shared providers, whose
 * change signals run the refresh methods, so the widgets follow the shared state and not the click
 * itself. refreshSections lays the sections out anew, but a block whose assets are unchanged keeps
 * its revision and only has its counts updated. A click on a tile loads the asset's entries first
 * and then pushes the detail page.
 */
#include "widgets/moduls/market/market_list.h"

#include "api/fetch_data_api.h"
#include "later_screens.h"
#include "models/providers/city_providers.h"
#include "models/providers/error_provider.h"
#include "models/providers/game_data_provider.h"
#include "models/providers/view_providers.h"
#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/filter_chips.h"
#include "widgets/common_widgets/screen_header.h"
#include "widgets/common_widgets/sticky_section_list.h"
#include "widgets/common_widgets/tile_grid.h"
#include "widgets/moduls/market/market_list_detail.h"
#include "widgets/moduls/market/market_list_item.h"
#include "widgets/pages/pages.h"

#include <QComboBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tlk::widgets::moduls::market {
namespace {

namespace cw = common_widgets;
namespace vp = models::providers::view_providers;
namespace cp = models::providers::city_providers;
namespace gp = models::providers::game_data_provider;
namespace ep = models::providers::error_provider;
using models::backend::market_view_data::MarketView;
using models::backend::market_view_data::MarketViewItem;

constexpr int kChipPoints = 10;

const cw::TileGridRules kTileRules{200, 2, 0, 10, 10};

QString fromStd(const std::optional<std::string>& text) {
    return text ? QString::fromStdString(*text) : QString();
}

// The list without `value` if it held it, else with `value` appended.
template <class List, class T>
List toggled(List list, const T& value) {
    // `list` is a copy, so the provider's value stays untouched until the caller sets the result.
    // Toggling 3 in {1, 3} gives {1}; toggling 2 gives {1, 3, 2}, so the order is that of the
    // clicks and not sorted.
    if (std::find(list.begin(), list.end(), value) != list.end())
        list.erase(std::remove(list.begin(), list.end(), value), list.end());
    else
        list.push_back(value);
    return list;
}

template <class List, class T>
bool holds(const List& list, const T& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// One faucet or lottery entry is enough, and missing counts read as 0. An asset that passes is
// shown in the faucet section in addition to its tier block.
bool inFaucet(const MarketViewItem& item) {
    return item.faucetCount.value_or(0) >= 1 || item.lotteryCount.value_or(0) >= 1;
}

}  // namespace

// The widgets are made before any provider is watched, since the refresh methods use them all. The
// connections report later changes only, so the refreshes at the end fill the page for the first
// time.
MarketList::MarketList(QObject* navigator, frontend::GlobalStateContainer& container, QWidget* parent)
    : QWidget(parent), container_(container), navigator_(navigator) {
    setObjectName("marketList");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    QHBoxLayout* row = nullptr;
    QWidget* header = cw::screenHeaderBar("marketHeader", kHeaderHeight, row);
    QFont titleFont = cw::dialogFont(20);
    titleFont.setWeight(QFont::DemiBold);
    // Nine chips and the city choice leave little room on a narrow window:
    // there the title gives way rather than widen the page.
    title_ = new cw::AutoSizeLabel(QString(), 20, 14, 1);
    title_->setObjectName("marketTitle");
    title_->setFont(titleFont);
    title_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QPalette titlePalette = title_->palette();
    titlePalette.setColor(QPalette::WindowText, cw::GamePanel::kDeepText);
    title_->setPalette(titlePalette);
    row->addWidget(title_, 1);

    cityChoice_ = cw::cityChoicePill("Select city");
    // The entries follow the order of kMarketCities, because chooseCity and refreshCityChoice use
    // the box's index as an index into that array.
    for (const MarketCity& city : kMarketCities) cityChoice_->addItem(city.name, QString(city.code));
    // `activated` fires on the user's choice and not on setCurrentIndex, so refreshCityChoice can
    // move the selection without starting another load.
    connect(cityChoice_, &QComboBox::activated, this, [this](int index) { chooseCity(index); });
    row->addWidget(cityChoice_);

    std::vector<cw::Chip> chips;
    for (std::int64_t tier = 0; tier < kChipTiers; ++tier)
        chips.push_back({QString::number(tier), "T" + QString::number(tier)});
    // A chip's key is its tier number as text, turned back into a number here. The provider holds
    // the hidden tiers, so switching a chip off adds its tier to the list.
    chips_ = new cw::FilterChips(std::move(chips), [this](const QString& key) {
        auto& hidden = container_.read(tierVisibility);
        hidden.set(toggled(hidden.value(), key.toLongLong()));
    });
    chips_->setObjectName("tierChips");
    for (std::int64_t tier = 0; tier < kChipTiers; ++tier)
        chips_->chip(QString::number(tier))->setFont(cw::dialogFont(kChipPoints));
    row->addWidget(chips_);
    column->addWidget(header);

    // An empty `subKey` means a section header, which collapses or expands the section. Otherwise
    // it is a tier's header, and its tier goes into the same hidden list that the chips write to,
    // which removes the whole block, title included.
    list_ = new cw::StickySectionList([this](const QString& key, const QString& subKey) {
        if (subKey.isEmpty()) {
            auto& collapsed = container_.read(gridVisibility);
            collapsed.set(toggled(collapsed.value(), key));
        } else {
            auto& hidden = container_.read(tierVisibility);
            hidden.set(toggled(hidden.value(), subKey.toLongLong()));
        }
    });
    cw::styleListScrollBar(list_->verticalScrollBar());
    // The tiles lie on the game's sea.
    list_->viewport()->setAutoFillBackground(false);
    list_->widget()->setAutoFillBackground(false);
    column->addWidget(list_, 1);
    // Holds the header at the top while the list is hidden.
    column->addStretch(0);

    auto watch = [this](const frontend::ObservableBase& value, auto refresh) {
        // With `this` as the context object, the connection ends when the list is destroyed, even
        // though the provider lives on.
        connect(&value, &frontend::ObservableBase::changed, this, refresh);
    };
    watch(container_.read(vp::marketDataProvider), [this] {
        refreshTitle();
        refreshCityChoice();
        refreshSections();
    });
    watch(container_.read(cp::cityProviderMarket), [this] { refreshCityChoice(); });
    watch(container_.read(gp::canSeeCitiesProvider), [this] { refreshCityChoice(); });
    watch(container_.read(tierVisibility), [this] {
        refreshChips();
        refreshSections();
    });
    watch(container_.read(gridVisibility), [this] { refreshSections(); });
    // Game data bears only on whether the counts are known, so the sections need no new layout.
    watch(container_.read(gp::gameDataProvider), [this] { refreshCountsKnown(); });
    refreshTitle();
    refreshCityChoice();
    refreshChips();
    refreshSections();
}

void MarketList::refreshTitle() {
    const auto& view = container_.read(vp::marketDataProvider).value();
    title_->setText("Market: " + (view ? fromStd(view->locationLabel) : QString()));
}

// Selects the city whose name equals the loaded view's label, and only while a city has been
// chosen; otherwise -1 clears the selection. The box therefore follows the loaded data: after a
// new choice it names the old city until the new view arrives.
void MarketList::refreshCityChoice() {
    cityChoice_->setVisible(container_.read(gp::canSeeCitiesProvider).value());
    const auto& view = container_.read(vp::marketDataProvider).value();
    const QString label = view ? fromStd(view->locationLabel) : QString();
    int shown = -1;
    if (container_.read(cp::cityProviderMarket).value())
        for (std::size_t i = 0; i < kMarketCities.size(); ++i)
            if (label == kMarketCities[i].name) shown = static_cast<int>(i);
    cityChoice_->setCurrentIndex(shown);
}

void MarketList::refreshChips() {
    const auto& hidden = container_.read(tierVisibility).value();
    QSet<QString> selected;
    // The provider lists what is hidden and the chips show what is visible, so the set is
    // inverted: with {1} hidden, every chip but "1" is selected.
    for (std::int64_t tier = 0; tier < kChipTiers; ++tier)
        if (!holds(hidden, tier)) selected.insert(QString::number(tier));
    chips_->setSelected(selected);
}

// Answers the block's current revision, or a new one when its assets differ from last time. A path
// seen for the first time has revision 0, which counts as changed. All blocks draw from one
// counter, so a block that was dropped and comes back gets a fresh number and not one its former
// content had.
quint64 MarketList::blockRevision(const QString& path, QStringList assets) {
    Block& block = blocks_[path];
    if (block.revision == 0 || block.assets != assets) {
        block.assets = std::move(assets);
        block.revision = ++nextRevision_;
    }
    return block.revision;
}

// Lays out the free market by tier, then the faucet section, and afterwards brings the tiles up to
// date. It runs after a change of market data, hidden tiers or collapsed sections, so it must stay
// cheap when the assets are the same.
void MarketList::refreshSections() {
    view_ = container_.read(vp::marketDataProvider).value();
    // The map points into the items of `view_`, so the two must be renewed together, with no
    // lookup in between. When two items share a code, the later one wins.
    byCode_.clear();
    // Gives the reference below something lasting to bind to when there is no view or it has no
    // items.
    static const std::vector<MarketViewItem> kNone;
    const std::vector<MarketViewItem>& items = view_ && view_->items ? *view_->items : kNone;
    for (const MarketViewItem& item : items) byCode_.insert(fromStd(item.assetCode), &item);
    const QString location = view_ ? fromStd(view_->locationCode) : QString();

    std::vector<std::int64_t> tiers;
    for (const MarketViewItem& item : items) tiers.push_back(item.assetTier.value_or(0));
    // std::unique drops only neighbouring duplicates, so the sort must come first: 3, 0, 3, 1
    // becomes 0, 1, 3. Items without a tier fall under 0.
    std::sort(tiers.begin(), tiers.end());
    tiers.erase(std::unique(tiers.begin(), tiers.end()), tiers.end());

    const auto& hiddenTiers = container_.read(tierVisibility).value();
    const QStringList& collapsed = container_.read(gridVisibility).value();
    QSet<QString> laidOut;
    // A block's content at the list's width, and its revision: the assets it
    // shows where, so that a block is made again only when they change.
    auto content = [&](const QString& path, std::vector<std::size_t> shown, bool faucet) {
        // The location is part of the comparison because each tile carries it: the same assets in
        // another city need new tiles. Counts are left out on purpose, as updateTiles sets them on
        // existing tiles. The line breaks keep the fields apart, so "ab" with "c" differs from "a"
        // with "bc".
        QStringList assets{location};
        for (std::size_t i : shown)
            assets << fromStd(items[i].assetCode) + '\n' + fromStd(items[i].assetLabel) + '\n' +
                          fromStd(items[i].assetImgUrl);
        laidOut.insert(path);
        const int count = static_cast<int>(shown.size());
        cw::StickyContent out;
        // Height and row tops need only the number of tiles, so they can be worked out before any
        // tile exists. Rounding up keeps a fractional height from cutting off the last row.
        out.height = [count](int width) {
            return static_cast<int>(std::ceil(cw::tileGridHeight(kTileRules, width, count)));
        };
        out.rows = [count](int width) { return cw::tileGridRowTops(kTileRules, width, count); };
        // The function keeps its own `view`, because `shown` holds indices that fit only that
        // view's items and `view_` may be replaced before it runs. `shown` is moved away here, so
        // the assets and the count must be taken earlier.
        out.build = [this, view = view_, shown = std::move(shown), faucet] { return buildBlock(*view, shown, faucet); };
        out.revision = blockRevision(path, std::move(assets));
        return out;
    };

    std::vector<cw::StickySection> sections;
    // The section appears whenever there are items, even if every tier is hidden; it then has a
    // header and no blocks.
    if (!items.empty()) {
        cw::StickySection section;
        section.key = kFreeMarket;
        section.title = kMarketSections[0].title;
        section.collapsed = collapsed.contains(section.key);
        for (const std::int64_t tier : tiers) {
            if (holds(hiddenTiers, tier)) continue;
            std::vector<std::size_t> shown;
            for (std::size_t i = 0; i < items.size(); ++i)
                if (items[i].assetTier.value_or(0) == tier) shown.push_back(i);
            cw::StickySubsection block;
            block.key = QString::number(tier);
            block.title = "Tier " + block.key;
            // The path joins section and tier key, so tier 3 is found under kFreeMarket + "/3",
            // both in `blocks_` and in the list.
            block.content = content(section.key + "/" + block.key, std::move(shown), false);
            section.subsections.push_back(std::move(block));
        }
        sections.push_back(std::move(section));
    }
    std::vector<std::size_t> faucetItems;
    // Hidden tiers are not consulted here: the chips affect the free market section alone.
    for (std::size_t i = 0; i < items.size(); ++i)
        if (inFaucet(items[i])) faucetItems.push_back(i);
    if (!faucetItems.empty()) {
        cw::StickySection section;
        section.key = kFaucet;
        section.title = kMarketSections[1].title;
        section.collapsed = collapsed.contains(section.key);
        section.content = content(section.key, std::move(faucetItems), true);
        sections.push_back(std::move(section));
    }
    list_->setVisible(!sections.empty());
    list_->setSections(std::move(sections));

    // Must follow setSections, as the tiles are looked up in the new layout. Blocks still laid out
    // get current counts, since kept tiles hold the old ones; the others are forgotten and start
    // again with a new revision if they return.
    for (auto it = blocks_.begin(); it != blocks_.end();) {
        if (laidOut.contains(it.key())) {
            updateTiles(it.key(), it.key() == kFaucet);
            ++it;
        } else {
            it = blocks_.erase(it);
        }
    }
    // Tiles built just now have not yet been told whether the counts are known.
    refreshCountsKnown();
}

// Tells each existing tile whether its counts can be relied on, which they cannot while the wallet
// is syncing. A block without a built grid gives null in the cast and is skipped.
void MarketList::refreshCountsKnown() {
    const bool known = !gp::walletSyncing(container_.read(gp::gameDataProvider).value().get());
    for (auto it = blocks_.cbegin(); it != blocks_.cend(); ++it)
        if (auto* grid = qobject_cast<cw::TileGrid*>(list_->content(it.key())))
            for (QWidget* widget : grid->tiles())
                if (auto* tile = qobject_cast<MarketListItem*>(widget)) tile->setCountsKnown(known);
}

// Writes the current counts into the tiles already built for `path`. The pairs match those in
// buildBlock, lottery and faucet counts for the faucet section, sell and buy counts otherwise, and
// the two methods must change together. A tile whose code is no longer in the map keeps its
// counts.
void MarketList::updateTiles(const QString& path, bool faucet) {
    auto* grid = qobject_cast<cw::TileGrid*>(list_->content(path));
    if (!grid) return;
    for (QWidget* widget : grid->tiles()) {
        auto* tile = qobject_cast<MarketListItem*>(widget);
        const MarketViewItem* item = tile ? byCode_.value(tile->code()) : nullptr;
        if (!item) continue;
        if (faucet)
            tile->setCounts(item->lotteryCount.value_or(0), item->faucetCount.value_or(0), item->isNew.value_or(false));
        else
            tile->setCounts(item->tokenSellCount.value_or(0), item->tokenBuyCount.value_or(0),
                            item->isNew.value_or(false));
    }
}

QWidget* MarketList::buildBlock(const MarketView& view, const std::vector<std::size_t>& shown, bool faucet) {
    const QString location = fromStd(view.locationCode);
    // The guarded pointer turns null when the list is destroyed, so a late click does nothing. The
    // status can be dropped because _openDetail has already raised any error.
    QPointer<MarketList> self(this);
    auto open = [self](const QString& code, const QString& type, const QString& locationCode) {
        if (self) (void)self->_openDetail(code, type, locationCode);
    };
    std::vector<QWidget*> tiles;
    tiles.reserve(shown.size());
    for (std::size_t i : shown) {
        // `view.items` is read unchecked: blocks are laid out only for a view that has items, and
        // `shown` was made from the same view.
        const MarketViewItem& item = (*view.items)[i];
        MarketListItem::Options options;
        options.locationCode = location;
        options.isNew = item.isNew.value_or(false);
        if (faucet) {
            options.listingCount = item.lotteryCount.value_or(0);
            options.biddingCount = item.faucetCount.value_or(0);
            options.onlySellOrBuy = true;
            options.showCounters = false;
        } else {
            options.listingCount = item.tokenSellCount.value_or(0);
            options.biddingCount = item.tokenBuyCount.value_or(0);
        }
        const QString code = fromStd(item.assetCode);
        auto* tile = new MarketListItem(code, faucet ? kFaucet : kFreeMarket, open, fromStd(item.assetImgUrl),
                                        fromStd(item.assetLabel), std::move(options));
        tile->setObjectName("tile:" + code);
        tiles.push_back(tile);
    }
    auto* grid = new cw::TileGrid(kTileRules);
    grid->setTiles(std::move(tiles));
    return grid;
}

// Loads the asset's entries before opening anything; a failure is raised as an error and no page
// appears.
Status MarketList::_openDetail(const QString& code, const QString& type, const QString& locationCode) {
    Status loaded = api::FetchDataApi(container_).getMarketItems(code, locationCode);
    if (!loaded) {
        container_.read(ep::errorProvider).raiseErrorWithParams(QString::fromStdString(loaded.error().message()));
        return loaded;
    }
    // Looked up only after the load, since a pointer taken earlier would dangle if the sections
    // were refreshed meanwhile. If the asset has gone, the page opens with an empty picture and
    // label.
    const MarketViewItem* item = byCode_.value(code);
    _pushNavigator(new MarketListDetail(code, locationCode, type, item ? fromStd(item->assetImgUrl) : QString(),
                                        item ? fromStd(item->assetLabel) : QString()));
    return {};
}

// Takes over `route`: it goes to the page stack or is deleted here, as a widget without a parent
// would otherwise leak. A navigator that is null or of another type takes the second path.
void MarketList::_pushNavigator(QWidget* route) {
    if (auto* stack = dynamic_cast<pages::PageStack*>(navigator_.data())) {
        stack->push(route);
        return;
    }
    qWarning().noquote() << "TideLurker: the market screen has no page stack to open" << route->objectName();
    delete route;
}

void MarketList::chooseCity(int index) {
    // Rejects -1, the box's index for no selection, before it is used on the array.
    if (index < 0 || index >= static_cast<int>(kMarketCities.size())) return;
    const QString code = kMarketCities[static_cast<std::size_t>(index)].code;
    // The choice is stored before the loads, so it stands even if they fail. The inventory load
    // runs whatever the result of the market load.
    container_.read(cp::cityProviderMarket).set(code);
    api::FetchDataApi fetch(container_);
    api::logLoadFailure("getMarketData", fetch.getMarketData(code));
    api::logLoadFailure("getInventoryData", fetch.getInventoryData(code));
}

void registerMarketList(frontend::LaterScreens& screens) {
    screens.registerWidget(frontend::LaterScreens::kMarketList, [](const QVariantList& args) {
        // The first argument, if given, carries the navigator. A list made without one still shows
        // the market but cannot open detail pages.
        return new MarketList(args.isEmpty() ? nullptr : args.front().value<QObject*>());
    });
}

}  // namespace tlk::widgets::moduls::market
