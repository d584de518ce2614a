// The dialog host and the dialogs opened in it: exact panels in a 1100 by 650
// window, which dialogs an outside click closes, stacking and closing by
// handle, the confirm dialog's yes action, the login checks, the agreement's
// No, the progress and error dialogs, plain text, the chat button and the
// later screens' seam.
#include "dialogs/dialog_fixture.h"

#include "global_state_container.h"
#include "later_screens.h"
#include "models/providers/chat_flags.h"
#include "models/providers/error_provider.h"
#include "progress_dialog.h"
#include "widgets/common_widgets/chat_button.h"
#include "widgets/common_widgets/common_dialogs.h"
#include "widgets/common_widgets/error_dialog.h"
#include "widgets/common_widgets/eula_dialog.h"
#include "widgets/common_widgets/passphrase_dialog.h"
#include "widgets/common_widgets/wait_dialog.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace tlk::test {
namespace {
namespace dialogs_test {

using namespace widgets::common_widgets;
using frontend::ProgressDialog;
namespace ep = models::providers::error_provider;

// One row of the table that the panel test and the outside click test both walk. The open function
// takes the window at call time, so a row holds no pointer to a test's window and can be used
// again by the next test.
struct Opened {
    const char* name;
    std::function<OverlayDialog*(QWidget*)> open;
    // In the dialog's own coordinates, which are also the window's because each dialog is expected
    // to fill the window from its top left corner.
    QRect panel;
    bool closesOnOutsideClick;
};

// Fetches the dialog for openers that return no handle. At least one dialog must be open, since
// last() may not be called on an empty list.
OverlayDialog* lastOpened(QWidget* window) { return DialogHost::of(window).dialogs().last(); }

const std::vector<Opened>& everyDialog() {
    // Most panels are centred, with halves rounded down: the event panel is 400 by 375, so x is
    // (1100 - 400) / 2 = 350 and y is (650 - 375) / 2 = 137. The progress panel instead sits 20
    // from the left and bottom edges: 650 - 150 - 20 = 480. The achievement's y comes from a
    // height of 300, not its panel's 400: (650 - 300) / 2 = 175.
    static const std::vector<Opened> table{
        {"info", [](QWidget* w) { return showInfoDialog(w, "Header", "Body"); }, {350, 200, 400, 250}, true},
        {"event", [](QWidget* w) { return showEventDialog(w, "Header", "Body", "achievement/won-a-lottery.png"); },
         {350, 137, 400, 375}, true},
        {"confirm", [](QWidget* w) { return showConfirmDialog(w, "Sure?", {}); }, {350, 200, 400, 250}, true},
        {"achievement", [](QWidget*) { return showAchievementDialog("Header", "Body", "achievement/won-a-lottery.png"); },
         {375, 175, 350, 400}, false},
        {"about", [](QWidget* w) { return showAboutAppDialog(w, "About text"); }, {250, 75, 600, 500}, true},
        {"error", [](QWidget* w) { return showErrorDialog(w, {"Broken"}); }, {350, 125, 400, 400}, true},
        {"agreement", [](QWidget* w) { return showEulaDialog(w); }, {275, 50, 550, 550}, false},
        {"login first run", [](QWidget* w) { return showPassphraseDialog(w, true); }, {350, 62, 400, 525}, false},
        {"login", [](QWidget* w) { return showPassphraseDialog(w, false); }, {350, 212, 400, 225}, false},
        {"progress",
         [](QWidget* w) {
             // The temporary is gone at the end of this statement, so the row also relies on the
             // dialog outliving the ProgressDialog that opened it.
             ProgressDialog(w).show();
             return lastOpened(w);
         },
         {20, 480, 450, 150}, false},
        {"wait",
         [](QWidget* w) {
             WaitDialog::show(w);
             return lastOpened(w);
         },
         {475, 250, 150, 150}, false},
    };
    return table;
}

using Dialogs = DialogFixture;

// Opens each row alone and compares whole rectangles, so a change of one pixel in size or place
// fails. The rest checks the achievement's decorations, which lie outside its panel and so are not
// covered by the table.
TEST_F(Dialogs, PanelsHaveTheirExactSizeAndPlace) {
    for (const Opened& o : everyDialog()) {
        SCOPED_TRACE(o.name);
        OverlayDialog* dialog = o.open(window.get());
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->geometry(), window->rect());
        EXPECT_EQ(dialog->panel()->geometry(), o.panel);
        // Needed before the next row: an achievement asked for while another dialog is open is
        // queued and returns null, which would fail the assertion above.
        dialog->close();
    }
    // The achievement's glow behind its panel and stars in front, placed from
    // its 350 by 300 frame.
    OverlayDialog* achievement = showAchievementDialog("Header", "Body", "assets/achievement/36-level-up.png");
    // Both are looked up by object name, so renaming them in the dialog breaks this test even when
    // the picture is unchanged.
    auto* glow = achievement->findChild<QWidget*>("glow");
    auto* stars = achievement->findChild<QWidget*>("stars");
    ASSERT_TRUE(glow && stars);
    EXPECT_EQ(glow->geometry(), QRect(375 + 54, 175 - 80, 230, 230));
    EXPECT_EQ(stars->geometry().topLeft(), QPoint(375 + 80, 175 - 85));
    EXPECT_EQ(stars->width(), 180);
    // Qt keeps sibling widgets in stacking order, the lowest first, so a smaller index than the
    // panel's means behind it and a larger one in front.
    QWidgetList order = achievement->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    EXPECT_LT(order.indexOf(glow), order.indexOf(achievement->panel()));
    EXPECT_GT(order.indexOf(stars), order.indexOf(achievement->panel()));
    // The close button overflows the panel's top right corner.
    auto* close = achievement->findChild<QPushButton*>("closeButton");
    // The panel's right edge is at 375 + 350 = 725. The button ends 8 beyond it, at 733, and is 30
    // wide, so it starts at 703; its top is 5 above the panel's.
    EXPECT_EQ(close->geometry(), QRect(375 + 350 + 8 - 30, 175 - 5, 30, 30));
    // Asked last, after every dialog has loaded its pictures, so one wrong asset path in any of
    // them shows up here.
    EXPECT_TRUE(fake.assetMisses().empty());
}

// A body longer than the panel's usual height makes the panel taller; no
// line of it is cut.
TEST_F(Dialogs, InfoDialogGrowsToItsBody) {
    // One line must fit the usual 250 high panel, while more lines may stretch it. The width has
    // to stay at 400 in each case, so only the height can give way.
    for (int lines : {1, 3, 5}) {
        QStringList body;
        for (int i = 0; i < lines; ++i) body << "Please wait for the status indicator to turn green.";
        OverlayDialog* dialog = showInfoDialog(window.get(), "Wallet status", body.join('\n'));
        // Lets pending layout work run, so that the label's height read below is the final one.
        QCoreApplication::processEvents();
        auto* label = dialog->findChild<QLabel*>("body");
        ASSERT_TRUE(label);
        // heightForWidth gives the height the wrapped text needs at the label's present width; a
        // smaller label would cut lines off.
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << lines;
        EXPECT_EQ(dialog->panel()->width(), 400);
        EXPECT_GE(dialog->panel()->height(), 250);
        dialog->close();
    }
}

// Runs the same click against each row and compares the result with the row's
// closesOnOutsideClick, so a new dialog is covered by adding it to the table.
TEST_F(Dialogs, OutsideClicksCloseOnlyTheDismissibleOnes) {
    for (const Opened& o : everyDialog()) {
        SCOPED_TRACE(o.name);
        OverlayDialog* dialog = o.open(window.get());
        QSignalSpy closed(dialog, &OverlayDialog::closed);
        // The point lies outside every panel of the table; the nearest to the left edge, the
        // progress panel, starts at x 20. QTest hands the event straight to the dialog, so this
        // checks the dialog's own reaction and not which widget a real click would hit.
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_EQ(closed.size(), o.closesOnOutsideClick ? 1 : 0);
        EXPECT_EQ(openDialogs().contains(dialog), !o.closesOnOutsideClick);
        // A click on the panel never closes it.
        if (!o.closesOnOutsideClick) {
            QTest::mouseClick(dialog->panel(), Qt::LeftButton, {}, QPoint(60, 3));
            EXPECT_TRUE(openDialogs().contains(dialog));
            dialog->close();
        }
    }
}

// Shows that close() acts on the handle it is called on and not on the top of the stack: the
// middle dialog goes first, and the other two keep their order.
TEST_F(Dialogs, StackInOpeningOrderAndCloseByHandleInAnyOrder) {
    OverlayDialog* first = showInfoDialog(window.get(), "One", "");
    OverlayDialog* second = showEventDialog(window.get(), "Two", 2, "icons/chat.png");
    OverlayDialog* third = showConfirmDialog(window.get(), "Three?", {});
    EXPECT_EQ(openDialogs(), (QList<OverlayDialog*>{first, second, third}));
    // childAt returns the topmost widget at that point. Since it is beside all three panels, the
    // answer is the overlay of the dialog on top.
    EXPECT_EQ(window->childAt(QPoint(5, 5)), third);

    QSignalSpy secondClosed(second, &OverlayDialog::closed);
    // The handle must still point to a living object after this, because close() is called on it
    // again and its signal is counted.
    second->close();
    second->close();  // the second close of a handle does nothing
    EXPECT_EQ(secondClosed.size(), 1);
    EXPECT_EQ(openDialogs(), (QList<OverlayDialog*>{first, third}));
    third->close();
    EXPECT_EQ(openDialogs(), (QList<OverlayDialog*>{first}));
    EXPECT_EQ(window->childAt(QPoint(5, 5)), first);
    first->close();
    EXPECT_TRUE(openDialogs().isEmpty());
}

// Yes only calls the action with the dialog's handle and leaves it open, so an action must close
// the dialog itself. The No button and an outside click close it without calling the action.
TEST_F(Dialogs, ConfirmYesLeavesTheDialogToItsAction) {
    std::vector<OverlayDialog*> calls;
    OverlayDialog* dialog = showConfirmDialog(window.get(), "Drop it?", [&](OverlayDialog* d) { calls.push_back(d); });
    // The poll opens a dialog over it meanwhile.
    OverlayDialog* notice = showInfoDialog(window.get(), "News", "");
    dialog->findChild<QPushButton*>("yesButton")->click();
    // Stops the test on a mismatch, because calls.front() below needs an entry.
    ASSERT_EQ(calls, std::vector<OverlayDialog*>{dialog});
    EXPECT_TRUE(openDialogs().contains(dialog));
    // The action closes its own dialog, not the one on top.
    calls.front()->close();
    EXPECT_EQ(openDialogs(), QList<OverlayDialog*>{notice});
    notice->close();

    calls.clear();
    OverlayDialog* again = showConfirmDialog(window.get(), "Drop it?", [&](OverlayDialog* d) { calls.push_back(d); });
    QTest::mouseClick(again, Qt::LeftButton, {}, QPoint(5, 5));
    OverlayDialog* refused = showConfirmDialog(window.get(), "Drop it?", [&](OverlayDialog* d) { calls.push_back(d); });
    refused->findChild<QPushButton*>("noButton")->click();
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(openDialogs().isEmpty());
}

// A long text leaves the picture less room, never a place outside the panel.
TEST_F(Dialogs, TheEventPictureStaysInsideItsPanel) {
    // The sentence has 48 characters with its trailing space, so the long body has 192, enough to
    // wrap over several lines in a 400 wide panel.
    const QString longBody = QString("Your fisherman just caught a very special fish. ").repeated(4);
    for (const QString& body : {QString("Short"), longBody}) {
        SCOPED_TRACE(body.toStdString());
        OverlayDialog* dialog = showEventDialog(window.get(), "Wow, is this real?", body, "achievement/won-a-lottery.png");
        QCoreApplication::processEvents();
        QWidget* picture = dialog->findChild<QWidget*>("picture");
        ASSERT_TRUE(picture);
        // The picture's own position is relative to its parent, so it is mapped into the panel's
        // coordinates before the two are compared.
        const QRect inPanel(picture->mapTo(dialog->panel(), QPoint(0, 0)), picture->size());
        EXPECT_TRUE(dialog->panel()->rect().contains(inPanel)) << inPanel.y() << "+" << inPanel.height();
        EXPECT_GE(picture->height(), 60);
        const QRect text(dialog->findChild<QWidget*>("body")->mapTo(dialog->panel(), QPoint(0, 0)),
                         dialog->findChild<QWidget*>("body")->size());
        // QRect's bottom() is top + height - 1: a text at 100 with a height of 40 ends at 139, and
        // a picture starting at 140 passes.
        EXPECT_LE(text.bottom(), inPanel.top());
        dialog->close();
    }
}

// Markup must come back from the labels character for character. With Qt's automatic format a
// label would take such a text as rich text and render the tags.
TEST_F(Dialogs, OutsideTextIsPlain) {
    const QString markup = "<b>bold</b> <a href=\"https://example.com\">link</a> <img src=\"x\">";
    OverlayDialog* info = showInfoDialog(window.get(), markup, markup);
    OverlayDialog* event = showEventDialog(window.get(), markup, 42, "icons/chat.png");
    OverlayDialog* error = showErrorDialog(window.get(), {markup});
    // Goes over all labels of both dialogs, so a label added later is held to the same rule
    // without being named here.
    for (QLabel* label : info->findChildren<QLabel*>() + error->findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
        EXPECT_FALSE(label->openExternalLinks());
    }
    EXPECT_EQ(info->findChild<QLabel*>("header")->text(), markup);
    EXPECT_EQ(error->findChild<QLabel*>("errorDescription")->text(), markup);
    // A body that is not text shows its text form.
    EXPECT_EQ(event->findChild<QLabel*>("body")->text(), "42");
}

// The call takes no window: the dialog goes into the application window set by the fixture's
// SetUp, and without one the call returns null instead of opening anything.
TEST_F(Dialogs, AchievementNeedsNoScreenAndClosesWithItsButton) {
    OverlayDialog* dialog = showAchievementDialog("New badge", "Well done", "achievement/won-a-lottery.png");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->parentWidget(), window.get());
    dialog->findChild<QPushButton*>("closeButton")->click();
    EXPECT_TRUE(openDialogs().isEmpty());

