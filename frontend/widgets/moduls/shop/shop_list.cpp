/*
 * Shows the shop screen: collapsible sections of item cards, listing tiles and a totals row, drawn
 * from the shop view, the open cart and the player's filters. A change to a watched value runs
 * refresh(), which describes the sections anew and numbers their contents so that a changed one
 * can be told from an unchanged one. Clicks come back into ShopList: monetary items go in or out
 * of the backend's cart, ore items are bought after a question, and tiles open pages or a dialog.
 * Checkout confirms the order, pays it and puts the backend's next cart in place.
 */
#include "widgets/moduls/shop/shop_list.h"

#include "api/backend.h"
#include "api/fetch_data_api.h"
#include "helper/answer.h"
#include "helper/compute_helper.h"
#include "helper/currency_helper.h"
#include "helper/string_helper.h"
#include "later_screens.h"
#include "models/backend/a_loop.h"
#include "models/providers/error_provider.h"
#include "models/providers/game_data_provider.h"
#include "models/providers/preferences.h"
#include "models/providers/view_providers.h"
#include "notification_audio.h"
#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/button_tooltip.h"
#include "widgets/common_widgets/common_dialogs.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/filter_chips.h"
#include "widgets/common_widgets/image_button.h"
#include "widgets/common_widgets/own_style.h"
#include "widgets/common_widgets/screen_header.h"
#include "widgets/common_widgets/sticky_section_list.h"
#include "widgets/common_widgets/tile_grid.h"
#include "widgets/moduls/market/market_list_item.h"
#include "widgets/moduls/shop/custom_token_form.h"
#include "widgets/moduls/shop/lottery_list.h"
#include "widgets/moduls/shop/stock_list.h"
#include "widgets/pages/pages.h"

#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tlk::widgets::moduls::shop {
namespace {

namespace cw = common_widgets;
namespace vp = models::providers::view_providers;
namespace ep = models::providers::error_provider;
using models::backend::shop_content_data::Item;
using models::providers::preferences::sharedPrefsProvider;

// The heights and row tops handed to the section list are computed from these rules apart from the
// grids built later, so both must use the same ones or a section would not fit its tiles.
const cw::TileGridRules kTileRules{200, 2, 0, 10, 10};
constexpr std::int64_t kNewForSeconds = 7 * 24 * 60 * 60;
constexpr int kOrderButtonWidth = 110;

// An absent text becomes an empty one, so the comparisons below need not tell a missing code or
// type from a blank one.
QString fromStd(const std::optional<std::string>& text) {
    return text ? QString::fromStdString(*text) : QString();
}

// Every entry equal to `value` taken out when the list holds it, else the
// list with `value` appended.
QStringList toggled(QStringList list, const QString& value) {
    if (list.contains(value))
        list.removeAll(value);
    else
        list.append(value);
    return list;
}

// Looks at the types the chips offer and at nothing else: an item whose FilterType is not among
// itemTypes can still count as shown in anyShown while this is true.
bool allTypesHidden(const QStringList& hidden) {
    return std::all_of(itemTypes.begin(), itemTypes.end(),
                       [&](const ItemType& type) { return hidden.contains(QString(type.name)); });
}

// Whether any entry's FilterType is outside the hidden names.
bool anyShown(const std::vector<Item>& items, const QStringList& hidden) {
    return std::any_of(items.begin(), items.end(),
                       [&](const Item& item) { return !hidden.contains(fromStd(item.filterType)); });
}

// Fills what monetary and ore cards have in common; the callers add isMonetary and the fields of
// their own kind. An item that does not say whether it can be bought is disabled, and one without
// a price gets 0.
ShopCardValues cardOf(const Item& item, const QDateTime& now) {
    ShopCardValues card;
    card.description = fromStd(item.description);
    card.code = fromStd(item.code);
    card.isNew = isNewItem(item.effectiveDate, now);
    card.disabled = !item.canBuy.value_or(false);
    card.price = item.price.value_or(0);
    card.image = fromStd(item.image);
    card.label = fromStd(item.label);
    return card;
}

// A null cart, or one without a line list, holds nothing, so callers need no check of their own.
bool cartHolds(const ShopCart* cart, const QString& code) {
    if (!cart || !cart->items) return false;
    return std::any_of(cart->items->begin(), cart->items->end(),
                       [&](const models::backend::shop_cart_data::Item& line) { return fromStd(line.code) == code; });
}

// The line list is present but empty, which the fee and checkout code treat as a cart without
// lines.
ShopCartPtr emptyCart() {
    auto cart = std::make_shared<ShopCart>();
    cart->items.emplace();
    return cart;
}

void raiseText(frontend::GlobalStateContainer& container, const QString& text) {
    container.read(ep::errorProvider).raiseErrorWithParams(text);
}

// What the cards show, as a text that changes whenever one of them would.
QString signature(const std::vector<ShopCardValues>& cards, bool showSatoshi) {
    // Fields are joined with one separator and cards with another, so text moving between fields
    // still changes the result: "ab" and "c" differ from "a" and "bc". The three flags end each
    // card's part; a new, enabled card in the cart gives "101". The currency choice comes first
    // because it alters how the cards look without altering their values.
    QStringList parts{showSatoshi ? "sat" : "coin"};
    for (const ShopCardValues& c : cards)
        parts << QStringList{c.code,
                             c.label,
                             c.image,
                             c.description,
                             QString::number(c.price),
                             c.currencyType.value_or("-"),
                             c.itemType ? QString::number(*c.itemType) : "-",
                             QString("%1%2%3").arg(c.isNew).arg(c.disabled).arg(c.inCart)}
                     .join('\x1f');
    return parts.join('\x1e');
}

// The network fee the payment pays on top of AmountToPay: none for a cart
// without lines, unknown while the backend cannot tell (its wallet syncs).
std::optional<std::int64_t> shopCartTxFee(const ShopCart* cart) {
    if (!cart || !cart->items || cart->items->empty()) return 0;
    return cart->txFee;
}

// What the payment takes from the wallet: AmountToPay and its network fee;
// unknown while that fee is.
std::optional<std::int64_t> shopCartAmountTaken(const ShopCart* cart) {
    const std::optional<std::int64_t> fee = shopCartTxFee(cart);
    if (!fee) return std::nullopt;
    std::int64_t sum = 0;
    // AmountToPay 50,000 with a fee of 300 gives 50,300. A sum too large for 64 bits counts as
    // unknown instead of wrapping round, and a null cart gives 0 because its fee is 0.
    if (__builtin_add_overflow(cart ? cart->amountToPay.value_or(0) : 0, *fee, &sum)) return std::nullopt;
    return sum;
}

QLabel* totalsLabel(const QString& text, int points, const QString& objectName) {
    QFont font = cw::dialogFont(points);
    font.setWeight(QFont::DemiBold);
    QLabel* label = cw::plainLabel(text, font, Qt::AlignCenter, objectName);
    // The totals row has a fixed height, so a label that wrapped could need more room than there
    // is.
    label->setWordWrap(false);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ShopList::kTotalsText);
    label->setPalette(palette);
    return label;
}

}  // namespace

