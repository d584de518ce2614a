/*
 * Shows the market entries of one asset as sortable tables: one for a faucet asset, none for the
 * two lottery types, and a bid table beside a listing table otherwise. The tables keep no entries
 * of their own. They are drawn from the shared list in marketItemsProvider, and refresh() draws
 * everything again when one of the observed sources changes. Sorting works the same way, by
 * publishing a reordered list. A click on a row comes back through rowAction, which pins an info
 * card or has the backend prepare a cancel or a taking, and then opens a dialog. Once the dialog
 * ends in success, the entry is removed from the shared list.
 */
#include "widgets/moduls/market/market_list_detail.h"

#include "api/backend.h"
#include "api/fetch_data_api.h"
#include "helper/answer.h"
#include "helper/compute_helper.h"
#include "helper/currency_helper.h"
#include "helper/dates.h"
#include "helper/string_helper.h"
#include "models/backend/token_sale_accept_tx.h"
#include "models/providers/error_provider.h"
#include "models/providers/preferences.h"
#include "models/providers/view_providers.h"
#include "widgets/common_widgets/common_dialogs.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/image_button.h"
#include "widgets/common_widgets/sortable_table.h"
#include "widgets/moduls/market/market_buy_dialog.h"
#include "widgets/moduls/market/market_info_bar.h"
#include "widgets/moduls/market/market_sell_dialog.h"
#include "widgets/moduls/market/price_dialog.h"
#include "widgets/moduls/market/price_orders.h"
#include "widgets/pages/pages.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace tlk::widgets::moduls::market {

namespace {

namespace cw = common_widgets;
namespace vp = models::providers::view_providers;
namespace ep = models::providers::error_provider;
using models::backend::inventory_content_data::Item;
using models::backend::market_items::MarketItems;
using models::backend::market_view_data::MarketViewItem;
using models::backend::token_sale_accept_tx::TokenSaleAcceptTx;
using models::backend::token_sale_accept_tx::tokenSaleAcceptTxFromJson;

constexpr int kSpace = 10;  // around each table, and between header items
constexpr int kShadowOffset = 4;
constexpr int kPlusWidth = 30;
constexpr QPoint kTableInset{8, 14};
constexpr int kHeaderPicture = 60;
const QColor kDarkText(0x21, 0x21, 0x21);
const QColor kSellFill(0x81, 0xC7, 0x84);  // green, shade 300
const QColor kBuyFill = cw::kDeepAmber;

// Action ids that refreshTable puts on the row buttons and rowAction compares with; a row carries
// either cancel or bid, beside info.
constexpr const char* kInfo = "info";
constexpr const char* kCancel = "cancel";
constexpr const char* kBid = "bid";

using helper::appString;

frontend::GlobalStateContainer& store() { return frontend::globalStateContainer(); }

void raiseError(const Error& error) {
    store().read(ep::errorProvider).raiseErrorWithParams(QString::fromStdString(error.message()));
}

// The prepared taking, or nothing once its failure has been raised.
std::optional<TokenSaleAcceptTx> preparedTaking(const Result<QString>& answer) {
    // The failure is raised here, so a caller only tests for a value and opens no dialog without
    // one.
    auto tx = helper::envelopeRecord(answer, &tokenSaleAcceptTxFromJson);
    if (!tx) {
        raiseError(tx.error());
        return std::nullopt;
    }
    return std::move(*tx);
}

using helper::optionalText;

// The integer a column sorts by.
std::int64_t sortKey(const MarketItems& entry, int column) {
    // The numbers are the column positions given to SortableTable in the constructor, with price
    // (2) as the default. A missing value sorts as 0.
    switch (column) {
        case 0: return entry.txDate.value_or(0);
        case 1: return entry.tokenQuantity.value_or(0);
        default: return entry.price.value_or(0);
    }
}

// The first inventory line of `code`, when the inventory view lists one.
std::optional<Item> inventoryLine(const QString& code) {
    // The line is returned as a copy, so the caller's item does not depend on the inventory being
    // left as it is.
    const auto& inventory = store().read(vp::inventoryDataProvider).value();
    if (!inventory || !inventory->items) return std::nullopt;
    const std::string wanted = code.toStdString();
    for (const Item& item : *inventory->items)
        if (item.code == wanted) return item;
    return std::nullopt;
}

// Empty while no inventory is loaded. This is the inventory's location, which the submit calls
// pass along beside the detail's own locationCode_.
QString inventoryLocation() {
    const auto& inventory = store().read(vp::inventoryDataProvider).value();
    return inventory ? optionalText(inventory->locationCode) : QString();
}

// One table's place: 10 points of space around a rounded box with a teal
// shadow, the table inside it, and the "+" button, when it has one, over
// the box's top right corner.
class TableSlot : public QWidget {
public:
    // The slot becomes the Qt parent of both widgets, so they are destroyed with it. `plus` may be
    // null.
    TableSlot(cw::SortableTable* table, QColor fill, cw::ImageButton* plus) : table_(table), fill_(fill), plus_(plus) {
        table_->setParent(this);
        if (plus_) plus_->setParent(this);
    }

protected:
    // The right and bottom sides give up 4 points more than the others, which is the room the
    // shadow falls into. A slot of 300 by 200 gets a box at (10, 10) of 276 by 176.
    QRect box() const { return rect().adjusted(kSpace, kSpace, -kSpace - kShadowOffset, -kSpace - kShadowOffset); }

