// The sortable table: the owner's sort state, the click rule, the empty
// text, striped rows, action buttons and plain cells.
#include "support/fake_backend.h"
#include "widgets/common_widgets/sortable_table.h"

#include <gtest/gtest.h>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QTest>

#include <algorithm>

namespace tlk::widgets::common_widgets {
namespace {
namespace table_test {

// Must match the place of "Actions" in columns(): it is passed to the table as an index and used
// for header clicks and for the visualRect() of the cell.
constexpr int kActions = 3;

std::vector<TableColumn> columns() { return {{"Date"}, {"Qty"}, {"Price"}, {"Actions", true}}; }

// One cell for each of the four columns, the Actions cell left empty, then the buttons. An own row
// offers "cancel" in place of "bid", never both, which the action test relies on when it asks row
// 41 for "cancel".
TableRow row(const QString& id, int quantity, bool own = false) {
    return {id,
            {{"2024-09-05", {}}, {QString::number(quantity), {}}, {"10 Sat", {}}, {}},
            {{"info", "assets/buttons/information-i.png", "Info", 30},
             {own ? "cancel" : "bid", own ? "assets/buttons/close-x-red.png" : "assets/buttons/bid.png",
              own ? "Cancel" : "Bid", 30}}};
}

// An owner as the market detail keeps it: its column and direction, and
// nothing changes for an empty table.
struct Owner {
    // The member defaults are set before this body runs, so the table first receives kActions,
    // ascending. Both handlers capture this, so no click may reach the table once the owner is
    // gone.
    explicit Owner(SortableTable& t) : table(t) {
        table.setSortState(column, ascending);
        table.setSortRequestHandler([this](int c, bool a) {
            // Recorded before the empty check, so a test can tell a request that was refused from
            // one never made.
            requests.emplace_back(c, a);
            if (table.rowCount() == 0) return;
            column = c;
            ascending = a;
            // The indicator moves through this call, not through the click itself: after a click
            // on an empty table, which returns above, it is still at -1.
            table.setSortState(c, a);
        });
        table.setActionHandler([this](const QString& id, const QString& action) { actions << id + ":" + action; });
    }
    SortableTable& table;
    int column = kActions;
    bool ascending = true;
    std::vector<std::pair<int, bool>> requests;
    QStringList actions;
};

class Table : public testing::Test {
protected:
    // The window has to be on screen before a test runs: isVisible() on the empty text and the
    // positions used for mouse clicks depend on it.
    void SetUp() override {
        table.resize(600, 400);
        table.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
    }

    // Clicks the middle of a column's header. The position is in the header's viewport
    // coordinates, so the click goes to that viewport and not to the header itself.
    void clickHeader(int column) {
        QHeaderView* header = table.view()->horizontalHeader();
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
    }

    int indicator() const { return table.view()->horizontalHeader()->sortIndicatorSection(); }
    bool indicatorAscending() const {
        return table.view()->horizontalHeader()->sortIndicatorOrder() == Qt::AscendingOrder;
    }