    DialogHost::setApplicationWindow(nullptr);
    EXPECT_EQ(showAchievementDialog("New badge", "", "achievement/won-a-lottery.png"), nullptr);
}

// A pop-up comes unasked: while a dialog is in use it waits, and then the
// waiting ones come one at a time, in the order asked.
TEST_F(Dialogs, AchievementsWaitForTheOpenDialogsAndComeOneAtATime) {
    OverlayDialog* info = showInfoDialog(window.get(), "In use", "");
    EXPECT_EQ(showAchievementDialog("First", "", "achievement/won-a-lottery.png"), nullptr);
    EXPECT_EQ(showAchievementDialog("Second", "", "achievement/won-a-lottery.png"), nullptr);
    // Gives a waiting pop-up the chance to open too early, so the check that only the info dialog
    // is open means something.
    QCoreApplication::processEvents();
    EXPECT_EQ(openDialogs(), QList<OverlayDialog*>{info});
    for (const char* header : {"First", "Second"}) {
        // The first round closes the info dialog and expects "First"; the second closes "First"
        // and expects "Second". The next pop-up is only looked for after events have run, as it
        // need not open inside close().
        openDialogs().last()->close();
        QCoreApplication::processEvents();
        ASSERT_EQ(openDialogs().size(), 1) << header;
        EXPECT_EQ(openDialogs().front()->objectName(), "achievementDialog");
        EXPECT_EQ(openDialogs().front()->findChild<QLabel*>("header")->text(), header);
    }
    openDialogs().last()->close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(openDialogs().isEmpty());
    // With nothing open and nothing waiting it opens at once.
    EXPECT_NE(showAchievementDialog("Third", "", "achievement/won-a-lottery.png"), nullptr);
}

