// The facility dialogs opened through the later-screens registry with
// recording confirm actions: panels, the metal row's order and badges, the
// levels, what Yes hands over, and closing by the dialog's own handle.
#include "dialogs/dialog_fixture.h"

#include "global_state_container.h"
#include "later_screens.h"
#include "models/providers/error_provider.h"
#include "widgets/common_widgets/error_dialog.h"
#include "widgets/common_widgets/facility_dialog_parts.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace tlk::test {
namespace {
namespace facility_dialogs_test {

using namespace widgets::common_widgets;
using frontend::LaterScreens;
namespace ep = models::providers::error_provider;

// What a confirm action was handed.
struct Confirmed {
    // Expected to be the window the dialog was opened on.
    QWidget* context = nullptr;
    // Not owned. It is valid only until the closed dialog's deferred delete has been processed.
    OverlayDialog* dialog = nullptr;
    // The facility kind for a build, the next level for an upgrade, the current level for a
    // dismantling.
    QVariant value;
};

// open() gives each dialog a confirm action that appends to `confirmed`, so a test can tell
// whether Yes fired, how often and with what.
class FacilityDialogs : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        LaterScreens::instance().clear();
    }

    // Opens `which` through the registry with the given amounts; Yes records
    // and then runs `then` with the handle it was given.
    OverlayDialog* open(const char* which, MetalAmounts m, std::int64_t level = 3,
                        std::function<void(OverlayDialog*)> then = {}) {
        QVariantList args;
        const QString name = which;
        // Amounts are passed as AL, CU, FE, TI, which is not the order in which the badges appear.
        const QVariantList metals{qlonglong(m.al), qlonglong(m.cu), qlonglong(m.fe), qlonglong(m.ti)};
        if (name == LaterScreens::kAddFacilityDialog) {
            // A build takes a question, a picture, a name, the four amounts, the kind and the
            // action; it has no level.
            args = QVariantList{"Build a mine?", "assets/constructs/mine-lvl-1.png", "Sat Lake mine"} + metals;
            args << "mine"
                 << QVariant::fromValue(LaterScreens::FacilityConfirm([this, then](QWidget* c, OverlayDialog* d,
                                                                                   const QVariant& v) {
                        // Recorded before `then` runs, because `then` may close the dialog.
                        confirmed.push_back({c, d, v});
                        if (then) then(d);
                    }));
        } else {
            const bool upgrade = name == LaterScreens::kUpgradeFacilityDialog;
            const QString picture = QString("assets/constructs/mine-lvl-%1.png");
            // Upgrade and dismantle share one layout except for the fourth argument: the picture
            // of the next level for an upgrade, the facility's name for a dismantling. At level 6
            // an upgrade gets mine-lvl-6.png and mine-lvl-7.png.
            args = QVariantList{"Mine?", qlonglong(level), picture.arg(level),
                                upgrade ? picture.arg(level + 1) : QString("SAT-LAKE mine")} +
                   metals;
            args << QVariant::fromValue(LaterScreens::FacilityConfirm([this, then](QWidget* c, OverlayDialog* d,
                                                                                    const QVariant& v) {
                confirmed.push_back({c, d, v});
                if (then) then(d);
            }));
        }
        LaterScreens::instance().openDialog(name, window.get(), args);
        return openDialogs().isEmpty() ? nullptr : openDialogs().last();
    }

    // Lists the metal row as "CODE=amount". The first six characters of each object name are a
    // prefix and are cut off, and the amount is the accessible name. The search is recursive, so
    // every widget below the row counts as a badge.
    static QStringList badges(OverlayDialog* dialog) {
        QStringList codes;
        for (QWidget* badge : dialog->findChild<QWidget*>("metalRow")->findChildren<QWidget*>()) {
            codes << badge->objectName().mid(6) + "=" + badge->accessibleName();
        }
        return codes;
    }