const QColor ShopList::kTotalsText(0xB3, 0xE5, 0xFC);

// Lowers the whole name and then raises its first letter, so "FOO BAR" becomes "Foo bar".
QString typeTitle(const QString& name) {
    const QString lower = name.toLower();
    return lower.isEmpty() ? lower : lower.left(1).toUpper() + lower.mid(1);
}

// New means less than 7 * 86,400 = 604,800 seconds old. With an effective date of 1,000,000 an
// item is new at 1,604,799 and no longer at 1,604,800. A date still to come gives a negative age
// and counts as new, while a missing date counts as 0 and is long past for a present-day clock.
bool isNewItem(std::optional<std::int64_t> effectiveDate, const QDateTime& now) {
    return now.toSecsSinceEpoch() - effectiveDate.value_or(0) < kNewForSeconds;
}

// Returns none when the view has no monetary items or the hidden types cover all of them, and an
// empty list when items are shown but none of this type. refreshSections treats both as a group
// without content.
std::optional<std::vector<ShopCardValues>> getMonetaryItems(const ShopContent& view, const ShopCart* cart,
                                                            const QStringList& hidden, const QString& typeName,
                                                            const QDateTime& now) {
    if (!view.monetaryItems || !anyShown(*view.monetaryItems, hidden)) return std::nullopt;
    // The type name is raised to capitals but FilterType is compared as it stands, so an item
    // matches only if the backend sends its type in capitals. The hidden names are likewise
    // compared exactly.
    const QString wanted = typeName.toUpper();
    std::vector<ShopCardValues> cards;
    for (const Item& item : *view.monetaryItems) {
        const QString filter = fromStd(item.filterType);
        if (hidden.contains(filter) || filter != wanted) continue;
        ShopCardValues card = cardOf(item, now);
        card.isMonetary = true;
        card.inCart = cartHolds(cart, card.code);
        // A monetary item without a type counts as type 0, whereas ore cards leave the field
        // unset, which signature() writes as "-".
        card.itemType = item.itemType.value_or(0);
        cards.push_back(std::move(card));
    }
    return cards;
}

// Ore items form one list without groups by type, though the chips' hidden types still apply. The
// price ticker goes onto the card because each ore item names the currency it is paid in.
std::optional<std::vector<ShopCardValues>> getOreItems(const ShopContent& view, const QStringList& hidden,
                                                       const QDateTime& now) {
    if (!view.oreItems || !anyShown(*view.oreItems, hidden)) return std::nullopt;
    std::vector<ShopCardValues> cards;
    for (const Item& item : *view.oreItems) {
        if (hidden.contains(fromStd(item.filterType))) continue;
        ShopCardValues card = cardOf(item, now);
        card.isMonetary = false;
        card.currencyType = fromStd(item.priceTicker);
        cards.push_back(std::move(card));
    }
    return cards;
}

// Never returns null: a failed call or an unreadable cart is raised as an error and replaced by an
// empty cart, so the screen has something to draw. Where the old cart should survive a failure, as
// in _addDelItemToCart, this must not be used.
ShopCartPtr cartFromAnswer(const Result<QString>& answer, frontend::GlobalStateContainer& container) {
    auto cart = helper::envelopeRecord(answer, models::backend::shop_cart_data::shopCartFromJson);
    if (!cart) {
        raiseText(container, QString::fromStdString(cart.error().message()));
        return emptyCart();
    }
    return std::make_shared<ShopCart>(std::move(*cart));
}