// The pop-up takes no click meant for the screen: beside its panel the
// screen's own widget is hit, and the keyboard focus stays where it was.
TEST_F(Dialogs, AnAchievementLeavesTheScreenItsClicksAndFocus) {
    auto* button = new QPushButton("Screen", window.get());
    button->setGeometry(20, 20, 120, 40);
    button->show();
    auto* input = new QLineEdit(window.get());
    input->setGeometry(20, 300, 200, 30);
    input->show();
    // QApplication::focusWidget() reports a widget only while its window is active, so the check
    // at the end depends on this.
    window->activateWindow();
    input->setFocus();
    QCoreApplication::processEvents();
    OverlayDialog* achievement = showAchievementDialog("New badge", "Well done", "achievement/won-a-lottery.png");
    ASSERT_TRUE(achievement);
    // The achievement's geometry still spans the whole window, as the panel test requires, so
    // hitting the button shows that the area beside the panel lets clicks through.
    EXPECT_EQ(window->childAt(button->geometry().center()), button);
    const QPoint onPanel = achievement->panel()->geometry().center();
    // The hit may be a label or button inside the panel, so any descendant of the dialog counts as
    // well as the dialog itself.
    EXPECT_TRUE(achievement->isAncestorOf(window->childAt(onPanel)) || window->childAt(onPanel) == achievement);
    EXPECT_EQ(QApplication::focusWidget(), input);
    achievement->close();
}

