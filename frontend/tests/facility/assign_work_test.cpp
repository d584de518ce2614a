// The work assignment dialog: its lists, tiles and the selection toggle, what
// confirm hands the caller, and that every opening starts unselected.
#include "dialogs/dialog_fixture.h"

#include "widgets/common_widgets/assign_work/assign_work_dialog.h"
#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/common_dialogs.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace tlk::test {
namespace {
namespace assign_work_test {

using namespace widgets::common_widgets;
using namespace widgets::common_widgets::assign_work;

// A work item with fixed tier and work, which the tile test reads back as "Tier: 2" and "Work
// required: 120". Tests vary the code, the label and the cost.
WorkItem item(const std::string& code, const std::string& label, models::OreAmounts cost = {3, 1, 2, 4}) {
    WorkItem it;
    it.code = code;
    it.label = label;
    it.imgUrl = "assets/icons/CanUpgrade.png";
    it.tier = 2;
    it.workRequired = 120;
    it.cost = cost;
    return it;
}

class AssignWorkTest : public DialogFixture {
protected:
    // What the assign action was called with: the caller's context, the dialog it is expected to
    // close, and the chosen code.
    struct Assigned {
        QWidget* context;
        OverlayDialog* dialog;
        QString code;
    };

    // Opens the dialog with an assign action that records and does nothing else. It does not close
    // the dialog, so what is still open after a confirm shows the dialog's own behaviour.
    OverlayDialog* open(WorkLists lists) {
        return showAssignWorkDialog(
            window.get(),
            [this](QWidget* context, OverlayDialog* dialog, const QString& code) {
                assigned.push_back({context, dialog, code});
            },
            std::move(lists));
    }

    // The tiles in grid order, or none when the dialog has no list or the list no grid, as with
    // research that has no items.
    static std::vector<AssignWorkListItem*> tiles(OverlayDialog* dialog) {
        std::vector<AssignWorkListItem*> out;
        auto* list = dialog->findChild<WorkItemsList*>("workList");
        if (!list || !list->grid()) return out;
        for (QWidget* tile : list->grid()->tiles()) out.push_back(qobject_cast<AssignWorkListItem*>(tile));
        return out;
    }

    // Clicks the tile with this code, then lets the events it caused run, so the selection can be
    // read at once. A code without a tile clicks nothing.
    static void tap(OverlayDialog* dialog, const QString& code) {
        for (AssignWorkListItem* tile : tiles(dialog)) {
            if (tile->code() == code) QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(10, 10));
        }
        QApplication::processEvents();
    }

    // Returns a list rather than one code, so a selection that failed to leave its old tile would
    // show up as a second entry.
    static QStringList selectedCodes(OverlayDialog* dialog) {
        QStringList codes;
        for (AssignWorkListItem* tile : tiles(dialog))
            if (tile->isSelected()) codes << tile->code();
        return codes;
    }

    void confirm(OverlayDialog* dialog) {
        QTest::mouseClick(dialog->findChild<QPushButton*>("confirmButton"), Qt::LeftButton);
    }

