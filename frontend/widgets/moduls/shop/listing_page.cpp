/*
 * Shows one asset's listings in a sortable table and lets the player pin a row's card or buy the
 * row. The listings live in a shared notifier chosen by setup_.view, not in the page: sorting and
 * buying publish a new record there, and refresh redraws from whatever record is current. Row
 * actions carry just the listing's id, so each handler looks the listing up again before it acts.
 * A purchase runs from the backend's preparation through the sell dialog to the removal of the
 * listing from the shared lists.
 */
#include "widgets/moduls/shop/listing_page.h"

#include "api/backend.h"
#include "global_state_container.h"
#include "helper/answer.h"
#include "helper/currency_helper.h"
#include "helper/dates.h"
#include "helper/string_helper.h"
#include "models/backend/token_sale_accept_tx.h"
#include "models/providers/error_provider.h"
#include "models/providers/preferences.h"
#include "widgets/common_widgets/common_dialogs.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/own_style.h"
#include "widgets/common_widgets/sortable_table.h"
#include "widgets/moduls/market/market_info_bar_item.h"
#include "widgets/moduls/market/market_sell_dialog.h"
#include "widgets/moduls/shop/shop_info_bar.h"
#include "widgets/pages/pages.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace tlk::widgets::moduls::shop {
namespace {

namespace vp = models::providers::view_providers;
using common_widgets::TableAction;
using common_widgets::TableCell;
using common_widgets::TableRow;
using models::backend::market_items::MarketItems;
using models::backend::shop_market_items::ShopMarketItems;

constexpr int kMargin = 10;
constexpr int kBackWidth = 60;
constexpr int kPictureHeight = 60;
constexpr int kActionWidth = 30;

// The names link refresh, which puts these actions on each row, to the action handler, which
// compares against them.
const TableAction kInfo{"info", "assets/buttons/information-i.png", "Info", kActionWidth};
const TableAction kBid{"bid", "assets/buttons/bid.png", "Bid", kActionWidth};

QString text(const std::optional<std::string>& value) { return QString::fromStdString(value.value_or("")); }

frontend::GlobalStateContainer& store() { return frontend::globalStateContainer(); }

void raiseError(const Error& error) {
    store().read(models::providers::error_provider::errorProvider)
        .raiseErrorWithParams(QString::fromStdString(error.message()));
}

// The first listing numbered `id` in `view`, if any.
const MarketItems* findListing(const ShopMarketItems* view, std::int64_t id) {
    if (!view || !view->items) return nullptr;
    // The id is compared as an optional that holds a value, so a listing without an id never
    // matches. The pointer returned points into `view`; the caller must keep that record alive
    // while using it.
    const auto it = std::ranges::find(*view->items, std::optional<std::int64_t>(id), &MarketItems::id);
    return it == view->items->end() ? nullptr : &*it;
}

// The view with the listings numbered `id` left out, published as a new
// record; nothing is published when none was there.
void dropListing(vp::ShopMarketItemsNotifier& view, std::int64_t id) {
    const std::shared_ptr<ShopMarketItems>& shown = view.value();
    if (!shown || !shown->items) return;
    // The copy includes the items, so whoever still holds the old record sees it unchanged.
    auto without = std::make_shared<ShopMarketItems>(*shown);
    const auto removed = std::erase_if(*without->items, [id](const MarketItems& i) { return i.id == id; });
    // Without a removal nothing is published, which spares the watchers a needless redraw.
    if (removed > 0) view.fillMarketData(std::move(without));
}

}  // namespace