    // Grows across all dialogs of a test; a test that opens several and checks for one entry must
    // clear it.
    std::vector<Confirmed> confirmed;
};

// The order matters: YesHandsItsValueAndLeavesClosingToTheAction matches its expected values by
// index.
const char* const kAll[] = {LaterScreens::kAddFacilityDialog, LaterScreens::kUpgradeFacilityDialog,
                            LaterScreens::kDismantleFacilityDialog};

// Runs three dialogs against four sets of amounts. Zero and negative amounts get no badge: {-5, 0,
// 0, 12} leaves only TI=12. The last set shows the order, with FE=300 ahead of CU=200 although
// copper is passed first.
TEST_F(FacilityDialogs, PanelsTextsAndBadgesInMetalOrder) {
    const struct {
        const char* which;
        QSize size;
        const char* text;
    } dialogs[] = {{LaterScreens::kAddFacilityDialog, {450, 320}, "Resources needed"},
                   {LaterScreens::kUpgradeFacilityDialog, {450, 350}, "Resources needed"},
                   {LaterScreens::kDismantleFacilityDialog, {450, 320}, "Gain resources"}};
    const struct {
        MetalAmounts amounts;
        QStringList badges;
    } rows[] = {
        {{0, 0, 0, 0}, {}},
        {{0, 0, 40, 7}, {"FE=40", "TI=7"}},
        {{-5, 0, 0, 12}, {"TI=12"}},
        {{100, 200, 300, 4000}, {"AL=100", "FE=300", "CU=200", "TI=4000"}},
    };
    for (const auto& d : dialogs) {
        for (const auto& row : rows) {
            SCOPED_TRACE(QString("%1 %2").arg(d.which, row.badges.join(',')).toStdString());
            OverlayDialog* dialog = open(d.which, row.amounts);
            ASSERT_TRUE(dialog);
            EXPECT_EQ(dialog->panel()->size(), d.size);
            EXPECT_EQ(badges(dialog), row.badges);
            EXPECT_EQ(dialog->findChild<QLabel*>("metalText")->text(), d.text);
            EXPECT_TRUE(dialog->findChild<QPushButton*>("yesButton"));
            EXPECT_TRUE(dialog->findChild<QPushButton*>("noButton"));
            dialog->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
}

// The dialog receives only level 6 and must work out "Level 7" itself, whereas both pictures are
// handed to it by open().
TEST_F(FacilityDialogs, UpgradeAtSixShowsLevelsSixAndSeven) {
    OverlayDialog* dialog = open(LaterScreens::kUpgradeFacilityDialog, {1, 1, 1, 1}, 6);
    ASSERT_TRUE(dialog);
    auto* current = dialog->findChild<QWidget*>("current");
    auto* next = dialog->findChild<QWidget*>("next");
    EXPECT_EQ(current->findChild<QLabel*>("level")->text(), "Level 6");
    EXPECT_EQ(next->findChild<QLabel*>("level")->text(), "Level 7");
    // The cast is unchecked, so the child named "picture" has to be a PictureView.
    EXPECT_EQ(static_cast<PictureView*>(current->findChild<QWidget*>("picture"))->path(),
              "assets/constructs/mine-lvl-6.png");
    EXPECT_EQ(static_cast<PictureView*>(next->findChild<QWidget*>("picture"))->path(),
              "assets/constructs/mine-lvl-7.png");
    EXPECT_EQ(static_cast<PictureView*>(dialog->findChild<QWidget*>("arrow"))->path(),
              "assets/icons/level-up-arrow.png");
}

TEST_F(FacilityDialogs, YesHandsItsValueAndLeavesClosingToTheAction) {
    // All dialogs open at level 4: the build hands over its kind, the upgrade 4 + 1 = 5, the
    // dismantling 4.
    const QVariant expected[] = {QString("mine"), QVariant::fromValue<qint64>(5), QVariant::fromValue<qint64>(4)};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(kAll[i]);
        confirmed.clear();
        OverlayDialog* dialog = open(kAll[i], {1, 0, 0, 0}, 4);
        QSignalSpy closed(dialog, &OverlayDialog::closed);
        QTest::mouseClick(dialog->findChild<QPushButton*>("yesButton"), Qt::LeftButton);
        ASSERT_EQ(confirmed.size(), 1u);
        EXPECT_EQ(confirmed[0].context, window.get());
        EXPECT_EQ(confirmed[0].dialog, dialog);
        EXPECT_EQ(confirmed[0].value, expected[i]);
        // Yes alone must not close the dialog; the action does that through its handle.
        EXPECT_EQ(closed.count(), 0);
        EXPECT_EQ(openDialogs(), QList<OverlayDialog*>{dialog});

        // A dialog opened meanwhile (by the poll) outlives the action's close.
        OverlayDialog* later = open(LaterScreens::kAddFacilityDialog, {});
        // The older dialog is closed while a newer one is on top, so closing has to act on the
        // handle and not on the last open dialog.
        confirmed[0].dialog->close();
        EXPECT_EQ(closed.count(), 1);
        EXPECT_EQ(openDialogs(), QList<OverlayDialog*>{later});
        later->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(FacilityDialogs, NoAndAClickOutsideCloseWithoutTheAction) {
    for (const char* which : kAll) {
        for (bool outside : {false, true}) {
            SCOPED_TRACE(QString("%1 %2").arg(which).arg(outside).toStdString());
            OverlayDialog* dialog = open(which, {1, 2, 3, 4});
            QSignalSpy closed(dialog, &OverlayDialog::closed);
            if (outside)
                QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
            else
                QTest::mouseClick(dialog->findChild<QPushButton*>("noButton"), Qt::LeftButton);
            EXPECT_EQ(closed.count(), 1);
            // Never cleared in this test, so an action fired in any earlier round would show up
            // here as well.
            EXPECT_TRUE(confirmed.empty());
            EXPECT_TRUE(openDialogs().isEmpty());
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
}

TEST_F(FacilityDialogs, ARefusedBuildClosesTheDialogThenShowsTheError) {
    // A local container keeps this error out of the global store. It is declared before the
    // listener and therefore outlives it.
    frontend::GlobalStateContainer container;
    ErrorDialog listener(window.get(), container);
    OverlayDialog* dialog = open(LaterScreens::kAddFacilityDialog, {10, 0, 0, 0}, 1, [&](OverlayDialog* d) {
        // Closing comes before raising, so that the error dialog is the only one left at the end.
        d->close();
        container.read(ep::errorProvider).raiseErrorWithParams("facility already present");
    });
    QPointer<OverlayDialog> watched = dialog;
    QTest::mouseClick(dialog->findChild<QPushButton*>("yesButton"), Qt::LeftButton);
    // Gives the listener a chance to open its dialog before the refused one is destroyed and the
    // open dialogs are counted.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(watched);
    ASSERT_EQ(openDialogs().size(), 1);
    EXPECT_EQ(openDialogs()[0]->objectName(), "errorDialog");
    EXPECT_EQ(openDialogs()[0]->findChild<QLabel*>("errorDescription")->text(), "facility already present");
}

TEST_F(FacilityDialogs, NamesFromOutsideArePlainText) {
    // The action is an empty QVariant, which is enough here because Yes is never pressed.
    QVariantList args{"Build a mine?", "assets/constructs/mine-lvl-1.png", "<b>Evil</b> mine", 1, 0, 0, 0, "mine",
                      QVariant()};
    LaterScreens::instance().openDialog(LaterScreens::kAddFacilityDialog, window.get(), args);
    auto* name = openDialogs().last()->findChild<QLabel*>("name");
    // A QLabel by default detects markup and would render the tags; plain text shows them
    // literally.
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(name->text(), "<b>Evil</b> mine");
}

}  // namespace facility_dialogs_test
}  // namespace
}  // namespace tlk::test
