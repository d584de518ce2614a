// SortableTable: a table view over a model of our own, for the screens' data
// tables. The owner keeps the rows, the sort column and the direction: a
// click on a sortable header only asks the owner to sort (ascending when the
// column is not the current one, else the reverse of the current direction),
// and the header's indicator shows whatever the owner last set, on no column
// while that column is not sortable. Qt's own sorting stays off.
//
// With no rows the table shows "No items" (the app string
// "empty_table_header"), italic, 18 points, in its text colour. Each table
// has its fill and text colour and may fill every second row. Cells are plain
// text; a cell of a selectable column can be selected with a click and its
// text copied with the copy key. The Actions column holds image buttons painted by one delegate, so a
// table of thousands of rows builds no widget per cell; the buttons' clicks
// reach the owner with the row's id and the action's name. Having no widget,
// a button is named by its row and action ("row:<id>:<action>" in tests);
// clickAction(id, action) clicks it through the view as the player would.
//
// Threads: the GUI thread.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QTableView;

namespace tlk::widgets::common_widgets {

struct TableColumn {
    QString header;
    bool sortable = true;
    double widthShare = 1;  // columns share the width in proportion
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    int fixedWidth = 0;    // pixels, taken before the shares; 0: a share
    bool oneLine = false;  // cut with "…" instead of wrapping
    // The player can select a cell of the column and copy its text.
    bool selectable = false;
};

struct TableAction {
    QString name;     // the owner's name for it
    QString image;    // a path for the image cache
    QString tooltip;  // shown while the pointer rests on it
    int width = 30;
};

struct TableCell {
    QString text;
    QImage icon;  // drawn before the text, when set
};

struct TableRow {
    QString id;
    std::vector<TableCell> cells;      // by column; the Actions column's is not read
    std::vector<TableAction> actions;  // shown in the Actions column, left to right
};

// Amber in a shade deep enough for white text.
inline const QColor kDeepAmber(0x8F, 0x6B, 0x00);

struct TableStyle {
    QColor fill = Qt::white;
    QColor text{0x21, 0x21, 0x21};
    std::optional<QColor> stripe;  // every second row's fill
    int firstStripedRow = 1;       // 0: the 1st, 3rd… rows; 1: the 2nd, 4th…
    int headerPoints = 18;
    int cellPoints = 12;
};

class SortableTableModel;

class SortableTable : public QWidget {
    Q_OBJECT

public:
    using SortRequest = std::function<void(int column, bool ascending)>;
    using ActionHandler = std::function<void(const QString& rowId, const QString& action)>;

    // `actionsColumn` is the index of the Actions column (-1 for none); it
    // is never sortable.
    SortableTable(std::vector<TableColumn> columns, int actionsColumn, TableStyle style, QWidget* parent = nullptr);
    ~SortableTable() override;

    void setSortRequestHandler(SortRequest handler) { onSort_ = std::move(handler); }
    void setActionHandler(ActionHandler handler) { onAction_ = std::move(handler); }

    void setRows(std::vector<TableRow> rows);
    // The text shown while there are no rows ("No items" until set).
    void setEmptyText(const QString& text);
    QString emptyText() const;
    // The owner's sort state, shown by the header's indicator.
    void setSortState(int column, bool ascending);
    int sortColumn() const { return sortColumn_; }
    bool sortAscending() const { return ascending_; }

    QTableView* view() const { return view_; }
    int rowCount() const;
    // Where a row's action button is, in the view's viewport; empty when the
    // row or action is not there.
    QRect actionRect(int row, const QString& action) const;
    // Clicks the button "row:<id>:<action>" through the view; false when the
    // row is not shown or has no such action.
    bool clickAction(const QString& rowId, const QString& action);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void headerClicked(int column);
    void showIndicator();
    void shareWidths();

    std::vector<TableColumn> columns_;
    int actionsColumn_;
    int sortColumn_ = -1;
    bool ascending_ = true;
    SortRequest onSort_;
    ActionHandler onAction_;
    SortableTableModel* model_;
    QTableView* view_;
    QLabel* placeholder_;
    friend class ActionsDelegate;
};

}  // namespace tlk::widgets::common_widgets
