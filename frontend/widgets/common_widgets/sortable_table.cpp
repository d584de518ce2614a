/*
 * Shows rows in the order the owner hands them over and never sorts them itself. A header click
 * goes to onSort_ with the wanted column and direction; the owner then answers with setRows() and
 * setSortState(). Cells come from SortableTableModel, while ActionsDelegate paints the buttons of
 * the actions column and reports their clicks through onAction_. Column widths follow the
 * viewport: its resize reaches eventFilter(), which calls shareWidths().
 */
#include "widgets/common_widgets/sortable_table.h"

#include "helper/image_cache.h"
#include "helper/string_helper.h"
#include "widgets/common_widgets/game_tooltip.h"
#include "widgets/common_widgets/image_button.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableView>

#include <algorithm>

namespace tlk::widgets::common_widgets {

namespace {

constexpr int kRowHeight = 44;
constexpr int kActionGap = 5;

// Layout and painting both take their picture from here, so a button's rectangle has the
// proportions of the image drawn into it.
QImage actionImage(const TableAction& action) {
    const QSize placeholder(action.width, action.width);
    return helper::InternalImageCache::instance().getCachedImage(action.image, placeholder)->image();
}

}  // namespace

// Holds its own copies of the columns and the style, and the rows by value. A row may have fewer
// cells than there are columns; the rest read as empty.
class SortableTableModel : public QAbstractTableModel {
public:
    SortableTableModel(const std::vector<TableColumn>& columns, TableStyle style, QObject* parent)
        : QAbstractTableModel(parent), columns_(columns), style_(std::move(style)) {}

    void setRows(std::vector<TableRow> rows) {
        // The reset makes the view forget its indexes and selection. References from row() end
        // here too, so none may be kept across a call.
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    // Unchecked: the index has to lie between 0 and rowCount() - 1.
    const TableRow& row(int index) const { return rows_[static_cast<std::size_t>(index)]; }
    // With duplicate ids the first row wins; -1 means none.
    int find(const QString& id) const {
        for (std::size_t i = 0; i < rows_.size(); ++i)
            if (rows_[i].id == id) return static_cast<int>(i);
        return -1;
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        // A flat table: a valid parent is a cell, and cells have no children.
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(columns_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        const TableRow& r = row(index.row());
        const auto column = static_cast<std::size_t>(index.column());
        const TableCell* cell = column < r.cells.size() ? &r.cells[column] : nullptr;
        switch (role) {
            case Qt::DisplayRole:
                return cell ? cell->text : QString();
            case Qt::DecorationRole:
                return cell && !cell->icon.isNull() ? QVariant(cell->icon) : QVariant();
            case Qt::TextAlignmentRole:
                return QVariant::fromValue(columns_[column].alignment);
            case Qt::ForegroundRole:
                return style_.text;
            case Qt::BackgroundRole:
                // firstStripedRow is compared with the row's remainder: 0 stripes rows 0, 2, 4 and
                // 1 stripes rows 1, 3, 5. Without a stripe colour the table's own fill shows
                // through.
                if (style_.stripe && index.row() % 2 == style_.firstStripedRow) return *style_.stripe;
                return {};
            default:
                return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
        if (role == Qt::DisplayRole) return columns_[static_cast<std::size_t>(section)].header;
        // A narrow fixed column cuts its heading ("Qty", "Stocks included"):
        // the whole text stays one pointer rest away.
        if (role == Qt::ToolTipRole) return columns_[static_cast<std::size_t>(section)].header;
        if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid()) return Qt::NoItemFlags;
        return columns_[static_cast<std::size_t>(index.column())].selectable ? Qt::ItemIsEnabled | Qt::ItemIsSelectable
                                                                             : Qt::ItemIsEnabled;
    }

private:
    std::vector<TableColumn> columns_;
    TableStyle style_;
    std::vector<TableRow> rows_;
};

// A cell on one line, cut with "…" where the view would wrap it.
class OneLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // The view has word wrap on for the other columns, so it is taken off here, after the base
        // class has filled the option.
        option->features &= ~QStyleOptionViewItem::WrapText;
        option->textElideMode = Qt::ElideRight;
    }
};

// Paints a row's action buttons in the Actions cell and turns a click on one
// into the owner's call.
class ActionsDelegate : public QStyledItemDelegate {
public:
    explicit ActionsDelegate(SortableTable* table) : QStyledItemDelegate(table), table_(table) {}