// It opens where it covers neither the widget under the pointer nor the one
// with the keyboard focus: the centre, else a bottom corner.
TEST_F(Dialogs, AnAchievementOpensClearOfThePointerAndTheFocus) {
    auto* input = new QLineEdit(window.get());
    input->setGeometry(40, 560, 200, 30);
    input->show();
    window->activateWindow();
    // The centre panel spans x 375 to 725 and y 175 to 575, so a pointer at 550, 325 rules the
    // centre out. The input at 40, 560 rules out the bottom left corner when it has the focus,
    // which leaves the bottom right in the third case.
    struct Case {
        const char* name;
        QPoint pointer;
        bool focusBottomLeft;
    } cases[] = {
        {"pointer at the top left", {5, 5}, false},
        {"pointer in the centre", {550, 325}, false},
        {"pointer in the centre, focus at the bottom left", {550, 325}, true},
        {"pointer at the bottom left, focus there too", {60, 600}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.focusBottomLeft)
            input->setFocus();
        else
            input->clearFocus();
        QCursor::setPos(window->mapToGlobal(c.pointer));
        QCoreApplication::processEvents();
        // Some platforms ignore setPos. Without this check the case would then run with the
        // pointer elsewhere and prove nothing.
        ASSERT_EQ(window->mapFromGlobal(QCursor::pos()), c.pointer) << "the platform moves no pointer";
        OverlayDialog* achievement = showAchievementDialog("New badge", "Well done", "achievement/won-a-lottery.png");
        ASSERT_TRUE(achievement);
        // The checks use the covered area instead of a fixed corner, so they hold for any position
        // that meets the rule.
        const QRect covered = achievement->coveredRect();
        EXPECT_TRUE(window->rect().contains(covered));
        EXPECT_FALSE(covered.contains(c.pointer));
        if (c.focusBottomLeft) {
            EXPECT_FALSE(covered.intersects(input->geometry()));
        }
        // The next case needs this one gone, or its achievement would be queued and come back as
        // null.
        achievement->close();
        QCoreApplication::processEvents();
    }
}

