// ShopList: the shop screen, the first screen of the shop page's own page
// stack. A header bar holds the title and one chip per item type; below it
// one scrolling list of sections with sticky bars, one per shop tab: the
// items sold for coins, grouped by item type under sticky sub-headers and
// closed by the cart's totals and the checkout button (SHOP); the items sold
// for ore (ORE); one tile each for the gold draft, the silver draft and the
// stock listings, which open their pages on the page stack; and the tile of
// the custom-token form.
//
// A click on a coin item puts it into the cart or takes it out. The cart is
// the backend's one open shop order: the screen opens a new, empty one when
// it is made (an unconfirmed cart of an earlier visit is dropped), and every
// change answers the whole order, totals included. A click on an ore item
// asks, and Yes buys it at once. The checkout asks through the order dialog,
// pays the order in a worker behind the wait dialog, and replaces the cart by
// a new empty order whatever the payment's outcome.
//
// The tabs whose data is missing when the screen is drawn leave it for good;
// the shop page makes a new screen each time it is opened. The player's
// choices (collapsed sections, hidden types, collapsed type groups) and the
// ore item waiting for confirmation live in the providers below for the life
// of the process, apart from the market's and the achievements' choices.
//
// A cart that cannot be opened is an empty order (no lines, totals 0), and
// its failure is raised once. Answers that cannot be read are raised as
// failures. Every backend call but the payment runs on the GUI thread.
//
// Threads: the GUI thread only.
#pragma once

#include "base/result.h"
#include "global_state_container.h"
#include "models/backend/shop_cart_data.h"
#include "models/backend/shop_content_data.h"
#include "observable.h"
#include "widgets/moduls/shop/shop_list_item.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tlk::frontend {
class LaterScreens;
}

namespace tlk::widgets::common_widgets {
class FilterChips;
class OverlayDialog;
class StickySectionList;
}  // namespace tlk::widgets::common_widgets

namespace tlk::widgets::moduls::shop {

using models::backend::shop_cart_data::ShopCart;
using models::backend::shop_content_data::ShopContent;
using ShopCartPtr = std::shared_ptr<const ShopCart>;

struct ShopTab {
    const char* key;
    const char* title;
};
inline constexpr const char* kShopTab = "SHOP";
inline constexpr const char* kOreTab = "ORE";
inline constexpr const char* kGoldLotteryTab = "GOLD-LOTTERY";
inline constexpr const char* kSilverLotteryTab = "SILVER-LOTTERY";
inline constexpr const char* kStockTab = "STOCK";
inline constexpr const char* kNewTokenTab = "NEW-TOKEN";
// The tabs in the order the screen shows them.
inline constexpr std::array<ShopTab, 6> kShopTabs{{{kShopTab, "Shop"},
                                                  {kOreTab, "Ore items"},
                                                  {kGoldLotteryTab, "Gold draft"},
                                                  {kSilverLotteryTab, "Silver draft"},
                                                  {kStockTab, "Stocks"},
                                                  {kNewTokenTab, "Add new token"}}};

// The item types in chip and group order. Only the names are used: they are
// what the filters hold and what the items' FilterType is matched against.
struct ItemType {
    std::int64_t number;
    const char* name;
};
inline constexpr std::array<ItemType, 3> itemTypes{{{1, "EQUIPMENT"}, {2, "AMMO"}, {3, "RESOURCE"}}};

// A type name as the chips and group bars write it ("Equipment").
QString typeTitle(const QString& name);

// The collapsed sections (tab keys), the types the chips hide, and the
// collapsed type groups of the SHOP section (type names); the ore item whose
// purchase waits for the player's answer.
inline const frontend::Provider<frontend::Observable<QStringList>> gridVisibility{
    "shopGridVisibility", &frontend::makeDefault<frontend::Observable<QStringList>>};
inline const frontend::Provider<frontend::Observable<QStringList>> typeVisibility{
    "shopTypeFilter", &frontend::makeDefault<frontend::Observable<QStringList>>};
inline const frontend::Provider<frontend::Observable<QStringList>> shopTypeVisibility{
    "shopTypeVisibility", &frontend::makeDefault<frontend::Observable<QStringList>>};
inline const frontend::Provider<frontend::Observable<std::optional<QString>>> selectedItemProvider{
    "shopSelectedItemProvider", &frontend::makeDefault<frontend::Observable<std::optional<QString>>>};

// Whether an item that came into the shop at `effectiveDate` (Unix seconds)
// is new at `now`: fewer than 7 whole days ago, or in the future.
bool isNewItem(std::optional<std::int64_t> effectiveDate, const QDateTime& now);

// The cards of one item type of the SHOP section, in the view's order; none
// when no item at all passes the hidden types.
std::optional<std::vector<ShopCardValues>> getMonetaryItems(const ShopContent& view, const ShopCart* cart,
                                                            const QStringList& hidden, const QString& typeName,
                                                            const QDateTime& now);
// The cards of the ORE section (not grouped by type); none when no item
// passes the hidden types.
std::optional<std::vector<ShopCardValues>> getOreItems(const ShopContent& view, const QStringList& hidden,
                                                       const QDateTime& now);

// The order an order export answered; a failed or unreadable answer is
// raised and gives an empty order.
ShopCartPtr cartFromAnswer(const Result<QString>& answer, frontend::GlobalStateContainer& container);

class ShopList : public QWidget {
    Q_OBJECT

public:
    // The time "new" items are measured against; the wall clock when empty.
    using Clock = std::function<QDateTime()>;