    void resizeEvent(QResizeEvent*) override {
        // Inset so that the corners' curve stays clear of the table.
        table_->setGeometry(box().adjusted(kTableInset.x(), kTableInset.y(), -kTableInset.x(), -kTableInset.y()));
        if (plus_) {
            // QRect::right() is the last column inside the box, hence the + 1. In a slot 300 wide
            // the box's right is 285, so a button 30 wide starts at 285 + 1 + 10 - 30 = 266 and
            // ends 4 points before the slot's edge; its top is at 0.
            plus_->move(box().right() + 1 + kSpace - plus_->width(), box().top() - kSpace);
            // The table is a sibling that can reach under the button, so the button is lifted
            // above it or the table could cover it and take its clicks.
            plus_->raise();
        }
    }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The border's pen is 2 wide and centred on the path, so the shape is drawn in by 1 to
        // keep the whole stroke inside the box.
        const QRectF shape = QRectF(box()).adjusted(1, 1, -1, -1);
        QPainterPath shadow;
        shadow.addRoundedRect(shape.translated(kShadowOffset, kShadowOffset), cw::GamePanel::kRadius,
                              cw::GamePanel::kRadius);
        // The shadow goes first: the box is painted over it, which leaves only the rim at the
        // right and bottom showing.
        p.fillPath(shadow, cw::GamePanel::kShadow);
        QPainterPath path;
        path.addRoundedRect(shape, cw::GamePanel::kRadius, cw::GamePanel::kRadius);
        p.fillPath(path, fill_);
        p.setPen(QPen(cw::GamePanel::kBorder, 2));
        p.drawPath(path);
    }

private:
    cw::SortableTable* table_;
    QColor fill_;
    // Null for the faucet table.
    cw::ImageButton* plus_;
};

}  // namespace

// What tells one table from another. The constructor fills it, and the refresh, sort and click
// code then runs on it without a branch for each kind of table.
struct MarketListDetail::Table {
    QString entryType;  // the entries it shows
    // The sort column and direction are observables the table only points to: sortTable writes
    // them and refreshTable reads them back for the table's sort state.
    frontend::Observable<int>* column;
    frontend::Observable<bool>* ascending;
    bool bidFlag;  // its Info cards pin bids (or faucet entries)
    cw::SortableTable* widget = nullptr;
};

