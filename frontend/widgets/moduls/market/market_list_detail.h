// MarketListDetail: the open market entries of one asset at one location,
// where the player trades it. An ordinary asset shows two tables side by
// side, "Sell" (the other players' bids, into which the player sells) and
// "Buy" (the sale listings the player can buy); the faucet shows one table,
// "Faucet". Each row has Info (pins a card to the market info bar) and
// either Cancel (the player's own entry) or Bid (take it); the "+" buttons
// over the Sell and Buy tables start a new bid or sale listing.
//
// The market overview loads the asset's entries (getMarketItems) and pushes
// a new detail onto the market page's own page stack; the detail's back
// button reloads the market view and pops it, even when that reload fails.
// It shows the shared entry list of `marketItemsProvider`; sorting a table
// reorders that list itself, so a reload brings the backend's order back.
//
// Every action prepares the transaction in the backend on the GUI thread and
// sends it only once the player agreed: a cancellation after a yes/no
// question, a taking through the review dialogs. Answers that cannot be read
// are failures and are raised; nothing opens after them.
//
// Threads: the GUI thread only.
#pragma once

#include "base/result.h"
#include "global_state_container.h"
#include "models/backend/market_items.h"
#include "models/backend/market_view_data.h"
#include "observable.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

class QLabel;

namespace tlk::widgets::common_widgets {
class ImageButton;
class OverlayDialog;
class PictureView;
class SortableTable;
}  // namespace tlk::widgets::common_widgets

namespace tlk::widgets::moduls::market {

// The id of the last row whose Cancel or Bid was pressed; a confirmed
// cancellation removes that row and sets it back to 0.
inline const frontend::Provider<frontend::Observable<std::int64_t>> idProvider{
    "idProvider", &frontend::makeValue<std::int64_t, 0>};

// Entry types of the tables (the `type` of a market entry).
inline constexpr const char* kFaucetEntry = "FAUCET";
inline constexpr const char* kBidEntry = "TOKEN-BUY";
inline constexpr const char* kListingEntry = "TOKEN-SELL";

// The sort column that sorts nothing: the Actions column.
inline constexpr int kActionsColumn = 3;

class MarketListDetail : public QWidget {
    Q_OBJECT

public:
    // `type` is the market type of the tile ("FAUCET" or another); the
    // picture and label are the tile's, shown while the market view holds
    // nothing newer for the asset.
    MarketListDetail(QString code, QString locationCode, QString type, QString imagePath, QString label,
                     QWidget* parent = nullptr);
    ~MarketListDetail() override;

    const QString& code() const { return code_; }
    const QString& locationCode() const { return locationCode_; }
    const QString& type() const { return type_; }

    // The asset as the market view holds it now, or as it last held it (at
    // first: the tile's picture and label).
    models::backend::market_view_data::MarketViewItem asset() const { return asset_; }

    // Sorts the entries of `tableType` in the shared list by `column` (0
    // date, 1 quantity, 2 price) and records the table's sort state; a
    // table without entries changes nothing.
    void sortTable(int column, bool ascending, const QString& tableType);

    // The row actions. The cancellations ask first and send on Yes; the
    // takings open the review for the row and asset given, as they were
    // when the player clicked.
    void _cancelTokenSell(QWidget* context, std::int64_t id);
    void _cancelTokenBuy(QWidget* context, std::int64_t id);
    // The question's yes action: sends the pending cancellation behind the
    // wait dialog, then closes `question`.
    void _callConfirm(common_widgets::OverlayDialog* question);
    void _tokenSellAccept(QWidget* context, const models::backend::market_items::MarketItems& entry,
                          const models::backend::market_view_data::MarketViewItem& asset);
    void _tokenBuyAccept(QWidget* context, const models::backend::market_items::MarketItems& entry,
                         const models::backend::market_view_data::MarketViewItem& asset, bool faucet);

    // The sort state of each table: column and direction.
    frontend::Observable<int> faucetColumnIndexProvider{kActionsColumn};
    frontend::Observable<bool> faucetIsAscendingProvider{true};
    frontend::Observable<int> sellColumnIndexProvider{kActionsColumn};
    frontend::Observable<bool> sellIsAscendingProvider{true};
    frontend::Observable<int> buyColumnIndexProvider{kActionsColumn};
    frontend::Observable<bool> buyIsAscendingProvider{true};

private:
    struct Table;

    void refresh();
    void refreshHeader();
    void refreshTable(Table& table);
    void rowAction(const Table& table, const QString& rowId, const QString& action);
    void askToCancel(QWidget* context, const Result<QString>& prepared, const char* question);
    void afterTaking(QWidget* context, common_widgets::OverlayDialog* review, std::int64_t id);
    void createOffer();
    void createListing();
    void back();

    QString code_;
    QString locationCode_;
    QString type_;
    models::backend::market_view_data::MarketViewItem asset_;
    common_widgets::PictureView* picture_ = nullptr;
    QLabel* label_ = nullptr;
    common_widgets::ImageButton* listingPlus_ = nullptr;
    std::vector<Table> tables_;
};

}  // namespace tlk::widgets::moduls::market
