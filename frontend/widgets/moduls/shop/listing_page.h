// ListingPage: the body that the draft page and the stock page share. It
// lists the open listings of one shop view (a draft or the stocks) in a
// sortable table and lets the player pin a listing to the shop info bar or
// buy it: the backend prepares the purchase, the sale review confirms and
// sends it, and a bought listing leaves the page, its view and the market
// detail's list.
//
// The page is pushed onto the shop page's own page stack, and its back
// button pops it from there. Its sort state lives with the page and starts
// on the Actions column (no mark); sorting publishes a sorted copy of the
// view, so the order stays for later visits until the view is loaded anew.
//
// Threads: the GUI thread only.
#pragma once

#include "models/providers/view_providers.h"
#include "observable.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;

namespace tlk::widgets::common_widgets {
class PictureView;
class SortableTable;
}

namespace tlk::widgets::moduls::shop {

using ListingView = frontend::Provider<models::providers::view_providers::ShopMarketItemsNotifier>;
using ListingKey = std::optional<std::int64_t> models::backend::market_items::MarketItems::*;

class ListingPage : public QWidget {
    Q_OBJECT

public:
    // A column of the table: its heading and look, and its sort key (none
    // for the Actions column).
    struct Column {
        QString header;
        ListingKey key = nullptr;
        int fixedWidth = 0;
        Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
        bool oneLine = false;
    };

    // What tells the two pages apart.
    struct Setup {
        const ListingView* view;
        bool draft;  // the review is headed as a draft
        std::vector<Column> columns;  // the Actions column last
        // The header's picture and title; none: the view's own.
        std::optional<QString> picture = std::nullopt;
        std::optional<QString> title = std::nullopt;
    };

    // Sets the sort mark to `column` and `ascending`, then, for a column
    // with a key, publishes the view with its listings in that order.
    void sortTable(int column, bool ascending);

    const QString& assetCode() const { return assetCode_; }
    const QString& tabKey() const { return tabKey_; }
    common_widgets::SortableTable* table() const { return table_; }

protected:
    ListingPage(QString assetCode, QString tabKey, Setup setup, QWidget* parent);

    // The sort state: the column (initially Actions) and the direction.
    frontend::Observable<int> sortColumn_;
    frontend::Observable<bool> ascending_{true};

private:
    models::providers::view_providers::ShopMarketItemsNotifier& view() const;
    void refresh();
    void goBack();
    void pinInfo(std::int64_t id);
    void _tokenSellAccept(QWidget* context, std::int64_t id);

    QString assetCode_;
    QString tabKey_;
    Setup setup_;
    int actionsColumn_;
    common_widgets::SortableTable* table_ = nullptr;
    QHBoxLayout* header_ = nullptr;
    common_widgets::PictureView* picture_ = nullptr;
    QLabel* title_ = nullptr;
};

}  // namespace tlk::widgets::moduls::shop