MarketListDetail::MarketListDetail(QString code, QString locationCode, QString type, QString imagePath,
                                   QString label, QWidget* parent)
    : QWidget(parent), code_(std::move(code)), locationCode_(std::move(locationCode)), type_(std::move(type)) {
    setObjectName("marketListDetail");
    // The asset starts from the arguments, so the header and the dialogs have a picture and a name
    // even when the market view does not list it; refreshHeader replaces it with the view's item
    // once found.
    asset_.assetCode = code_.toStdString();
    asset_.assetImgUrl = imagePath.toStdString();
    asset_.assetLabel = label.toStdString();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, kSpace, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(kSpace, 0, kSpace, 0);
    header->setSpacing(kSpace);
    auto* backButton = new cw::ImageButton("assets/buttons/back.png", 60);
    backButton->setObjectName("backButton");
    connect(backButton, &QAbstractButton::clicked, this, &MarketListDetail::back);
    header->addWidget(backButton);
    picture_ = new cw::PictureView(imagePath, "assetPicture");
    picture_->setFixedSize(kHeaderPicture, kHeaderPicture);
    header->addWidget(picture_);
    QFont nameFont = cw::dialogFont(18);
    nameFont.setWeight(QFont::DemiBold);
    label_ = cw::plainLabel(label, nameFont, Qt::AlignLeft | Qt::AlignVCenter, "assetLabel");
    label_->setWordWrap(false);
    header->addWidget(label_, 1);
    column->addLayout(header);

    // An entry's type names the side of the player who made it, the table's title the side of the
    // player who takes it: bids stand under "Sell" and listings under "Buy". That is why the bid
    // table is tied to the sell sort state and the listing table to the buy one.
    if (type_ == kFaucetEntry) {
        tables_.push_back({type_, &faucetColumnIndexProvider, &faucetIsAscendingProvider, true});
    } else if (type_ != "SILVER-LOTTERY" && type_ != "GOLD-LOTTERY") {
        tables_.push_back({kBidEntry, &sellColumnIndexProvider, &sellIsAscendingProvider, true});
        tables_.push_back({kListingEntry, &buyColumnIndexProvider, &buyIsAscendingProvider, false});
    }

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // tables_ must be complete before this loop: it holds references to the elements and takes
    // their index, and a later push_back could move them.
    for (Table& table : tables_) {
        const bool faucet = table.entryType == kFaucetEntry;
        const bool bids = table.entryType == kBidEntry;
        cw::TableStyle style;
        style.fill = faucet ? QColor(Qt::white) : bids ? kSellFill : kBuyFill;
        style.text = faucet || bids ? kDarkText : QColor(Qt::white);
        const QString first = faucet ? "Faucet" : bids ? "Sell" : "Buy";
        // The order of the first three columns is shared with the cells in refreshTable and the
        // cases in sortKey; move one and the other two must follow.
        table.widget = new cw::SortableTable({{first, true, 0.95},
                                              {"Qty", true, 0.55, Qt::AlignCenter},
                                              {"Price", true, 1.2, Qt::AlignRight | Qt::AlignVCenter},
                                              {"Actions", false, 1}},
                                             kActionsColumn, style);
        table.widget->setObjectName(first.toLower() + "Table");
        // Copied for the handler, which runs long after this pass of the loop has ended.
        const QString entryType = table.entryType;
        table.widget->setSortRequestHandler(
            [this, entryType](int column, bool ascending) { sortTable(column, ascending, entryType); });
        // The position in the vector, 0 for the bid table and 1 for the listing table. The click
        // handler looks the table up by it instead of holding a reference to the loop's variable.
        const std::size_t index = static_cast<std::size_t>(&table - tables_.data());
        table.widget->setActionHandler([this, index](const QString& rowId, const QString& action) {
            rowAction(tables_[index], rowId, action);
        });

        cw::ImageButton* plus = nullptr;
        if (!faucet) {
            plus = new cw::ImageButton("assets/buttons/plus.png", kPlusWidth);
            plus->setObjectName(bids ? "createOfferButton" : "createListingButton");
            connect(plus, &QAbstractButton::clicked, this,
                    bids ? &MarketListDetail::createOffer : &MarketListDetail::createListing);
            // Kept so that refresh() can change its picture with the inventory; it is not set for
            // a faucet or lottery asset.
            if (!bids) listingPlus_ = plus;
        }
        auto* slot = new TableSlot(table.widget, style.fill, plus);
        slot->setObjectName(first.toLower() + "Slot");
        row->addWidget(slot, 1);
    }
    column->addLayout(row, 1);

    // One slot serves all the sources, since refresh() reads everything anew. With `this` as the
    // receiver, Qt drops the connections when the detail is destroyed, while the sources live on.
    for (const frontend::ObservableBase* source :
         std::initializer_list<const frontend::ObservableBase*>{
             &store().read(vp::marketDataProvider), &store().read(vp::marketItemsProvider),
             &store().read(models::providers::preferences::sharedPrefsProvider), &faucetColumnIndexProvider,
             &faucetIsAscendingProvider, &sellColumnIndexProvider, &sellIsAscendingProvider,
             &buyColumnIndexProvider, &buyIsAscendingProvider})
        connect(source, &frontend::ObservableBase::changed, this, &MarketListDetail::refresh);
    // The connections report only later changes, so the first content is drawn by hand.
    refresh();
}

// Defined here because Table is complete only in this file, and destroying the vector of tables
// needs the complete type.
MarketListDetail::~MarketListDetail() = default;