    std::vector<Assigned> assigned;
};

TEST_F(AssignWorkTest, TapsToggleAndMoveTheSelectionAndConfirmHandsTheCodeToTheCaller) {
    OverlayDialog* dialog = open(WorkLists::factory(WorkItems{item("hook", "Hook"), item("net", "Net")}));
    EXPECT_EQ(dialog->panel()->size(), kAssignWorkDialogSize);
    ASSERT_EQ(tiles(dialog).size(), 2u);
    EXPECT_EQ(tiles(dialog)[0]->code(), "hook");
    EXPECT_TRUE(selectedCodes(dialog).isEmpty());

    tap(dialog, "hook");
    EXPECT_EQ(selectedCodes(dialog), QStringList{"hook"});
    // A tap on another tile moves the selection in one step; "hook" need not be tapped off first.
    tap(dialog, "net");
    EXPECT_EQ(selectedCodes(dialog), QStringList{"net"});

    confirm(dialog);
    ASSERT_EQ(assigned.size(), 1u);
    EXPECT_EQ(assigned[0].context, window.get());
    EXPECT_EQ(assigned[0].dialog, dialog);
    EXPECT_EQ(assigned[0].code, "net");
    // The assign action closes the dialog, not the dialog itself.
    EXPECT_EQ(openDialogs().size(), 1);
}

TEST_F(AssignWorkTest, ConfirmWithNothingOrADeselectionShowsNoItemSelectedAndStaysOpen) {
    // Two ways to have nothing selected: no tap at all, and two taps on the same tile, where the
    // second takes the first back.
    for (bool deselect : {false, true}) {
        SCOPED_TRACE(deselect);
        OverlayDialog* dialog = open(WorkLists::factory(WorkItems{item("hook", "Hook")}));
        if (deselect) {
            tap(dialog, "hook");
            tap(dialog, "hook");
            EXPECT_TRUE(selectedCodes(dialog).isEmpty());
        }
        confirm(dialog);
        EXPECT_TRUE(assigned.empty());
        QList<OverlayDialog*> open = openDialogs();
        // The notice opens on top of the work dialog, which stays below it. The size is asserted
        // because the lines after it index the list.
        ASSERT_EQ(open.size(), 2);
        EXPECT_EQ(open[0], dialog);
        EXPECT_EQ(open[1]->objectName(), "infoDialog");
        EXPECT_EQ(open[1]->findChild<QLabel*>("header")->text(), "No item selected");
        open[1]->close();
        dialog->close();
        // Deletes the closed dialogs now instead of when an event loop gets to them, so the next
        // pass counts its own dialogs alone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(AssignWorkTest, EveryOpeningStartsUnselectedAndCancelOrAClickBesideAssignsNothing) {
    // The first dialog is left by Cancel with a tile selected; the second must not inherit that
    // selection.
    OverlayDialog* first = open(WorkLists::factory(WorkItems{item("hook", "Hook")}));
    tap(first, "hook");
    QTest::mouseClick(first->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
    EXPECT_TRUE(first->isClosing());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    OverlayDialog* second = open(WorkLists::factory(WorkItems{item("hook", "Hook")}));
    EXPECT_TRUE(selectedCodes(second).isEmpty());
    // The click goes to the overlay itself, near its corner and beside the panel, which closes the
    // dialog like Cancel.
    QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(second->isClosing());
    EXPECT_TRUE(assigned.empty());
}

TEST_F(AssignWorkTest, EmptyAndAbsentListsShowTheirOwnText) {
    struct Case {
        const char* name;
        WorkLists lists;
        bool instruction;
        bool noItems;
    };
    // An empty factory list keeps its instruction and an empty grid, while research without items,
    // be it an empty list or no list, shows its own text and no grid.
    const Case cases[] = {
        {"empty factory", WorkLists::factory({}), true, false},
        {"empty research", WorkLists::research(WorkItems{}), false, true},
        {"absent research", WorkLists::research(std::nullopt), false, true},
        {"research", WorkLists::research(WorkItems{item("sonar", "Sonar")}), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OverlayDialog* dialog = open(c.lists);
        auto* instruction = dialog->findChild<QLabel*>("instruction");
        auto* noItems = dialog->findChild<QLabel*>("noItems");
        EXPECT_EQ(instruction != nullptr, c.instruction);
        EXPECT_EQ(noItems != nullptr, c.noItems);
        if (noItems) {
            EXPECT_EQ(noItems->text(), "No researchable items");
        }
        EXPECT_EQ(dialog->findChild<TileGrid*>() != nullptr, c.instruction);
        dialog->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(AssignWorkTest, TileShowsZeroCostsAndCutsALongLabelOnTwoLines) {
    const std::string longLabel(
        "A very long product name that cannot possibly fit into the two lines of a small tile at all");
    // Zero costs still get their line on the tile, and the label is long enough to be cut.
    OverlayDialog* dialog = open(WorkLists::factory(WorkItems{item("free", longLabel, {0, 0, 0, 0})}));
    // Lets the layout run, as the label's lines depend on the width it is given.
    QCoreApplication::processEvents();
    ASSERT_EQ(tiles(dialog).size(), 1u);
    AssignWorkListItem* tile = tiles(dialog)[0];
    for (const char* metal : {"al", "fe", "cu", "ti"}) {
        auto* line = tile->findChild<QLabel*>(metal);
        ASSERT_NE(line, nullptr) << metal;
        EXPECT_TRUE(line->text().endsWith("<b>0</b>")) << line->text().toStdString();
    }
    auto* label = tile->findChild<AutoSizeLabel*>("label");
    ASSERT_NE(label, nullptr);
    EXPECT_LE(label->shownLines().size(), 2);
    EXPECT_TRUE(label->shownLines().last().endsWith(QChar(0x2026)));
    EXPECT_EQ(tile->findChild<QLabel*>("workRequired")->text(), "Work required: 120");
    EXPECT_EQ(tile->findChild<QLabel*>("tier")->text(), "Tier: 2");
}

}  // namespace assign_work_test
}  // namespace
}  // namespace tlk::test