// Members are initialised in the order of their declaration. sortColumn_ counts the columns of the
// parameter, so it must be declared before setup_, which empties that parameter; actionsColumn_
// reads setup_ and must come after it. With five columns both start at 4, the last column, which
// holds the actions.
ListingPage::ListingPage(QString assetCode, QString tabKey, Setup setup, QWidget* parent)
    : QWidget(parent),
      sortColumn_(static_cast<int>(setup.columns.size()) - 1),
      assetCode_(std::move(assetCode)),
      tabKey_(std::move(tabKey)),
      setup_(std::move(setup)),
      actionsColumn_(static_cast<int>(setup_.columns.size()) - 1) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(kMargin);

    header_ = new QHBoxLayout;
    header_->setSpacing(kMargin);
    QPushButton* back = common_widgets::imageButton("assets/buttons/back.png", kBackWidth, "backButton");
    connect(back, &QPushButton::clicked, this, &ListingPage::goBack);
    header_->addWidget(back);
    QFont titleFont("Baloo");
    titleFont.setPointSize(16);
    titleFont.setWeight(QFont::DemiBold);
    title_ = common_widgets::plainLabel(QString(), titleFont, Qt::AlignLeft | Qt::AlignVCenter, "title");
    title_->setWordWrap(false);
    common_widgets::setOwnStyle(title_, "color: white;");
    header_->addWidget(title_);
    header_->addStretch(1);
    layout->addLayout(header_);

    std::vector<common_widgets::TableColumn> columns;
    // A column without a key has no value to compare, so its header offers no sorting.
    for (const Column& c : setup_.columns)
        columns.push_back({.header = c.header,
                           .sortable = c.key != nullptr,
                           .alignment = c.alignment,
                           .fixedWidth = c.fixedWidth,
                           .oneLine = c.oneLine});
    common_widgets::TableStyle style;
    style.fill = Qt::transparent;
    style.text = Qt::white;
    style.stripe = common_widgets::kDeepAmber;
    style.firstStripedRow = 1;
    table_ = new common_widgets::SortableTable(std::move(columns), actionsColumn_, style);
    table_->setObjectName("listingTable");
    table_->setSortRequestHandler([this](int column, bool ascending) { sortTable(column, ascending); });
    table_->setActionHandler([this](const QString& rowId, const QString& action) {
        bool ok = false;
        // The row id is the text refresh wrote from the listing's id; a text that is not a number
        // is ignored.
        const std::int64_t id = rowId.toLongLong(&ok);
        if (!ok) return;
        if (action == kInfo.name)
            pinInfo(id);
        else if (action == kBid.name)
            _tokenSellAccept(this, id);
    });
    layout->addWidget(table_, 1);

    const auto redraw = [this] { refresh(); };
    frontend::watch(view(), this, redraw);
    // The cell texts, prices included, are made in refresh and not by the table, so a change of
    // preferences needs a full redraw.
    connect(&store().read(models::providers::preferences::sharedPrefsProvider),
            &frontend::ObservableBase::changed, this, redraw);
    connect(&sortColumn_, &frontend::ObservableBase::changed, this, redraw);
    connect(&ascending_, &frontend::ObservableBase::changed, this, redraw);
}

vp::ShopMarketItemsNotifier& ListingPage::view() const { return store().read(*setup_.view); }

// Rebuilds the header and all rows from the current record. Rows appear in the record's own order:
// sorting happens in sortTable, not here.
void ListingPage::refresh() {
    const std::shared_ptr<ShopMarketItems> shown = view().value();
    // A picture given in the setup wins over the asset's own. Before a record has arrived the path
    // is empty, and so is the title below unless the setup names one.
    const QString picture = setup_.picture.value_or(shown ? text(shown->assetImgUrl) : QString());
    // The picture is rebuilt just when its path changes, so a sort or a price update leaves it
    // alone. On the first call picture_ is null, which delete accepts.
    if (!picture_ || picture_->path() != picture) {
        delete picture_;
        picture_ = new common_widgets::PictureView(picture, "picture");
        picture_->setFixedSize(kPictureHeight, kPictureHeight);
        // Index 1 lies between the back button at 0 and the title.
        header_->insertWidget(1, picture_);
    }
    title_->setText(setup_.title.value_or(shown ? text(shown->assetLabel) : QString()));

    std::vector<TableRow> rows;
    if (shown && shown->items) {
        rows.reserve(shown->items->size());
        for (const MarketItems& item : *shown->items) {
            TableRow row{.id = QString::number(item.id.value_or(0)), .cells = {}, .actions = {kInfo, kBid}};
            // Each column adds one cell, an empty one where it has no key, so that the cells stay
            // lined up with the headers.
            for (const Column& c : setup_.columns) {
                if (c.key == &MarketItems::txDate)
                    row.cells.push_back({helper::calendarDate(item.txDate.value_or(0)), {}});
                else if (c.key == &MarketItems::price)
                    row.cells.push_back({helper::CurrencyHelper::getStringValue(item.price), {}});
                else if (c.key)
                    row.cells.push_back({QString::number((item.*c.key).value_or(0)), {}});
                else
                    row.cells.push_back({});
            }
            rows.push_back(std::move(row));
        }
    }
    // This also runs without a record, and the empty list then clears rows left from before.
    table_->setRows(std::move(rows));
    table_->setSortState(sortColumn_.value(), ascending_.value());
}