    static constexpr int kHeaderHeight = 45;
    static constexpr int kTotalsHeight = 80;
    static constexpr int kDividerHeight = 1;
    static constexpr int kCheckoutWidth = 80;
    static constexpr int kCheckoutRightMargin = 30;
    static const QColor kTotalsText;

    // `navigator` is the shop page's page stack, where the listing pages
    // open. Opens the cart (a new order) at once.
    explicit ShopList(QObject* navigator,
                      frontend::GlobalStateContainer& container = frontend::globalStateContainer(),
                      Clock clock = {}, QWidget* parent = nullptr);

    // The cart, made when the screen is made and gone with it.
    frontend::Observable<ShopCartPtr> cartDataProvider;

    // The tabs this screen still shows, in order.
    const std::vector<ShopTab>& shopTabs() const { return shopTabs_; }
    common_widgets::StickySectionList* sectionList() const { return list_; }
    common_widgets::FilterChips* typeChips() const { return chips_; }

    // A coin item's click: out of the cart when it holds the item, else in.
    void _addDelItemToCart(const QString& code);
    // An ore item's click: asks whether to buy it.
    void _buyItemWithOre(const QString& code);
    // The ore question's Yes: closes `question`, buys, reloads the view.
    void callBuyWithOre(common_widgets::OverlayDialog* question);
    // The draft and stock tiles' action (the location is not used).
    void _openDetail(const QString& assetCode, const QString& tabKey, const QString& locationCode);
    // Pushes `route` onto the shop page's stack, which takes it.
    void _pushNavigator(QWidget* route);
    // The custom-token tile's action; its arguments are not used.
    void _openCustomToken(const QString& assetCode, const QString& tabKey, const QString& locationCode);
    // The checkout button's action.
    void checkout();

private:
    void refresh();
    void removeMissingTabs();
    void refreshChips();
    void refreshSections();
    // The revision of a block's content: new whenever its signature changes.
    quint64 revision(const QString& path, const QString& signature);
    QWidget* buildCards(std::vector<ShopCardValues> cards, bool monetary);
    QWidget* buildTile(const QString& tabKey);
    QWidget* buildTotals();
    // Where the screen's dialogs open.
    QWidget* context();

    frontend::GlobalStateContainer& container_;
    QPointer<QObject> navigator_;
    Clock clock_;
    std::vector<ShopTab> shopTabs_;
    common_widgets::FilterChips* chips_;
    common_widgets::StickySectionList* list_;
    QHash<QString, std::pair<QString, quint64>> revisions_;
    quint64 nextRevision_ = 0;
};

// ---- The checkout's order dialog ----

inline constexpr QSize kOrderDialogSize{400, 200};
// The dialog names at most this many order lines, each on a line of its own
// that adds kOrderLineHeight to its height; more are counted on one line.
inline constexpr int kOrderLinesNamed = 5;
inline constexpr int kOrderLineHeight = 24;

// What the order dialog says the order holds: one line per order line,
// "label × quantity" (the shop view's label, else the code), at most
// kOrderLinesNamed of them and then "and N more".
QStringList orderLines(const models::backend::shop_cart_data::ShopCart& cart,
                       const models::backend::shop_content_data::ShopContent* shop);

// How the order dialog closed: "cancel" with the cart it was given, or
// "success" (the player confirmed) with the new empty order and the
// payment's outcome: its error number, and its text, "" when it was paid.
struct OrderResult {
    QString status;
    ShopCartPtr cart;
    std::optional<std::int64_t> errorId;
    QString errorDescription;
};
using OrderDone = std::function<void(const OrderResult& result)>;

// Asks "Buy selected items?" over `context`'s window; only its buttons
// close it. Yes pays the open order in a worker behind the wait dialog and
// opens a new order; `done` runs once the dialog has closed.
common_widgets::OverlayDialog* showOrderDialog(
    QWidget* context, ShopCartPtr cart, OrderDone done,
    frontend::GlobalStateContainer& container = frontend::globalStateContainer());

class ConfirmOrder {
public:
    // Pays the open shop order (message unused): the worker's function.
    static Result<QString> confirmOrder(const QStringList& message);
};

// Registers ShopList as the shop page's list; `clock` is handed to every
// screen made (the wall clock when empty).
void registerShopList(frontend::LaterScreens& screens, ShopList::Clock clock = {});

}  // namespace tlk::widgets::moduls::shop