// --- Login -----------------------------------------------------------------

struct Login {
    // Not owned. It may be used after closing, as the first login test does to read the emptied
    // inputs.
    OverlayDialog* dialog;
    // Stays unset until the dialog closes, which tells a refused confirm from a dialog closed
    // without a result; the latter gives an empty list.
    std::optional<QStringList> result;

    QLineEdit* input(const char* name) const { return dialog->findChild<QLineEdit*>(name); }
    void fill(const char* name, const QString& text) const { input(name)->setText(text); }
    void confirm() const { dialog->findChild<QPushButton*>("confirmButton")->click(); }
};

// The signal handler keeps a plain pointer to the Login, so it lives on the heap, where its
// address stays the same when the unique_ptr is handed on. It must exist for as long as its dialog
// can still close.
std::unique_ptr<Login> openLogin(QWidget* window, bool firstRun) {
    auto login = std::make_unique<Login>();
    login->dialog = showPassphraseDialog(window, firstRun);
    QObject::connect(login->dialog, &OverlayDialog::closed,
                     [l = login.get()](const QVariant& result) { l->result = result.toStringList(); });
    return login;
}

bool noticeIsOnTop(QWidget* window) {
    // value() gives null for an index out of range, here -1 when no dialog is open, where last()
    // would not be allowed.
    OverlayDialog* top = DialogHost::of(window).dialogs().value(DialogHost::of(window).dialogs().size() - 1);
    return top && top->objectName() == "infoDialog" && top->findChild<QLabel*>("header")->text() == "Notice" &&
           top->findChild<QLabel*>("body")->text().startsWith("The desired username and passphrase");
}