void MarketListDetail::refresh() {
    refreshHeader();
    for (Table& table : tables_) refreshTable(table);
    // Only the picture changes. The button can still be clicked without stock, and createListing
    // then explains that there is nothing to sell.
    if (listingPlus_)
        listingPlus_->setImage(inventoryLine(code_) ? "assets/buttons/plus.png" : "assets/buttons/plus-non-active.png");
}

void MarketListDetail::refreshHeader() {
    // A view reloaded for another location no longer holds the asset: the
    // header keeps what it showed.
    if (const auto& view = store().read(vp::marketDataProvider).value(); view && view->items) {
        const std::string wanted = code_.toStdString();
        const auto found = std::find_if(view->items->begin(), view->items->end(),
                                        [&](const MarketViewItem& item) { return item.assetCode == wanted; });
        // The whole item is copied, so the dialogs opened from here on get the view's latest data
        // as well as the header.
        if (found != view->items->end()) asset_ = *found;
    }
    const QString path = optionalText(asset_.assetImgUrl);
    // The picture view is rebuilt only for a new path, so an ordinary refresh leaves it in place.
    if (picture_->path() != path) {
        auto* picture = new cw::PictureView(path, "assetPicture");
        picture->setFixedSize(kHeaderPicture, kHeaderPicture);
        // The header must stay the first item of the column, as it is found by position 0.
        // replaceWidget hands back the old layout item, which the caller owns, and leaves the old
        // widget alive, hence the two deletes.
        delete layout()->itemAt(0)->layout()->replaceWidget(picture_, picture);
        delete picture_;
        picture_ = picture;
    }
    label_->setText(optionalText(asset_.assetLabel));
}

// Rows follow the order of the shared list, which is what sortTable rearranges. With no list
// loaded the table is emptied.
void MarketListDetail::refreshTable(Table& table) {
    std::vector<cw::TableRow> rows;
    const auto& entries = store().read(vp::marketItemsProvider).value();
    const std::string wanted = table.entryType.toStdString();
    if (entries) {
        for (const MarketItems& entry : *entries) {
            if (entry.type != wanted) continue;
            cw::TableRow row;
            // rowAction finds the entry again by this same text, so both places must form it
            // alike, with 0 for a missing id.
            row.id = QString::number(entry.id.value_or(0));
            row.cells = {{helper::calendarDate(entry.txDate.value_or(0)), {}},
                         {QString::number(entry.tokenQuantity.value_or(0)), {}},
                         {helper::CurrencyHelper::getStringValue(entry.price), {}}};
            row.actions.push_back({kInfo, "assets/buttons/information-i.png", "Info", 30});
            // An entry that does not say whether it can be cancelled gets the bid button.
            if (entry.canCancel.value_or(false))
                row.actions.push_back({kCancel, "assets/buttons/close-x-red.png", "Cancel", 30});
            else
                row.actions.push_back({kBid, "assets/buttons/bid.png", "Bid", 30});
            rows.push_back(std::move(row));
        }
    }
    table.widget->setRows(std::move(rows));
    table.widget->setSortState(table.column->value(), table.ascending->value());
}

// Sorts one table's entries within the list that both tables share. The entries are split by type,
// the table's own are sorted and put behind the rest: from bid A, listing 1, bid B, listing 2,
// sorting the bids gives listing 1, listing 2, then A and B in their new order. The other table
// keeps its order.
void MarketListDetail::sortTable(int column, bool ascending, const QString& tableType) {
    auto& notifier = store().read(vp::marketItemsProvider);
    const auto& entries = notifier.value();
    if (!entries) return;
    const std::string wanted = tableType.toStdString();
    std::vector<MarketItems> rest;
    std::vector<MarketItems> taken;
    for (const MarketItems& entry : *entries) (entry.type == wanted ? taken : rest).push_back(entry);
    // A table without entries keeps its sort column and direction as they were.
    if (taken.empty()) return;

    for (Table& table : tables_) {
        if (table.entryType != tableType) continue;
        table.column->set(column);
        table.ascending->set(ascending);
    }
    if (column >= 0 && column < kActionsColumn) {
        // The sort is stable and both directions compare strictly, so equal keys keep their
        // earlier order: sorted by quantity and then by price, entries of the same price stay in
        // order of quantity, ascending or descending.
        std::stable_sort(taken.begin(), taken.end(), [column, ascending](const MarketItems& a, const MarketItems& b) {
            return ascending ? sortKey(a, column) < sortKey(b, column) : sortKey(a, column) > sortKey(b, column);
        });
    }
    rest.insert(rest.end(), taken.begin(), taken.end());
    // A new vector is published instead of changing the one that others may still hold through the
    // shared pointer.
    notifier.fillMarketData(std::make_shared<std::vector<MarketItems>>(std::move(rest)));
}