// The order of steps matters. The cart is set, and chips_ and list_ are built, before the watches
// start, because refresh() writes to both widgets. The closing refresh() draws the first state,
// since the watches report only later changes.
ShopList::ShopList(QObject* navigator, frontend::GlobalStateContainer& container, Clock clock, QWidget* parent)
    : QWidget(parent), container_(container), navigator_(navigator), clock_(std::move(clock)) {
    setObjectName("shopList");
    // Without a clock of the caller's the present time is used; a given clock decides which items
    // are marked new.
    if (!clock_) clock_ = [] { return QDateTime::currentDateTimeUtc(); };
    for (const ShopTab& tab : kShopTabs) shopTabs_.push_back(tab);
    // The backend keeps one open order: this replaces whatever an earlier
    // visit left unpaid.
    cartDataProvider.set(cartFromAnswer(api::Backend::instance().shop().sNewShopOrder(), container_));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    QHBoxLayout* row = nullptr;
    QWidget* header = cw::screenHeaderBar("shopHeader", kHeaderHeight, row);
    QFont titleFont = cw::dialogFont(20);
    titleFont.setWeight(QFont::DemiBold);
    QLabel* title = cw::plainLabel("Shop and drafts", titleFont, Qt::AlignLeft | Qt::AlignVCenter, "shopTitle");
    title->setWordWrap(false);
    QPalette titlePalette = title->palette();
    titlePalette.setColor(QPalette::WindowText, cw::GamePanel::kDeepText);
    title->setPalette(titlePalette);
    row->addWidget(title, 1);

    std::vector<cw::Chip> chips;
    for (const ItemType& type : itemTypes) chips.push_back({type.name, typeTitle(type.name)});
    chips_ = new cw::FilterChips(std::move(chips), [this](const QString& name) {
        auto& hidden = container_.read(typeVisibility);
        auto& collapsed = container_.read(shopTypeVisibility);
        // A hidden type is also collapsed in the SHOP section, and shown
        // again expanded.
        if (hidden.value().contains(name)) {
            // The collapse is lifted before the type is shown, so when the second set triggers a
            // refresh the group is already expanded. Both lists are edited as copies and then set
            // whole, because set() is what publishes a change.
            QStringList shown = hidden.value();
            shown.removeAll(name);
            QStringList expanded = collapsed.value();
            expanded.removeAll(name);
            collapsed.set(std::move(expanded));
            hidden.set(std::move(shown));
        } else {
            // A type the player had already collapsed by hand is entered a second time here. That
            // does no harm, since showing it again or toggling its heading removes every equal
            // entry.
            collapsed.set(collapsed.value() + QStringList{name});
            hidden.set(hidden.value() + QStringList{name});
        }
    });
    chips_->setObjectName("typeChips");
    row->addWidget(chips_);
    column->addWidget(header);

    // An empty sub key means a section's own heading was clicked. Otherwise the sub key alone is
    // enough, because SHOP is the one section that refreshSections gives subsections.
    list_ = new cw::StickySectionList([this](const QString& key, const QString& subKey) {
        if (subKey.isEmpty()) {
            auto& collapsed = container_.read(gridVisibility);
            collapsed.set(toggled(collapsed.value(), key));
        } else {
            auto& collapsed = container_.read(shopTypeVisibility);
            collapsed.set(toggled(collapsed.value(), subKey));
        }
    });
    cw::styleListScrollBar(list_->verticalScrollBar());
    // The cards lie on the game's sea.
    list_->viewport()->setAutoFillBackground(false);
    list_->widget()->setAutoFillBackground(false);
    column->addWidget(list_, 1);

    // This widget is the context of the connection, so a watch ends with the widget even though
    // the container's values live on.
    auto watch = [this](const frontend::ObservableBase& value) {
        connect(&value, &frontend::ObservableBase::changed, this, [this] { refresh(); });
    };
    watch(container_.read(vp::shopDataProvider));
    watch(cartDataProvider);
    watch(container_.read(gridVisibility));
    watch(container_.read(typeVisibility));
    watch(container_.read(shopTypeVisibility));
    watch(container_.read(sharedPrefsProvider));
    refresh();
}

// Tabs go first because refreshSections builds one section for each entry left in shopTabs_, and
// its tiles count on their views being there.
void ShopList::refresh() {
    removeMissingTabs();
    refreshChips();
    refreshSections();
}

// Drops the tabs whose data is absent. The constructor fills shopTabs_ and this only erases from
// it, so a tab once dropped does not return on this widget; a list that is present but empty keeps
// its tab.
void ShopList::removeMissingTabs() {
    const auto& view = container_.read(vp::shopDataProvider).value();
    auto viewMissing = [this](const frontend::Provider<vp::ShopMarketItemsNotifier>& provider) {
        const auto& items = container_.read(provider).value();
        return !items || !items->items;
    };
    std::erase_if(shopTabs_, [&](const ShopTab& tab) {
        const QString key = tab.key;
        if (key == kShopTab) return !view || !view->monetaryItems;
        if (key == kOreTab) return !view || !view->oreItems;
        if (key == kGoldLotteryTab) return viewMissing(vp::goldLotteryProvider);
        if (key == kSilverLotteryTab) return viewMissing(vp::silverLotteryProvider);
        if (key == kStockTab) return viewMissing(vp::stockItemsProvider);
        // A tab that rests on no view, such as kNewTokenTab, is kept.
        return false;
    });
}