    // The button rectangles of a row, in the cell `cell`.
    static std::vector<QRect> layout(const TableRow& row, const QRect& cell) {
        // Painting, clicks, tooltips and actionRect() all use these rectangles, and rects[i]
        // belongs to row.actions[i], so the order must stay the same. In a cell starting at x 100,
        // two buttons 24 wide start at 105 and 134. One 24 high in a 44 high cell sits 10 below
        // its top.
        std::vector<QRect> out;
        int x = cell.left() + kActionGap;
        for (const TableAction& action : row.actions) {
            const QSize size = imageSizeAtWidth(actionImage(action), action.width);
            out.emplace_back(QPoint(x, cell.top() + (cell.height() - size.height()) / 2), size);
            x += size.width() + kActionGap;
        }
        return out;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The base class's paint is not called, so the stripe has to be drawn here or it would
        // break off at this column.
        if (const QVariant fill = index.data(Qt::BackgroundRole); fill.isValid())
            painter->fillRect(option.rect, fill.value<QColor>());
        const TableRow& row = table_->model_->row(index.row());
        const auto rects = layout(row, option.rect);
        // The painter is shared with the other cells, so the render hint must not outlast this
        // one.
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        for (std::size_t i = 0; i < rects.size(); ++i) painter->drawImage(rects[i], actionImage(row.actions[i]));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        // Buttons are laid out from the left edge, so a cell of no width is enough to measure
        // them. Two buttons 24 wide end at pixel 57, and with the gap the hint is 62.
        const auto rects = layout(table_->model_->row(index.row()), QRect(0, 0, 0, kRowHeight));
        return {rects.empty() ? 0 : rects.back().right() + kActionGap, kRowHeight};
    }

    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        // Buttons act on the release of the left button. Events that hit no button answer false,
        // which leaves them to the view.
        if (event->type() != QEvent::MouseButtonRelease) return false;
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        const TableRow& row = table_->model_->row(index.row());
        const auto rects = layout(row, option.rect);
        for (std::size_t i = 0; i < rects.size(); ++i) {
            if (!rects[i].contains(mouse->position().toPoint())) continue;
            // Copies: the owner may replace the rows from its handler.
            const QString id = row.id;
            const QString name = row.actions[i].name;
            if (table_->onAction_) table_->onAction_(id, name);
            return true;
        }
        return false;
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event->type() != QEvent::ToolTip) return false;
        const TableRow& row = table_->model_->row(index.row());
        const auto rects = layout(row, option.rect);
        for (std::size_t i = 0; i < rects.size(); ++i) {
            if (rects[i].contains(event->pos())) {
                // Escaping shows the tooltip's text literally, while the qt tag makes it rich
                // text, which Qt wraps over several lines.
                showGameTooltip(event->globalPos(), QString("<qt>%1</qt>").arg(row.actions[i].tooltip.toHtmlEscaped()),
                                view);
                return true;
            }
        }
        // Between the buttons the text is empty, and the base class's tooltip is not asked for
        // either.
        showGameTooltip({}, {}, view);
        return true;
    }

private:
    SortableTable* table_;
};