void MarketListDetail::rowAction(const Table& table, const QString& rowId, const QString& action) {
    // The row and the asset as they are at the click: the actions keep them
    // even when either list is reloaded before the backend answers.
    const auto& entries = store().read(vp::marketItemsProvider).value();
    if (!entries) return;
    const std::string wanted = table.entryType.toStdString();
    const auto found = std::find_if(entries->begin(), entries->end(), [&](const MarketItems& e) {
        return e.type == wanted && QString::number(e.id.value_or(0)) == rowId;
    });
    // The entry may have left the list since the table was drawn; the click is then dropped.
    if (found == entries->end()) return;
    const MarketItems entry = *found;
    const MarketViewItem asset = asset_;
    const std::int64_t id = entry.id.value_or(0);

    if (action == kInfo) {
        MarketInfoBarItem card{.id = id,
                               .txDate = entry.txDate.value_or(0),
                               .tokenQuantity = entry.tokenQuantity.value_or(0),
                               .txHash = optionalText(entry.txHash),
                               .imagePath = optionalText(asset.assetImgUrl),
                               .assetLabel = optionalText(asset.assetLabel),
                               .type = table.bidFlag,
                               .price = entry.price.value_or(0)};
        // Info returns before idProvider is written, so looking at a card does not disturb the id
        // a pending cancel needs.
        store().read(infoMarketItemsProvider).addItemCode(id, table.bidFlag, card);
        return;
    }
    // The cancel question hands on no id: _callConfirm reads it from here to know which entry to
    // remove. The accept path passes its id along directly.
    store().read(idProvider).set(id);
    // Listings go to the token sell calls; bids and faucet entries both go to the token buy calls.
    const bool listing = table.entryType == kListingEntry;
    if (action == kCancel) {
        listing ? _cancelTokenSell(this, id) : _cancelTokenBuy(this, id);
    } else if (action == kBid) {
        if (listing)
            _tokenSellAccept(this, entry, asset);
        else
            _tokenBuyAccept(this, entry, asset, table.entryType == kFaucetEntry);
    }
}

void MarketListDetail::_cancelTokenSell(QWidget* context, std::int64_t id) {
    // The backend is asked first and the player second, so the question appears only for a cancel
    // the backend has prepared.
    askToCancel(context, api::Backend::instance().market().mSubmitTokenSellCancel(QString::number(id)),
                helper::appStringKey("market_cancel_token_sell"));
}

void MarketListDetail::_cancelTokenBuy(QWidget* context, std::int64_t id) {
    askToCancel(context, api::Backend::instance().market().mSubmitTokenBuyCancel(QString::number(id)),
                helper::appStringKey("market_cancel_token_buy"));
}

void MarketListDetail::askToCancel(QWidget* context, const Result<QString>& prepared, const char* question) {
    if (auto content = helper::envelopeAnswer(prepared); !content) {
        raiseError(content.error());
        return;
    }
    // The question may outlive the detail. Confirming it then only closes the dialog, and the
    // cancel is not sent.
    QPointer<MarketListDetail> self(this);
    cw::showConfirmDialog(context, appString(question), [self](cw::OverlayDialog* dialog) {
        if (self)
            self->_callConfirm(dialog);
        else
            dialog->close();
    });
}

void MarketListDetail::_callConfirm(cw::OverlayDialog* question) {
    // The question closes by its own handle: a dialog that opened over it
    // meanwhile (an achievement, a delivery) stays.
    cw::DialogHandle handle(question);
    // The answer's handler holds the dialog handle and no pointer to the detail. On failure the
    // question closes before the error is raised, and the entry stays listed.
    helper::ComputeHelper::computeOperation(
        this, {QString()}, &helper::marketConfirmWorker, [handle](Result<QString> answer) {
            if (auto content = helper::envelopeAnswer(answer); !content) {
                if (handle) handle->close();
                raiseError(content.error());
                return;
            }
            auto& ids = store().read(idProvider);
            // The id must be used before it is reset to 0, or the wrong entry would be looked for.
            store().read(vp::marketItemsProvider).removeItem(ids.value());
            ids.set(0);
            if (handle) handle->close();
        });
}