// typeVisibility stores the hidden types although its name suggests the reverse, while the chips
// mark the shown ones, so the set is inverted here.
void ShopList::refreshChips() {
    const QStringList& hidden = container_.read(typeVisibility).value();
    QSet<QString> selected;
    for (const ItemType& type : itemTypes)
        if (!hidden.contains(QString(type.name))) selected.insert(type.name);
    chips_->setSelected(selected);
}

// Gives a path the same number for as long as its signature stays equal, and a fresh one when it
// changes. With the counter at 7, a changed signature gets 8, and the next change on whatever path
// gets 9, so paths do not share numbers.
quint64 ShopList::revision(const QString& path, const QString& signature) {
    auto& [shown, number] = revisions_[path];
    // A path seen for the first time has number 0 and an empty signature. Testing the number as
    // well makes sure that it is given one even if its first signature is empty, as it is for a
    // tile without a view.
    if (number == 0 || shown != signature) {
        shown = signature;
        number = ++nextRevision_;
    }
    return number;
}

void ShopList::refreshSections() {
    // The view and the cart are held by shared pointer, so they stay alive through the whole pass.
    const std::shared_ptr<ShopContent> view = container_.read(vp::shopDataProvider).value();
    const ShopCartPtr cart = cartDataProvider.value();
    const QStringList& hidden = container_.read(typeVisibility).value();
    const QStringList& collapsedTypes = container_.read(shopTypeVisibility).value();
    const QStringList& collapsed = container_.read(gridVisibility).value();
    const bool showSatoshi = container_.read(sharedPrefsProvider).showSatoshi();
    // One instant serves all cards, so two items of the same age cannot differ in their new mark
    // within a single refresh.
    const QDateTime now = clock_();

    auto gridOf = [&](const QString& path, std::vector<ShopCardValues> cards, bool monetary) {
        cw::StickyContent content;
        const int count = static_cast<int>(cards.size());
        // Rounded up, so that a fractional grid height does not cut off the last row.
        content.height = [count](int width) {
            return static_cast<int>(std::ceil(cw::tileGridHeight(kTileRules, width, count)));
        };
        content.rows = [count](int width) { return cw::tileGridRowTops(kTileRules, width, count); };
        // The signature has to be taken here, before the cards are moved into the build function
        // below.
        content.revision = revision(path, signature(cards, showSatoshi));
        // The cards are moved out of the capture on the call, so one content object carries them
        // for a single build. The function must therefore be mutable.
        content.build = [this, cards = std::move(cards), monetary]() mutable {
            return buildCards(std::move(cards), monetary);
        };
        return content;
    };
    auto tileOf = [&](const QString& tabKey, const QString& signature) {
        cw::StickyContent content;
        content.height = [](int width) { return static_cast<int>(std::ceil(cw::tileGridHeight(kTileRules, width, 1))); };
        content.revision = revision(tabKey, signature);
        content.build = [this, tabKey] { return buildTile(tabKey); };
        return content;
    };
    // The count used here has to be the one buildTile puts on the tile, tokenSellCount for the
    // stocks and lotteryCount for the drafts; otherwise the tile could change without a new
    // revision.
    auto tileSignature = [this](const frontend::Provider<vp::ShopMarketItemsNotifier>& provider, bool stock) {
        const auto& v = container_.read(provider).value();
        if (!v) return QString();
        return QStringList{fromStd(v->assetCode), fromStd(v->assetLabel), fromStd(v->assetImgUrl),
                           QString::number(stock ? v->tokenSellCount.value_or(0) : v->lotteryCount.value_or(0))}
            .join('\x1f');
    };

    std::vector<cw::StickySection> sections;
    for (const ShopTab& tab : shopTabs_) {
        cw::StickySection section;
        section.key = tab.key;
        section.title = tab.title;
        section.collapsed = collapsed.contains(section.key);
        if (section.key == kShopTab) {
            const bool everyTypeHidden = allTypesHidden(hidden);
            for (const ItemType& type : itemTypes) {
                cw::StickySubsection group;
                group.key = type.name;
                group.title = typeTitle(type.name);
                // With every type hidden, or this one collapsed, the group's cards are not even
                // gathered.
                if (!everyTypeHidden && !collapsedTypes.contains(group.key) && view) {
                    auto cards = getMonetaryItems(*view, cart.get(), hidden, group.key, now);
                    if (cards && !cards->empty())
                        group.content = gridOf(section.key + "/" + group.key, std::move(*cards), true);
                }
                // The group is added with or without content, so its heading stays visible and a
                // collapsed type can be opened again.
                section.subsections.push_back(std::move(group));
            }
            section.footer.height = [](int) { return kDividerHeight + kTotalsHeight; };
            // Holds everything buildTotals draws from the cart and the preferences. Unknown
            // amounts are written as "-", so a mining fee that becomes known changes the text and
            // with it the footer's revision. A figure added to the totals row has to be added here
            // too.
            QStringList totals{showSatoshi ? "sat" : "coin"};
            if (cart)
                for (const auto& amount : {cart->total, cart->networkFee, shopCartTxFee(cart.get()),
                                           shopCartAmountTaken(cart.get())})
                    totals << (amount ? QString::number(*amount) : "-");
            section.footer.revision = revision("SHOP#totals", totals.join('\x1f'));
            section.footer.build = [this] { return buildTotals(); };
        } else if (section.key == kOreTab) {
            auto cards = view ? getOreItems(*view, hidden, now) : std::nullopt;
            if (cards && !cards->empty()) section.content = gridOf(section.key, std::move(*cards), false);
        } else if (section.key == kGoldLotteryTab) {
            section.content = tileOf(section.key, tileSignature(vp::goldLotteryProvider, false));
        } else if (section.key == kSilverLotteryTab) {
            section.content = tileOf(section.key, tileSignature(vp::silverLotteryProvider, false));
        } else if (section.key == kStockTab) {
            section.content = tileOf(section.key, tileSignature(vp::stockItemsProvider, true));
        } else {
            // This tile depends on no data, so its signature is constant and its revision stays
            // the same.
            section.content = tileOf(section.key, "custom-token");
        }
        sections.push_back(std::move(section));
    }
    // The list receives the full set of sections every time, in tab order; the revisions say which
    // contents differ from the last pass.
    list_->setSections(std::move(sections));
}