SortableTable::SortableTable(std::vector<TableColumn> columns, int actionsColumn, TableStyle style, QWidget* parent)
    : QWidget(parent), columns_(std::move(columns)), actionsColumn_(actionsColumn) {
    // The actions column cannot be sorted, whatever its description says. An index outside the
    // columns becomes -1, so later code needs only one test for "no actions column".
    if (actionsColumn_ >= 0 && actionsColumn_ < static_cast<int>(columns_.size()))
        columns_[static_cast<std::size_t>(actionsColumn_)].sortable = false;
    else
        actionsColumn_ = -1;

    model_ = new SortableTableModel(columns_, style, this);
    view_ = new QTableView(this);
    view_->setObjectName("sortableTableView");
    view_->setModel(model_);
    // Otherwise the view would ask the model to sort on a header click; here that is the owner's
    // task.
    view_->setSortingEnabled(false);
    view_->setShowGrid(false);
    view_->setWordWrap(true);
    view_->setSelectionMode(QAbstractItemView::NoSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setFocusPolicy(Qt::NoFocus);
    view_->setFrameShape(QFrame::NoFrame);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Selection exists only for copying a cell. It needs the focus for the key press to arrive,
    // and the filter to catch it; a table without a selectable column has none of the three.
    if (std::any_of(columns_.begin(), columns_.end(), [](const TableColumn& c) { return c.selectable; })) {
        view_->setSelectionMode(QAbstractItemView::SingleSelection);
        view_->setSelectionBehavior(QAbstractItemView::SelectItems);
        view_->setFocusPolicy(Qt::ClickFocus);
        view_->installEventFilter(this);
    }
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->verticalHeader()->setDefaultSectionSize(kRowHeight);
    view_->setIconSize(QSize(20, 20));
    // A view does not own its delegates, so this table is their parent.
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].oneLine) view_->setItemDelegateForColumn(static_cast<int>(i), new OneLineDelegate(this));
    // Set after the one-line delegates, so it wins when the actions column is also marked oneLine.
    if (actionsColumn_ >= 0) view_->setItemDelegateForColumn(actionsColumn_, new ActionsDelegate(this));

    QHeaderView* header = view_->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicatorClearable(true);
    header->setHighlightSections(false);
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(header, &QHeaderView::sectionClicked, this, &SortableTable::headerClicked);
    // A fixed width is kept even where the style would keep sections wider.
    for (const TableColumn& c : columns_)
        if (c.fixedWidth > 0) header->setMinimumSectionSize(std::min(header->minimumSectionSize(), c.fixedWidth));

    QFont cellFont("Baloo");
    cellFont.setPointSize(style.cellPoints);
    view_->setFont(cellFont);
    QFont headerFont("Baloo");
    headerFont.setPointSize(style.headerPoints);
    headerFont.setBold(true);
    header->setFont(headerFont);
    // HexArgb keeps the alpha, which the plain name() would drop, so a see-through fill stays
    // see-through.
    const QString fill = style.fill.name(QColor::HexArgb);
    const QString text = style.text.name(QColor::HexArgb);
    view_->setStyleSheet(QString("QTableView { background-color: %1; color: %2; border: none; }"
                                 " QHeaderView { background-color: %1; }"
                                 " QHeaderView::section { background-color: %1; color: %2; border: none;"
                                 " padding: 4px 6px; }"
                                 // The view's style sheet would give it the default text colour.
                                 " QLabel#emptyTableText { color: %2; background: transparent; }")
                             .arg(fill, text));

    // A child of the viewport, so it lies over the cell area and moves in the viewport's
    // coordinates. It starts visible because the table starts without rows.
    placeholder_ = new QLabel(helper::StringHelper::instance().getAppString("empty_table_header"), view_->viewport());
    placeholder_->setObjectName("emptyTableText");
    placeholder_->setTextFormat(Qt::PlainText);
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setMinimumSize(100, 50);
    QFont italic("Baloo");
    italic.setPointSize(18);
    italic.setItalic(true);
    placeholder_->setFont(italic);
    QPalette palette = placeholder_->palette();
    palette.setColor(QPalette::WindowText, style.text);
    placeholder_->setPalette(palette);
    placeholder_->adjustSize();
    placeholder_->setVisible(true);
    // A table squeezed below its heading and "No items" would show only a
    // sliver of the text.
    setMinimumHeight(header->sizeHint().height() + placeholder_->height());

    // The viewport's width is known only once the view has laid it out.
    view_->viewport()->installEventFilter(this);
    showIndicator();
}

SortableTable::~SortableTable() = default;