void MarketListDetail::_tokenSellAccept(QWidget* context, const MarketItems& entry, const MarketViewItem& asset) {
    const std::int64_t id = entry.id.value_or(0);
    // `id` is taken from the clicked entry and travels with the dialog to afterTaking, so a later
    // click on another row cannot change which entry is removed.
    if (auto tx = preparedTaking(api::Backend::instance().market().mSubmitTokenSellAccept(QString::number(id))))
        afterTaking(context, showSellDialog(context, false, *tx, {.asset = asset, .item = entry}), id);
}

void MarketListDetail::_tokenBuyAccept(QWidget* context, const MarketItems& entry, const MarketViewItem& asset,
                                       bool faucet) {
    const std::int64_t id = entry.id.value_or(0);
    // `faucet` affects only the dialog; the backend call is the same for bids and faucet entries.
    if (auto tx = preparedTaking(api::Backend::instance().market().mSubmitTokenBuyAccept(QString::number(id))))
        afterTaking(context, showBuyDialog(context, asset, entry, faucet, *tx), id);
}

void MarketListDetail::afterTaking(QWidget* context, cw::OverlayDialog* review, std::int64_t id) {
    // The transaction went out once the review closes with "": the player is
    // told even if the detail has gone meanwhile.
    QPointer<QWidget> where(context);
    // The connection belongs to the review dialog and not to the detail, so the outcome is still
    // handled after the detail has been closed.
    connect(review, &cw::OverlayDialog::closed, review, [where, id](const QVariant& result) {
        // An invalid QVariant also converts to an empty string, so validity is tested first;
        // otherwise closing the review without a result would count as a completed transaction.
        if (!result.isValid() || !result.toString().isEmpty()) return;
        if (QWidget* context = where ? where.data() : cw::DialogHost::applicationContext())
            cw::showInfoDialog(context, "Transaction complete", appString(helper::appStringKey("transaction_success")));
        // Outside the check above: the entry goes from the list even when there is no widget left
        // to show the message on.
        store().read(vp::marketItemsProvider).removeItem(id);
    });
}

void MarketListDetail::createOffer() {
    cw::OverlayDialog* dialog = showCreateOfferDialog(this, optionalText(asset_.assetImgUrl), optionalText(asset_.assetLabel));
    // Here the detail is the receiver: if it goes before the dialog closes, no offer is submitted.
    // The inventory's location is read at closing time, not when the dialog opens.
    connect(dialog, &cw::OverlayDialog::closed, this, [this](const QVariant& result) {
        submitFromMarketDetail(this, PriceOrder::Bid, result.toStringList(), inventoryLocation(), code_,
                               locationCode_);
    });
}

void MarketListDetail::createListing() {
    // The stock is looked up at the click, whatever picture the button shows, because the dialog
    // needs an inventory line to work on.
    const std::optional<Item> line = inventoryLine(code_);
    if (!line) {
        cw::showInfoDialog(this, appString(helper::appStringKey("no_items_header")),
                           appString(helper::appStringKey("no_items_content")));
        return;
    }
    // A sale, titled as the inventory's: "buy" would name the other side.
    cw::OverlayDialog* dialog = showBidDialog(this, *line, "Create listing");
    connect(dialog, &cw::OverlayDialog::closed, this, [this](const QVariant& result) {
        submitFromMarketDetail(this, PriceOrder::Listing, result.toStringList(), inventoryLocation(), code_,
                               locationCode_);
    });
}

void MarketListDetail::back() {
    // The view is loaded again for the detail's own location before the page is popped, so the
    // overview reappears with current counts.
    const Status reloaded = api::FetchDataApi().getMarketData(locationCode_);
    // Leaving always works: the detail goes even when the view could not be
    // read, and the failure shows over the overview.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        // The detail does not know its stack, so it climbs to the nearest one among its parents.
        // The loop must end after the pop, which may take apart the parents it is walking.
        if (auto* stack = dynamic_cast<pages::PageStack*>(w)) {
            stack->pop();
            break;
        }
    }
    // Uses only the local status and a free function, nothing of the detail, since the page has
    // already been popped.
    if (!reloaded) raiseError(reloaded.error());
}

}  // namespace tlk::widgets::moduls::market