// One handler is copied into every card. The whole grid is either monetary or ore, so the choice
// between cart and direct purchase is made by section and not by looking at the item.
QWidget* ShopList::buildCards(std::vector<ShopCardValues> cards, bool monetary) {
    // A guarded pointer, so that a click arriving after this widget is gone finds null.
    QPointer<ShopList> self(this);
    ShopListItem::OnSelect select = [self, monetary](const QString& code) {
        if (!self) return;
        if (monetary)
            self->_addDelItemToCart(code);
        else
            self->_buyItemWithOre(code);
    };
    std::vector<QWidget*> tiles;
    tiles.reserve(cards.size());
    for (ShopCardValues& card : cards) tiles.push_back(new ShopListItem(std::move(card), select, container_));
    auto* grid = new cw::TileGrid(kTileRules);
    grid->setTiles(std::move(tiles));
    return grid;
}

// Builds a grid of one tile, which gives it the size and place of a card. Except for the custom
// token, the tab key is passed as the tile's type, and _openDetail reads it back from its second
// argument to choose the page.
QWidget* ShopList::buildTile(const QString& tabKey) {
    QPointer<ShopList> self(this);
    market::MarketListItem* tile = nullptr;
    if (tabKey == kNewTokenTab) {
        market::MarketListItem::Options options;
        options.showCounters = false;
        options.showPrice = true;
        tile = new market::MarketListItem(
            "custom-token", "custom-token",
            [self](const QString& code, const QString& type, const QString& location) {
                if (self) self->_openCustomToken(code, type, location);
            },
            "assets/icons/add-new-token.png", "Custom token", std::move(options));
    } else {
        // The stocks are the fallback, so a further tab that shows listings needs a case of its
        // own here as well as in refreshSections.
        const auto& provider = tabKey == kGoldLotteryTab     ? vp::goldLotteryProvider
                               : tabKey == kSilverLotteryTab ? vp::silverLotteryProvider
                                                             : vp::stockItemsProvider;
        const auto& view = container_.read(provider).value();
        // The view is read anew when the tile is built, which may be later than the refresh that
        // described it, so it is checked again.
        if (!view) return nullptr;
        market::MarketListItem::Options options;
        options.listingCount =
            tabKey == kStockTab ? view->tokenSellCount.value_or(0) : view->lotteryCount.value_or(0);
        options.biddingCount = 0;
        options.onlySellOrBuy = true;
        options.showCounters = false;
        tile = new market::MarketListItem(
            fromStd(view->assetCode), tabKey,
            [self](const QString& code, const QString& type, const QString& location) {
                if (self) self->_openDetail(code, type, location);
            },
            fromStd(view->assetImgUrl), fromStd(view->assetLabel), std::move(options));
    }
    tile->setObjectName("tile:" + tabKey);
    auto* grid = new cw::TileGrid(kTileRules);
    grid->setTiles({tile});
    return grid;
}