TEST_F(Dialogs, FirstRunLoginChecksLengthsAndTheRepeat) {
    auto login = openLogin(window.get(), true);
    // The window's own focusWidget() remembers which child was given the focus, so this works
    // without activating the window.
    EXPECT_EQ(window->focusWidget(), login->input("userNameInput"));
    login->fill("passphraseInput", "secret");
    login->fill("repeatInput", "secret");
    login->fill("userNameInput", "fisher");
    login->confirm();
    ASSERT_TRUE(login->result);
    // The result is the passphrase first and then the user name, whatever the order of filling in.
    EXPECT_EQ(*login->result, (QStringList{"secret", "fisher"}));
    // The inputs are emptied as the dialog closes.
    EXPECT_TRUE(login->input("passphraseInput")->text().isEmpty());
    EXPECT_TRUE(login->input("repeatInput")->text().isEmpty());

    struct Case {
        const char* name;
        QString passphrase, repeat, user;
        bool mismatchShown;
    };
    // Both minimum lengths are 6: "fisher" and "secret" passed above, while "fishr" and "secre"
    // have 5 and are refused. In the middle case both lengths are enough, so only the differing
    // repeat can be the cause.
    for (const Case& c : {Case{"short name", "secret", "secret", "fishr", false},
                          Case{"repeat one longer", "secret", "secret1", "fisher", true},
                          Case{"short phrase", "secre", "secre", "fisher", false}}) {
        SCOPED_TRACE(c.name);
        auto failing = openLogin(window.get(), true);
        failing->fill("passphraseInput", c.passphrase);
        failing->fill("userNameInput", c.user);
        failing->fill("repeatInput", c.repeat);
        // isVisibleTo asks whether the label would show if the dialog does. The mismatch appears
        // while typing, before any confirm.
        EXPECT_EQ(failing->dialog->findChild<QLabel*>("mismatchError")->isVisibleTo(failing->dialog),
                  c.mismatchShown);
        // Enter in an input runs the same check as Confirm.
        QTest::keyClick(failing->input("repeatInput"), Qt::Key_Return);
        EXPECT_FALSE(failing->result);
        EXPECT_TRUE(noticeIsOnTop(window.get()));
        EXPECT_EQ(failing->input("passphraseInput")->text(), c.passphrase);
        // The notice lies on top and is closed first; the login under it stayed open with its
        // inputs kept.
        openDialogs().last()->close();
        failing->dialog->close();
    }
}

TEST_F(Dialogs, LaterLoginAsksThePassphraseOnly) {
    auto login = openLogin(window.get(), false);
    EXPECT_EQ(login->input("userNameInput"), nullptr);
    EXPECT_EQ(window->focusWidget(), login->input("passphraseInput"));
    login->fill("passphraseInput", "abcde");
    QTest::keyClick(login->input("passphraseInput"), Qt::Key_Return);
    EXPECT_TRUE(noticeIsOnTop(window.get()));
    openDialogs().last()->close();
    login->fill("passphraseInput", "abcdef");
    login->confirm();
    ASSERT_TRUE(login->result);
    // The result keeps its two entries, with an empty user name, so a reader can use the same
    // positions for both kinds of login.
    EXPECT_EQ(*login->result, (QStringList{"abcdef", ""}));
}