// The column and direction are stored first, and each change of them redraws the old order; the
// sorted record published at the end brings the final redraw. With no listings the chosen state is
// kept and nothing is published.
void ListingPage::sortTable(int column, bool ascending) {
    sortColumn_.set(column);
    ascending_.set(ascending);
    if (column < 0 || column >= static_cast<int>(setup_.columns.size())) return;
    const ListingKey key = setup_.columns[static_cast<std::size_t>(column)].key;
    if (!key) return;
    vp::ShopMarketItemsNotifier& notifier = view();
    const std::shared_ptr<ShopMarketItems>& shown = notifier.value();
    if (!shown || !shown->items || shown->items->empty()) return;
    // The held view is shared and never changed in place: the sorted order
    // goes out as a new record.
    auto sorted = std::make_shared<ShopMarketItems>(*shown);
    // A stable sort keeps equal rows in their present order: sorting by price and then by date
    // leaves the listings of one date in price order.
    std::stable_sort(sorted->items->begin(), sorted->items->end(),
                     [key, ascending](const MarketItems& a, const MarketItems& b) {
                         // A missing value counts as 0, so it comes before the positive ones when
                         // ascending and after them when descending.
                         const std::int64_t x = (a.*key).value_or(0);
                         const std::int64_t y = (b.*key).value_or(0);
                         // Descending swaps the operands instead of negating the test, because the
                         // comparison must be false for equal values.
                         return ascending ? x < y : y < x;
                     });
    // The order goes into the shared view, so other watchers of the same notifier get it as well.
    notifier.fillMarketData(std::move(sorted));
}

// Climbs the parents to the nearest PageStack and pops it. Outside a stack the button does
// nothing. Nothing of the page is used after the pop.
void ListingPage::goBack() {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* stack = dynamic_cast<pages::PageStack*>(w)) {
            stack->pop();
            return;
        }
    }
}

void ListingPage::pinInfo(std::int64_t id) {
    // The copied pointer keeps the record alive while `it` points into it, even if a new one is
    // published. A listing that has left the view since the row was drawn ends the call quietly.
    const std::shared_ptr<ShopMarketItems> shown = view().value();
    const MarketItems* it = findListing(shown.get(), id);
    if (!it) return;
    const market::MarketInfoBarItem card{.id = id,
                                         .txDate = it->txDate.value_or(0),
                                         .tokenQuantity = it->tokenQuantity.value_or(0),
                                         .txHash = text(it->txHash),
                                         .imagePath = text(shown->assetImgUrl),
                                         .assetLabel = text(shown->assetLabel),
                                         .type = false,
                                         .price = it->price.value_or(0),
                                         .openedFromShop = true};
    store().read(infoShopItemsProvider).addMarketItem(id, card);
}

// Prepares the purchase on the GUI thread and opens the review, then returns; the outcome arrives
// later through the review's closed signal.
void ListingPage::_tokenSellAccept(QWidget* context, std::int64_t id) {
    // The row as it was clicked: the view may be reloaded while the review
    // is open.
    const std::shared_ptr<ShopMarketItems> shown = view().value();
    const MarketItems* found = findListing(shown.get(), id);
    if (!found) return;
    const MarketItems listing = *found;

    const auto tx = helper::envelopeRecord(api::Backend::instance().market().mSubmitTokenSellAccept(QString::number(id)),
                                           &models::backend::token_sale_accept_tx::tokenSaleAcceptTxFromJson);
    // A refused preparation raises its text, and no review opens.
    if (!tx) {
        raiseError(tx.error());
        return;
    }
    // `asset` and `item` stay unset here, since they would win over the two values given.
    common_widgets::OverlayDialog* review =
        market::showSellDialog(context, setup_.draft, *tx, {.marketAsset = *shown, .marketItem = listing});
    // The outcome belongs to the window, not to the page: a page popped
    // meanwhile still leaves the bought listing out of every list.
    QPointer<QWidget> window = common_widgets::DialogHost::of(context).window();
    // Copied out of setup_ so that the handler does not capture the page, which may be gone when
    // the review closes.
    const ListingView* viewProvider = setup_.view;
    connect(review, &common_widgets::OverlayDialog::closed, review, [window, viewProvider, id](const QVariant& result) {
        // A review that closes without a value was not carried out, so the listing stays in the
        // lists.
        if (!result.isValid()) return;
        if (window) {
            auto& strings = helper::StringHelper::instance();
            common_widgets::showInfoDialog(window, "Transaction complete", strings.getAppString("transaction_success"));
        }
        // The lists are updated even when the window has gone, since they belong to the shared
        // store. The listing can stand in two of them, the market's own and the one this page
        // shows, and is taken out of both.
        store().read(vp::marketItemsProvider).removeItem(id);
        dropListing(store().read(*viewProvider), id);
    });
}

}  // namespace tlk::widgets::moduls::shop