// Resizes are only observed and pass on to the viewport; the copy key is swallowed. The viewport's
// filter is installed after placeholder_ exists, because shareWidths() moves that label.
bool SortableTable::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_->viewport() && event->type() == QEvent::Resize) shareWidths();
    // The view itself would copy the current cell, selectable or not.
    if (watched == view_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        const QModelIndexList selected = view_->selectionModel()->selectedIndexes();
        // With nothing selected the clipboard keeps its content, though the key still counts as
        // handled.
        if (!selected.isEmpty()) QGuiApplication::clipboard()->setText(selected.first().data().toString());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// The whole content is replaced and the sort state stays as it was, so an owner that sorted anew
// also calls setSortState().
void SortableTable::setRows(std::vector<TableRow> rows) {
    model_->setRows(std::move(rows));
    placeholder_->setVisible(model_->rowCount() == 0);
    shareWidths();
}

void SortableTable::setEmptyText(const QString& text) {
    if (placeholder_->text() == text) return;
    placeholder_->setText(text);
    placeholder_->adjustSize();
    // The label has a new size, and shareWidths() is also what centres it.
    shareWidths();
}

QString SortableTable::emptyText() const { return placeholder_->text(); }

// Moves no rows. A column that is out of range or not sortable hides the arrow, but is still kept
// for the next header click to compare with.
void SortableTable::setSortState(int column, bool ascending) {
    sortColumn_ = column;
    ascending_ = ascending;
    showIndicator();
}

int SortableTable::rowCount() const { return model_->rowCount(); }

// In viewport coordinates, so the result changes with scrolling and may lie outside the visible
// part. It is empty for an unknown row or action, or without an actions column.
QRect SortableTable::actionRect(int row, const QString& action) const {
    if (actionsColumn_ < 0 || row < 0 || row >= model_->rowCount()) return {};
    const QRect cell = view_->visualRect(model_->index(row, actionsColumn_));
    const TableRow& r = model_->row(row);
    const auto rects = ActionsDelegate::layout(r, cell);
    for (std::size_t i = 0; i < rects.size(); ++i)
        if (r.actions[i].name == action) return rects[i];
    return {};
}

bool SortableTable::clickAction(const QString& rowId, const QString& action) {
    const int row = model_->find(rowId);
    if (row < 0) return false;
    // Scrolling comes first because the rectangle depends on it. Without an actions column the
    // index falls back to column 0, and the empty rectangle then ends the call with false.
    view_->scrollTo(model_->index(row, std::max(actionsColumn_, 0)));
    const QRect rect = actionRect(row, action);
    if (rect.isEmpty()) return false;
    const QPointF at = rect.center();
    const QPointF global = view_->viewport()->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    // Press and release go through the viewport like a user's click, so they take the same path to
    // ActionsDelegate::editorEvent(). The answer true means that the click was sent, not that a
    // handler ran.
    QApplication::sendEvent(view_->viewport(), &press);
    QApplication::sendEvent(view_->viewport(), &release);
    return true;
}

void SortableTable::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The new size passes on to the viewport, whose resize event shares out the widths.
    view_->setGeometry(rect());
}

void SortableTable::headerClicked(int column) {
    const bool sortable = column >= 0 && column < static_cast<int>(columns_.size()) &&
                          columns_[static_cast<std::size_t>(column)].sortable;
    if (sortable && onSort_) {
        // With column 2 sorted ascending, a click on it asks for (2, false) and a click on column
        // 4 for (4, true). Nothing is stored here: unless the owner calls setSortState(), the same
        // click asks for the same thing again.
        const bool ascending = column == sortColumn_ ? !ascending_ : true;
        onSort_(column, ascending);
    }
    // The header flips its own indicator before it reports the click; the
    // owner's state wins.
    showIndicator();
}

void SortableTable::showIndicator() {
    QHeaderView* header = view_->horizontalHeader();
    const bool shown = sortColumn_ >= 0 && sortColumn_ < static_cast<int>(columns_.size()) &&
                       columns_[static_cast<std::size_t>(sortColumn_)].sortable;
    // Section -1 is Qt's way to show no arrow.
    const int section = shown ? sortColumn_ : -1;
    const Qt::SortOrder order = ascending_ ? Qt::AscendingOrder : Qt::DescendingOrder;
    // An unchanged state is not set again, which spares the header a needless update.
    if (header->sortIndicatorSection() != section || header->sortIndicatorOrder() != order)
        header->setSortIndicator(section, order);
}

// The first pass adds up fixed widths and shares, the second sets the columns. At 600 wide, with
// one column fixed at 100 and three equal shares, 500 is left: two columns get 166 and the last
// 168, so no gap remains at the right.
void SortableTable::shareWidths() {
    double total = 0;
    int fixed = 0;
    // Stays at the column count, which matches no index, when every column is fixed.
    std::size_t lastShared = columns_.size();
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (columns_[i].fixedWidth > 0) {
            fixed += columns_[i].fixedWidth;
            continue;
        }
        total += columns_[i].widthShare;
        lastShared = i;
    }
    const int width = view_->viewport()->width();
    // Fixed columns wider than the viewport leave the shared ones nothing, rather than a negative
    // width.
    const int shared = std::max(0, width - fixed);
    int used = 0;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        int w = columns_[i].fixedWidth;
        if (w <= 0) {
            // The last shared column takes what rounding left over.
            w = i == lastShared ? shared - used
                                : static_cast<int>(shared * columns_[i].widthShare / std::max(total, 1e-9));
            used += w;
        }
        view_->setColumnWidth(static_cast<int>(i), std::max(0, w));
    }
    // Centred in the viewport. The lower bound of 0 on y keeps the top of the text in view when
    // the viewport is shorter than the label.
    placeholder_->move((width - placeholder_->width()) / 2,
                       std::max(0, (view_->viewport()->height() - placeholder_->height()) / 2));
}

}  // namespace tlk::widgets::common_widgets