TEST_F(Dialogs, OneEyeRevealsBothPassphrasesWhichCannotBeSelected) {
    auto login = openLogin(window.get(), true);
    QLineEdit* phrase = login->input("passphraseInput");
    QLineEdit* repeat = login->input("repeatInput");
    EXPECT_EQ(phrase->echoMode(), QLineEdit::Password);
    EXPECT_EQ(repeat->echoMode(), QLineEdit::Password);
    // Each input has its own eye action, but both switch one shared state: the repeat's eye
    // reveals the two inputs and the phrase's eye hides them again.
    repeat->findChild<QAction*>("repeatInputEye")->trigger();
    EXPECT_EQ(phrase->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(repeat->echoMode(), QLineEdit::Normal);
    phrase->findChild<QAction*>("passphraseInputEye")->trigger();
    EXPECT_EQ(repeat->echoMode(), QLineEdit::Password);

    phrase->setText("secret");
    phrase->selectAll();
    EXPECT_FALSE(phrase->hasSelectedText());
    login->dialog->close();
    // A new opening starts obscured again.
    auto again = openLogin(window.get(), false);
    EXPECT_EQ(again->input("passphraseInput")->echoMode(), QLineEdit::Password);
}

// --- Agreement ----------------------------------------------------------------

void refuseAgreementAndRunTheLoop() {
    QWidget window;
    window.resize(1100, 650);
    OverlayDialog* dialog = showEulaDialog(&window);
    // The click comes before exec(), and Qt ignores a plain quit() made before the loop runs. No
    // must therefore end the process itself or leave the quit to be handled once the loop has
    // started.
    dialog->findChild<QPushButton*>("noButton")->click();
    // Ends with 3 should No not end the loop.
    QTimer::singleShot(10000, [] { QCoreApplication::exit(3); });
    std::exit(QApplication::exec());
}

TEST_F(Dialogs, AgreementNoEndsTheProcessWithCodeZero) {
    // In this style GoogleTest starts the test program afresh for the child instead of only
    // forking, which suits a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(refuseAgreementAndRunTheLoop(), testing::ExitedWithCode(0), "");

    OverlayDialog* dialog = showEulaDialog(window.get());
    EXPECT_TRUE(dialog->findChild<QLabel*>("eulaText")->text().startsWith("Permission is hereby granted"));
    EXPECT_TRUE(dialog->findChild<QLabel*>("eulaText")->text().contains(
        "When you use the Product, you agree and undertake to comply with the following provisions:"));
    QSignalSpy closed(dialog, &OverlayDialog::closed);
    dialog->findChild<QPushButton*>("yesButton")->click();
    ASSERT_EQ(closed.size(), 1);
    EXPECT_EQ(closed.front().front().toString(), "yes");
}

// --- Progress and error -----------------------------------------------------

TEST_F(Dialogs, ProgressShowsOnceAndHidesOnlyItsOwnDialog) {
    ProgressDialog progress(window.get());
    EXPECT_FALSE(progress.hide());

    OverlayDialog* other = showInfoDialog(window.get(), "Other", "");
    EXPECT_FALSE(progress.hide());
    EXPECT_EQ(openDialogs(), QList<OverlayDialog*>{other});
    other->close();

    std::vector<bool> answers;
    progress.show([&](bool ok) { answers.push_back(ok); });
    EXPECT_TRUE(answers.empty());
    // A second show, also within the first 200 ms, opens nothing.
    progress.show([&](bool ok) { answers.push_back(ok); });
    EXPECT_EQ(answers, std::vector<bool>{false});
    // At 199 ms only the refusal is there; one more millisecond adds the true of the first show.
    scheduler.advance(std::chrono::milliseconds(199));
    EXPECT_EQ(answers.size(), 1u);
    scheduler.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(answers, (std::vector<bool>{false, true}));
    // A separate ProgressDialog on the same window is refused too, so the rule of one at a time
    // belongs to the window and not to the object.
    ProgressDialog(window.get()).show([&](bool ok) { answers.push_back(ok); });
    EXPECT_EQ(answers.back(), false);
    EXPECT_EQ(openDialogs().size(), 1);
    EXPECT_EQ(openDialogs().front()->findChild<QLabel*>("message")->text(), "Please wait... Initializing");

    // Restyling while showing changes nothing.
    progress.style(QColor(0, 0, 0, 102), QFont());
    EXPECT_TRUE(progress.hide());
    EXPECT_FALSE(progress.hide());
}

TEST_F(Dialogs, AnErrorRaisedDuringProgressStaysAfterTheProgressHides) {
    frontend::GlobalStateContainer container;
    // Declared after the container it listens to, so it is destroyed before it.
    ErrorDialog listener(window.get(), container);
    ProgressDialog progress(window.get());
    progress.show();
    scheduler.advance(std::chrono::milliseconds(200));

    container.read(ep::errorProvider).raiseErrorWithParams("the database is locked");
    QCoreApplication::processEvents();
    // The raised flag has been taken back by showing the dialog, so the same error does not open a
    // second one.
    EXPECT_FALSE(container.read(ep::errorFlagProvider).value());
    ASSERT_EQ(openDialogs().size(), 2);
    OverlayDialog* error = openDialogs().back();
    EXPECT_EQ(error->objectName(), "errorDialog");
    EXPECT_EQ(error->findChild<QLabel*>("header")->text(), "Uh-oh! There's something fishy about it!");
    EXPECT_EQ(error->findChild<QLabel*>("errorDescription")->text(), "the database is locked");

    EXPECT_TRUE(progress.hide());
    EXPECT_EQ(openDialogs(), QList<OverlayDialog*>{error});
    EXPECT_TRUE(error->isVisible());
    // The error's overlay still covers the window, so hiding the progress has not taken it off the
    // top.
    EXPECT_EQ(window->childAt(QPoint(5, 5)), error);
}

// --- Chat button and later screens -----------------------------------------------

TEST_F(Dialogs, ChatButtonTurnsOnlyInARoom) {
    namespace flags = models::providers::chat_flags;
    frontend::GlobalStateContainer container;
    ChatButton button(container);
    auto& flag = container.read(flags::newMsgFlagProvider);

    flag.set(true);  // main chat
    // Outside a room the button leaves the flag set; inside one it clears the flag as it starts
    // turning.
    EXPECT_TRUE(flag.value());
    EXPECT_FALSE(button.isTurning());

    container.read(flags::isInChatRoomProvider).set(true);
    // The flag is still true from the first step, so this sets a value it already has.
    flag.set(true);
    EXPECT_FALSE(flag.value());
    EXPECT_TRUE(button.isTurning());
}

TEST_F(Dialogs, LaterScreensOpenTheRegisteredOneOrAPlaceholder) {
    auto& screens = frontend::LaterScreens::instance();
    // The registry is one object for the whole process, so it is emptied here and at the end. The
    // dialog registered below refers to this test's local list and must not stay behind.
    screens.clear();
    const QString name = "showUnbuiltDialog";
    screens.openDialog(name, window.get(), {1, "two"});
    ASSERT_EQ(openDialogs().size(), 1);
    EXPECT_EQ(openDialogs().front()->findChild<QLabel*>("body")->text(),
              "showUnbuiltDialog is not available in this build");
    openDialogs().front()->close();

    std::vector<std::pair<QWidget*, QVariantList>> calls;
    screens.registerDialog(name,
                           [&](QWidget* context, const QVariantList& args) { calls.emplace_back(context, args); });
    // The same name now reaches the registered function, with window and arguments unchanged, and
    // no placeholder opens.
    screens.openDialog(name, window.get(), {1, "two"});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls.front().first, window.get());
    EXPECT_EQ(calls.front().second, (QVariantList{1, "two"}));
    EXPECT_TRUE(openDialogs().isEmpty());

    // The widget is made without a parent, so the caller owns it.
    std::unique_ptr<QWidget> placeholder(screens.makeWidget("UnbuiltList"));
    EXPECT_EQ(placeholder->findChild<QLabel*>("message")->text(), "UnbuiltList is not available in this build");
    screens.registerWidget("UnbuiltList", [](const QVariantList&) {
        auto* w = new QWidget;
        w->setObjectName("realList");
        return w;
    });
    std::unique_ptr<QWidget> real(screens.makeWidget("UnbuiltList"));
    EXPECT_EQ(real->objectName(), "realList");
    screens.clear();
}

}  // namespace dialogs_test
}  // namespace
}  // namespace tlk::test