    // Served before the table is made: the empty text is read once per
    // process.
    struct Served {
        Served() {
            fake.reset();
            fake.serveAssets();
        }
        test::FakeBackend fake;
    } served;
    // Has to stay declared after served: members are made in declaration order, so the assets are
    // there when the table is constructed, and the fake is destroyed after it.
    SortableTable table{columns(), kActions, TableStyle{}};
};

// A click on a new column asks for ascending, a second one on the same column for the reverse:
// here (1, true), (1, false), (2, true).
TEST_F(Table, HeaderClicksAskTheOwnerWhoKeepsTheState) {
    Owner owner(table);
    EXPECT_EQ(indicator(), -1);  // the owner starts on Actions

    // An empty table: the owner is asked and changes nothing, and neither
    // does the indicator.
    clickHeader(1);
    ASSERT_EQ(owner.requests.size(), 1u);
    EXPECT_EQ(owner.requests[0], std::make_pair(1, true));
    EXPECT_EQ(indicator(), -1);

    // The refused click left the sort state on Actions, so the next click on column 1 counts as
    // its first and asks for ascending again.
    table.setRows({row("1", 5), row("2", 3)});
    clickHeader(1);
    EXPECT_EQ(owner.requests.back(), std::make_pair(1, true));
    EXPECT_EQ(indicator(), 1);
    EXPECT_TRUE(indicatorAscending());
    clickHeader(1);
    EXPECT_EQ(owner.requests.back(), std::make_pair(1, false));
    EXPECT_EQ(indicator(), 1);
    EXPECT_FALSE(indicatorAscending());
    clickHeader(2);
    EXPECT_EQ(owner.requests.back(), std::make_pair(2, true));
    EXPECT_EQ(indicator(), 2);

    // The Actions header asks nothing.
    const auto asked = owner.requests.size();
    clickHeader(kActions);
    EXPECT_EQ(owner.requests.size(), asked);
    EXPECT_EQ(indicator(), 2);

    // The wallet's start: a sortable column, descending.
    table.setSortState(0, false);
    EXPECT_EQ(indicator(), 0);
    EXPECT_FALSE(indicatorAscending());
    clickHeader(0);
    EXPECT_EQ(owner.requests.back(), std::make_pair(0, true));
}

TEST_F(Table, EmptyTextWhileThereAreNoRows) {
    auto* empty = table.findChild<QLabel*>("emptyTableText");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->text(), "No items");
    EXPECT_TRUE(empty->font().italic());
    EXPECT_EQ(empty->font().pointSize(), 18);
    EXPECT_TRUE(empty->isVisible());
    table.setRows({row("1", 5)});
    EXPECT_FALSE(empty->isVisible());
    table.setRows({});
    EXPECT_TRUE(empty->isVisible());
}

// Stripes take every second row from firstStripedRow on: 1 colours rows 1 and 3, 0 colours rows 0
// and 2. The other rows must give no background at all, not a white one, hence the check on
// isValid().
TEST_F(Table, StripedRows) {
    const QColor amber(0xFF, 0xC1, 0x07), grey(0xEE, 0xEE, 0xEE);
    const struct {
        int first;
        QColor colour;
        std::vector<bool> striped;
    } cases[] = {{1, amber, {false, true, false, true}}, {0, grey, {true, false, true, false}}};
    for (const auto& c : cases) {
        TableStyle style;
        style.stripe = c.colour;
        style.firstStripedRow = c.first;
        SortableTable striped(columns(), kActions, style);
        striped.setRows({row("1", 1), row("2", 2), row("3", 3), row("4", 4)});
        auto* model = striped.view()->model();
        for (int r = 0; r < 4; ++r) {
            const QVariant fill = model->index(r, 0).data(Qt::BackgroundRole);
            EXPECT_EQ(fill.isValid(), c.striped[static_cast<std::size_t>(r)]) << "row " << r;
            if (fill.isValid()) {
                EXPECT_EQ(fill.value<QColor>(), c.colour);
            }
        }
    }
}

// clickAction() tells whether the row with that id has that action. Row 41 is not an own row, so
// it has no "cancel", and there is no row 43; both give false and leave the owner's list at three
// entries.
TEST_F(Table, ActionClicksReachTheOwnerWithTheRowsId) {
    Owner owner(table);
    table.setRows({row("41", 5), row("42", 3, true)});
    EXPECT_TRUE(table.clickAction("42", "cancel"));
    EXPECT_TRUE(table.clickAction("41", "info"));
    EXPECT_TRUE(table.clickAction("41", "bid"));
    EXPECT_FALSE(table.clickAction("41", "cancel"));
    EXPECT_FALSE(table.clickAction("43", "info"));
    EXPECT_EQ(owner.actions, (QStringList{"42:cancel", "41:info", "41:bid"}));

    // A click beside the buttons does nothing.
    const QRect cell = table.view()->visualRect(table.view()->model()->index(0, kActions));
    // Two points in from the cell's right edge, in the same viewport coordinates as visualRect().
    QTest::mouseClick(table.view()->viewport(), Qt::LeftButton, {}, QPoint(cell.right() - 2, cell.center().y()));
    EXPECT_EQ(owner.actions.size(), 3);

    // The owner may replace the rows from its handler.
    table.setActionHandler([this](const QString&, const QString&) { table.setRows({}); });
    // This handler has replaced the owner's. The row is gone by the time it returns, yet the click
    // still has to report true.
    EXPECT_TRUE(table.clickAction("41", "info"));
    EXPECT_EQ(table.rowCount(), 0);
}

TEST_F(Table, CellsArePlainText) {
    TableRow markup = row("1", 1);
    markup.cells[0].text = "<b>x</b>";
    table.setRows({markup});
    const QModelIndex index = table.view()->model()->index(0, 0);
    EXPECT_EQ(index.data(Qt::DisplayRole).toString(), "<b>x</b>");
    // Drawn as written: as wide as the seven characters, not one bold x.
    QStyleOptionViewItem option;
    // The option takes the view's state and then its font, so that the size hint and the
    // QFontMetrics below measure with the same one.
    option.initFrom(table.view());
    option.font = table.view()->font();
    const int width = table.view()->itemDelegateForIndex(index)->sizeHint(option, index).width();
    // A lower bound, since the hint may include padding. Text drawn as markup would need about the
    // width of one x and fall short.
    EXPECT_GE(width, QFontMetrics(table.view()->font()).horizontalAdvance("<b>x</b>"));
}

}  // namespace table_test
}  // namespace
}  // namespace tlk::widgets::common_widgets