// Reads the cart and the preferences at the time of building. Amounts the cart lacks appear as 0,
// except the mining fee and the amount to pay, which appear as "-" while the fee is unknown so
// that no total is shown without it.
QWidget* ShopList::buildTotals() {
    const ShopCartPtr cart = cartDataProvider.value();
    auto& strings = helper::StringHelper::instance();
    auto* totals = new QWidget;
    auto* column = new QVBoxLayout(totals);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* divider = new QFrame;
    divider->setObjectName("totalsDivider");
    divider->setFixedHeight(kDividerHeight);
    common_widgets::setOwnStyle(divider, QString("background-color: %1;").arg(kTotalsText.name()));
    column->addWidget(divider);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, kCheckoutRightMargin, 0);
    row->setSpacing(0);
    struct Figure {
        QString label;
        std::optional<std::int64_t> amount;  // none: unknown, shown as "-"
        const char* name;
        QString tooltip;
    };
    // The shop's amount, then the payment's own fee to the miners, so that
    // the amount to pay is what the payment takes. The two fees are told
    // apart by name and by tooltip.
    const Figure figures[] = {
        {strings.getAppString(helper::appStringKey("shop_order_total")), cart ? cart->total.value_or(0) : 0,
         "orderTotal", {}},
        {strings.getAppString(helper::appStringKey("shop_network_fee")), cart ? cart->networkFee.value_or(0) : 0,
         "networkFee", "The shop's fixed fee for this order"},
        {"Mining Fee", shopCartTxFee(cart.get()), "txFee",
         "What the payment itself pays the Bitcoin Cash miners; known once the wallet has synced"},
        {strings.getAppString(helper::appStringKey("shop_amount_to_pay")), shopCartAmountTaken(cart.get()),
         "amountToPay", {}}};
    const bool showSatoshi = container_.read(sharedPrefsProvider).showSatoshi();
    for (const Figure& figure : figures) {
        auto* cell = new QVBoxLayout;
        cell->setSpacing(0);
        cell->addStretch(1);
        QLabel* label = totalsLabel(figure.label, 16, QString(figure.name) + "Label");
        QLabel* value = totalsLabel(figure.amount ? helper::CurrencyHelper::getStringValue(figure.amount, showSatoshi)
                                                  : QStringLiteral("-"),
                                    16, QString(figure.name) + "Value");
        // Rich text makes Qt wrap a long tooltip, and escaping keeps the words from being read as
        // markup. Label and value get the same tooltip, so it appears over either.
        for (QLabel* shown : {label, value})
            if (!figure.tooltip.isEmpty()) shown->setToolTip(QString("<qt>%1</qt>").arg(figure.tooltip.toHtmlEscaped()));
        cell->addWidget(label);
        cell->addWidget(value);
        cell->addStretch(1);
        row->addLayout(cell, 1);
    }
    auto* button = new cw::ImageButton("assets/icons/buy.png", kCheckoutWidth);
    button->setObjectName("checkoutButton");
    button->setCursor(Qt::PointingHandCursor);
    // After the click has ended: the checkout may redraw this row.
    connect(button, &QAbstractButton::clicked, this, &ShopList::checkout, Qt::QueuedConnection);
    row->addWidget(new cw::ButtonTooltip("Checkout", button), 0, Qt::AlignVCenter);
    column->addLayout(row, 1);
    return totals;
}

// Dialogs open over the navigator when it is a widget; with no navigator, or one that is not a
// widget, this screen takes its place.
QWidget* ShopList::context() {
    if (auto* widget = qobject_cast<QWidget*>(navigator_.data())) return widget;
    return this;
}

// The same click adds or removes, depending on whether the cart held now has the code. The backend
// changes its order first and its answer replaces the cart, so the screen does not work out totals
// itself.
void ShopList::_addDelItemToCart(const QString& code) {
    auto& shop = api::Backend::instance().shop();
    const bool inCart = cartHolds(cartDataProvider.value().get(), code);
    auto cart = helper::envelopeRecord(inCart ? shop.sRemoveOrderItem(code) : shop.sAddOrderItem(code),
                                       models::backend::shop_cart_data::shopCartFromJson);
    // On failure the cart on screen is left alone, since it is still the last one the backend
    // confirmed.
    if (!cart) {
        raiseText(container_, QString::fromStdString(cart.error().message()));
        return;
    }
    cartDataProvider.set(std::make_shared<ShopCart>(std::move(*cart)));
}

// The first ore item with this code supplies the label and price for the question. The pointer
// into the view is used only before the dialog opens, as the view may be replaced while the player
// decides; what is carried over is the code, in selectedItemProvider.
void ShopList::_buyItemWithOre(const QString& code) {
    const auto& view = container_.read(vp::shopDataProvider).value();
    const Item* item = nullptr;
    if (view && view->oreItems)
        for (const Item& entry : *view->oreItems)
            if (fromStd(entry.code) == code) {
                item = &entry;
                break;
            }
    if (!item) {
        qWarning().noquote() << "TideLurker: the shop view no longer offers" << code << "for ore";
        return;
    }
    container_.read(selectedItemProvider).set(code);
    const QString question = "Buy " + fromStd(item->label) + "? You will be charged " +
                             QString::number(item->price.value_or(0)) + " " + fromStd(item->priceTicker);
    QPointer<ShopList> self(this);
    // Should the screen be gone when the player agrees, the question just closes and nothing is
    // bought.
    cw::OverlayDialog* dialog = cw::showConfirmDialog(context(), question, [self](cw::OverlayDialog* question) {
        if (self)
            self->callBuyWithOre(question);
        else
            question->close();
    });
    dialog->setObjectName("oreQuestion");
}

// Takes the code from selectedItemProvider, where _buyItemWithOre left it, so that one must have
// run first.
void ShopList::callBuyWithOre(cw::OverlayDialog* question) {
    if (question) question->close();
    auto& selected = container_.read(selectedItemProvider);
    // A copy, because the selection is cleared below. Clearing comes before the result is checked,
    // so neither outcome leaves an old choice behind.
    const QString code = selected.value().value_or(QString());
    const Status bought = helper::bareAnswer(api::Backend::instance().shop().sBuyItemWithOre(code));
    selected.set(std::nullopt);
    if (!bought) {
        raiseText(container_, QString::fromStdString(bought.error().message()));
        return;
    }
    // The purchase stands whatever comes of this reload; a failure to load is only logged.
    api::logLoadFailure("getShopData", api::FetchDataApi(container_).getShopData());
}

void ShopList::_openDetail(const QString& assetCode, const QString& tabKey, const QString&) {
    if (tabKey == kStockTab)
        _pushNavigator(new StockListDetail(assetCode, tabKey));
    else
        _pushNavigator(new LotteryListDetail(assetCode, tabKey));
}

// Takes over the route: the stack receives it, or, when the navigator is not a page stack, it is
// deleted here because nobody else holds it. Its name is logged before the deletion.
void ShopList::_pushNavigator(QWidget* route) {
    if (auto* stack = dynamic_cast<pages::PageStack*>(navigator_.data())) {
        stack->push(route);
        return;
    }
    qWarning().noquote() << "TideLurker: the shop screen has no page stack to open" << route->objectName();
    delete route;
}

void ShopList::_openCustomToken(const QString&, const QString&, const QString&) { showCustomTokenDialog(context()); }

// Checks run from cheapest to last: a cart without lines gets a notice, a wallet that is still
// syncing gets another, and only then does the order dialog open. Neither notice touches the cart.
void ShopList::checkout() {
    const ShopCartPtr cart = cartDataProvider.value();
    QWidget* window = cw::DialogHost::of(context()).window();
    if (!cart || !cart->items || cart->items->empty()) {
        auto& strings = helper::StringHelper::instance();
        cw::showInfoDialog(window, strings.getAppString("empty_cart_header"),
                           strings.getAppString("empty_cart_content"));
        return;
    }
    // Before the wallet's sync its balance is not known: the payment would
    // fail as if the wallet were empty, and the backend would drop the cart.
    // The cart stays as it is.
    namespace gd = models::providers::game_data_provider;
    const gd::Snapshot& snapshot = container_.read(gd::gameDataProvider).value();
    if (gd::walletSyncing(snapshot.get())) {
        auto& strings = helper::StringHelper::instance();
        // A chain no peer of which can be reached is not "syncing": the notice
        // says what the top bar says.
        const QString body = gd::chainUnreachable(snapshot.get())
                                 ? QString(gd::kNoChainPeersText)
                                 : strings.getAppString("wallet_status_syncing") + "\n" +
                                       strings.getAppString("AddSnackWaitForFullWalletSync");
        cw::OverlayDialog* notice = cw::showInfoDialog(window, strings.getAppString("wallet_status_header"), body);
        notice->setObjectName("syncingNotice");
        return;
    }
    QPointer<ShopList> self(this);
    // The outcome handler holds the container and the window instead of relying on this widget, so
    // an error is still raised and the view still reloaded if the screen is gone when the payment
    // ends.
    frontend::GlobalStateContainer* container = &container_;
    showOrderDialog(
        window, cart,
        [self, window, container](const OrderResult& result) {
            // After a cancel this is the same cart that was passed in; after a payment attempt it
            // is the new order from the backend.
            if (self) self->cartDataProvider.set(result.cart);
            // "success" says that Yes was pressed and the payment call has returned, not that the
            // payment went through. A refused one has this status too and is told apart by its
            // errorDescription.
            if (result.status != QLatin1String("success")) return;
            // Every confirmation sounds, paid or not.
            frontend::NotificationAudio::instance().playSound("shop_payment.mp3");
            // A refused payment ends here, without the success notice and without the reload that
            // follows it.
            if (!result.errorDescription.isEmpty()) {
                raiseText(*container, result.errorDescription);
                return;
            }
            auto& strings = helper::StringHelper::instance();
            cw::OverlayDialog* done = cw::showInfoDialog(window, strings.getAppString("shop_order_success_header"),
                                                         strings.getAppString("shop_order_success_message"));
            // The view is reloaded once the player has read the notice.
            QObject::connect(done, &cw::OverlayDialog::closed, window, [container] {
                api::logLoadFailure("getShopData", api::FetchDataApi(*container).getShopData());
            });
        },
        container_);
}

QStringList orderLines(const models::backend::shop_cart_data::ShopCart& cart, const ShopContent* shop) {
    QHash<QString, QString> labels;
    // Ore items are read second, so if a code occurs in both lists the ore label is the one kept.
    // Items lacking a code or a label are left out.
    if (shop)
        for (const auto* items : {&shop->monetaryItems, &shop->oreItems})
            if (*items)
                for (const auto& item : **items)
                    if (item.code && item.label) labels.insert(fromStd(item.code), fromStd(item.label));
    QStringList lines;
    const auto& items = cart.items;
    const int count = items ? static_cast<int>(items->size()) : 0;
    for (int i = 0; i < count; ++i) {
        // The last named place says how many are left when they do not fit.
        if (i == kOrderLinesNamed - 1 && count > kOrderLinesNamed) {
            lines << QString("and %1 more").arg(count - i);
            break;
        }
        const auto& item = (*items)[i];
        // An item the view does not know is listed under its code, so it still appears in what the
        // player confirms.
        const QString code = fromStd(item.code);
        lines << QString("%1 \u00d7 %2").arg(labels.value(code, code)).arg(item.quantity.value_or(0));
    }
    return lines;
}

// Shows the order and reports through done: a cancel hands back the cart unchanged, a payment
// attempt a new one. The cart serves the display and the cancel; the payment itself takes the
// order the backend holds.
cw::OverlayDialog* showOrderDialog(QWidget* context, ShopCartPtr cart, OrderDone done,
                                   frontend::GlobalStateContainer& container) {
    auto* panel = new cw::GamePanel;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(20, 15, 20, 12);
    layout->setSpacing(0);
    QFont questionFont = cw::dialogFont(28, true);
    QLabel* question = cw::plainLabel(helper::StringHelper::instance().getAppString("shop_order_dialog_confirm"),
                                      questionFont, Qt::AlignCenter, "question");
    layout->addWidget(question);
    // The player confirms what is bought, not only that something is.
    const QStringList lines =
        cart ? orderLines(*cart, container.read(vp::shopDataProvider).value().get()) : QStringList();
    layout->addStretch(1);
    if (!lines.isEmpty()) {
        QLabel* items = cw::plainLabel(lines.join('\n'), cw::dialogFont(16), Qt::AlignCenter, "orderItems");
        layout->addWidget(items);
    }
    layout->addStretch(1);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addStretch(1);
    QPushButton* no = cw::imageButton("assets/buttons/no.png", kOrderButtonWidth, "noButton");
    QPushButton* yes = cw::imageButton("assets/buttons/yes.png", kOrderButtonWidth, "yesButton");
    row->addWidget(no);
    row->addWidget(yes);
    row->addStretch(1);
    layout->addLayout(row);

    // The dialog grows by one line height for each order line, so its base size has to fit the
    // question and buttons alone. It cannot be dismissed from outside, so the player has to answer
    // with a button.
    cw::OverlayDialog* dialog =
        cw::DialogHost::of(context).open(
            panel, {.size = kOrderDialogSize + QSize(0, kOrderLineHeight * static_cast<int>(lines.size())),
                    .dismissible = false});
    dialog->setObjectName("orderDialog");
    QObject::connect(no, &QPushButton::clicked, dialog, [dialog, cart, done] {
        dialog->close();
        if (done) done({"cancel", cart, std::nullopt, QString()});
    });
    // Yes pays once: the wait dialog covers the buttons, and a click that
    // reaches them before it opens changes nothing.
    auto paying = std::make_shared<bool>(false);
    QObject::connect(yes, &QPushButton::clicked, dialog, [dialog, done, paying, container = &container] {
        // The flag is shared between copies of the handler and is not set back, so each dialog
        // starts one payment at most, even if that payment fails.
        if (*paying || dialog->isClosing()) return;
        *paying = true;
        // The window outlives the dialog, so the outcome arrives even if
        // the dialog is gone by then.
        QWidget* window = cw::DialogHost::of(dialog).window();
        cw::DialogHandle handle(dialog);
        helper::ComputeHelper::computeOperation(
            window, {QString()}, &ConfirmOrder::confirmOrder, [handle, done, container](Result<QString> paid) {
                // The backend drops the order it held, paid or not, and opens
                // a new one only after the payment has been recorded.
                OrderResult result{"success", cartFromAnswer(api::Backend::instance().shop().sNewShopOrder(),
                                                             *container),
                                   std::nullopt, QString()};
                // A failed call and an envelope that reports a failure both end up as
                // errorDescription, which is what checkout tests. An empty description therefore
                // means that the order was paid.
                if (auto content = helper::envelopeAnswer(paid); !content)
                    result.errorDescription = QString::fromStdString(content.error().message());
                // The error id is read from the raw answer in a second pass, so it is set only
                // when the call itself returned a readable envelope.
                if (paid)
                    if (auto envelope = models::backend::a_loop::aLoopFromJson(paid->toStdString()))
                        result.errorId = envelope->errorId;
                // The order dialog closes before the outcome is reported, so the notice that done
                // may open does not appear on top of it.
                if (handle) handle->close();
                if (done) done(result);
            });
    });
    return dialog;
}

// The arguments are unused, because the backend confirms the order it holds itself. That is why
// each change to the cart has to go through the backend before it is shown.
Result<QString> ConfirmOrder::confirmOrder(const QStringList&) { return api::Backend::instance().shop().sConfirmOrder(); }

// The first argument, if there is one, is the navigator. Without it the list still works, but its
// dialogs open over the list itself and listing pages have no stack to go to. Each list made gets
// its own copy of the clock.
void registerShopList(frontend::LaterScreens& screens, ShopList::Clock clock) {
    screens.registerWidget(frontend::LaterScreens::kShopList, [clock](const QVariantList& args) {
        return new ShopList(args.isEmpty() ? nullptr : args.front().value<QObject*>(), frontend::globalStateContainer(),
                            clock);
    });
}

}  // namespace tlk::widgets::moduls::shop
