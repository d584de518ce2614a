// The chat column, its message item and the floating chat button.
#include "chat_settings/chat_settings_fixture.h"

#include "models/providers/chat_provider.h"
#include "models/providers/event_provider.h"
#include "models/providers/game_data_provider.h"
#include "widgets/bloc.navigation_bloc/navigation_bloc.h"
#include "widgets/moduls/chat/message_list_item.h"
#include "widgets/pages/chat.h"
#include "widgets/pages/floating_chat_button.h"

#include <QAction>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>

namespace tlk::test {
namespace {
namespace chat_page_test {

namespace chat = models::providers::chat_provider;
namespace ev = models::providers::event_provider;
using widgets::moduls::chat::MessageListItem;
using widgets::pages::Chat;
using widgets::pages::FloatingChatButton;

// Hour, minute and second are all single digits, so the subtitle tests also see the leading zeros
// in 09:05:03.
const QDateTime kNow(QDate(2026, 6, 1), QTime(9, 5, 3));

// The fixture builds the chat column on demand: open() makes a new page over the same store, which
// lets a test throw the page away and see what the store kept. The small finders look the widgets
// up by object name each time, so they follow the current page.
class ChatPage : public ChatSettingsFixture {
protected:
    Chat& open() {
        // The old page goes first. Assigning straight away would build the new page while the old
        // one still listened to the same store.
        page.reset();
        // The clock is fixed, so the time of a sent message can be compared exactly.
        page = std::make_unique<Chat>(store, api::Backend::instance(), Chat::Options{.clock = [] { return kNow; }});
        page->setParent(window.get());
        // 786 + 314 = 1100, so the column ends at the right edge of a window 1100 wide.
        page->setGeometry(786, 0, 314, 650);
        page->show();
        QCoreApplication::processEvents();
        return *page;
    }

    void TearDown() override {
        // The page is both a child of the window and held by page, so it has to go before the base
        // fixture takes the window down; otherwise it would be deleted twice.
        page.reset();
        ChatSettingsFixture::TearDown();
    }

    // Puts another player's line straight into the notifier, without a backend call.
    void incoming(const QString& user, const QString& text) {
        messages().addMessage({user, text, false, kNow});
    }
    chat::ChatMessageNotifier& messages() { return store.read(chat::chatMessageProvider); }
    QLineEdit* room() { return page->findChild<QLineEdit*>("roomInput"); }
    QPlainTextEdit* input() { return page->findChild<QPlainTextEdit*>("messageInput"); }
    QWidget* notice() { return page->findChild<QWidget*>("chatInformation"); }
    QPushButton* badge() { return page->findChild<QPushButton*>("unreadBadge"); }
    // Its maximum is up to date just after a layout of the list, hence the doItemsLayout() calls
    // before it is read.
    QScrollBar* bar() { return page->messageList()->verticalScrollBar(); }
    void pressEnter(QWidget* w) { QTest::keyClick(w, Qt::Key_Return); }

    std::unique_ptr<Chat> page;
};

// The typed text goes out as it is, with its blanks and :fish: in place, but the list shows the
// text that comes back. So the backend's answer decides the content, and the input is not echoed.
TEST_F(ChatPage, SendingShowsTheBackendsTextUnderThePlayersName) {
    open();
    fake.push("M19", envelope(0, "", "hello \xF0\x9F\x90\x9F"));
    input()->setPlainText("  hello :fish:  ");
    pressEnter(input());

    EXPECT_EQ(callsOf("M19"), (std::vector<std::vector<std::string>>{{"  hello :fish:  ", "Skipper"}}));
    const auto& list = *messages().value();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].content, QString::fromUtf8("hello \xF0\x9F\x90\x9F"));
    EXPECT_EQ(list[0].user, "Skipper");
    EXPECT_TRUE(list[0].isOutgoing);
    EXPECT_EQ(list[0].time, kNow);
    EXPECT_TRUE(input()->toPlainText().isEmpty());
    // The draft in the store is cleared along with the input, or a reopened page would show the
    // sent text again.
    EXPECT_FALSE(store.read(chat::newMsgTextProvider).value().has_value());
    EXPECT_EQ(store.read(chat::newMsgCount).value(), 0);

    // Nothing is checked first: an empty input goes out as "".
    fake.push("M19", envelope(0, "", ""));
    // The input was emptied by the first send, so this Enter sends an empty line.
    pressEnter(input());
    EXPECT_EQ(callsOf("M19").back(), (std::vector<std::string>{"", "Skipper"}));
}

// M19 queues every line; one sent while no other player is connected is kept
// but marked, and the notice speaks of the latest own line only.
TEST_F(ChatPage, ALineSentWhileNobodyIsOnlineIsMarkedUndelivered) {
    open();
    // Replaces the whole snapshot, which is why the player's name is given again: without it the
    // sender would be lost with the old one.
    const auto setNetwork = [this](const char* status, std::int64_t peers) {
        auto snapshot = std::make_shared<models::backend::a_loop::ALoopContent>();
        snapshot->playerUsername = "Skipper";
        snapshot->network = models::backend::a_loop::Network{status, peers, std::nullopt, std::nullopt};
        store.read(models::providers::game_data_provider::gameDataProvider).set(snapshot);
    };
    // The same label is used throughout; it is shown and hidden but keeps its text, which is why
    // the text is checked in the delivered cases too.
    const auto* shown = page->undeliveredNotice();
    ASSERT_TRUE(shown);
    const struct {
        const char* status;
        std::int64_t peers;
        bool undelivered;
    } cases[] = {{"OFFLINE", 0, true}, {"READY", 1, false}, {"READY", 0, true}, {"READY", 4, false}};
    std::size_t sent = 0;
    // In these cases the number of peers decides: READY with 0 peers is marked just like OFFLINE,
    // READY with 1 or 4 is not.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " " + std::to_string(c.peers));
        setNetwork(c.status, c.peers);
        fake.push("M19", envelope(0, "", "hello sailors"));
        input()->setPlainText("hello sailors");
        pressEnter(input());
        const auto& list = *messages().value();
        // The list grows by one in each case, so an undelivered line is kept and not dropped.
        ASSERT_EQ(list.size(), ++sent);
        EXPECT_EQ(list.back().undelivered, c.undelivered);
        EXPECT_EQ(shown->isVisible(), c.undelivered);
        EXPECT_EQ(shown->text(), "Not delivered: no other player is online.");
    }
    // The mark stays with its line whatever the network does later.
    EXPECT_TRUE((*messages().value())[0].undelivered);
    EXPECT_FALSE((*messages().value())[1].undelivered);
    // An incoming line does not bring the notice back.
    incoming("mate", "ahoy");
    // The last own line went out with 4 peers, so the notice was already hidden and must stay so.
    EXPECT_FALSE(shown->isVisible());
}

// A code other than 0 in the envelope is a refusal. No line is added, so the chat information,
// which goes away with an own message, stays too, and the draft remains for another try.
TEST_F(ChatPage, ARefusedSendRaisesItsTextAndKeepsTheInput) {
    open();
    fake.push("M19", envelope(12, "The P2P Server is not initialized.", ""));
    input()->setPlainText("anyone there?");
    pressEnter(input());
    EXPECT_EQ(raisedError(), "The P2P Server is not initialized.");
    EXPECT_TRUE(messages().value()->empty());
    EXPECT_EQ(input()->toPlainText(), "anyone there?");
    EXPECT_EQ(store.read(chat::newMsgTextProvider).value(), QString("anyone there?"));
    EXPECT_TRUE(notice()->isVisible());
}

// A lone # is enough to enter, and #TuNa is sent with its capitals. Without the hash nothing is
// sent and the messages stay.
TEST_F(ChatPage, RoomsNeedTheirHashAndKeepTheirCase) {
    open();
    const struct {
        const char* typed;
        bool enters;
    } cases[] = {{"#", true}, {"TunaHunters", false}, {"", false}, {"#TuNa", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Drops the calls of the case before, so callsOf("M20") speaks of this one alone.
        fake.reset();
        store.read(chat::isInChatRoomProvider).set(false);
        // Gives the list something to lose: after entering it has to be empty, after a refusal it
        // must not be.
        incoming("mate", "ahoy");
        room()->setText(c.typed);
        pressEnter(room());
        if (c.enters) {
            EXPECT_EQ(callsOf("M20"), (std::vector<std::vector<std::string>>{{c.typed}}));
            EXPECT_TRUE(messages().value()->empty());
            EXPECT_TRUE(store.read(chat::isInChatRoomProvider).value());
        } else {
            EXPECT_TRUE(callsOf("M20").empty());
            EXPECT_FALSE(messages().value()->empty());
            EXPECT_FALSE(store.read(chat::isInChatRoomProvider).value());
        }
    }

    // The close control leaves the room for the main chat.
    auto* leave = page->findChild<QAction*>("leaveRoom");
    // The last case above entered #TuNa, so the page is still in a room here. A case added at the
    // end has to enter one as well.
    ASSERT_TRUE(leave->isVisible());
    fake.reset();
    incoming("mate", "in the room");
    leave->trigger();
    // Leaving is the same call as entering, with an empty room name.
    EXPECT_EQ(callsOf("M20"), (std::vector<std::vector<std::string>>{{""}}));
    EXPECT_TRUE(messages().value()->empty());
    EXPECT_TRUE(room()->text().isEmpty());
    EXPECT_FALSE(store.read(chat::chatRoomProvider).value().has_value());
    EXPECT_FALSE(store.read(chat::isInChatRoomProvider).value());
    EXPECT_FALSE(leave->isVisible());
}

// Another player's line does not hide the notice, an own line does, and entering a room brings it
// back.
TEST_F(ChatPage, TheNoticeStaysUntilAnOwnMessageAndReturnsAfterARoomChange) {
    open();
    EXPECT_TRUE(notice()->isVisible());
    EXPECT_EQ(textOf(page.get(), "chatInformation"),
              "This chat does not use any form of encryption so your messages are visible to everyone.");
    incoming("mate", "ahoy");
    EXPECT_TRUE(notice()->isVisible());
    messages().addMessage({"Skipper", "hi", true, kNow});
    EXPECT_FALSE(notice()->isVisible());
    room()->setText("#reef");
    pressEnter(room());
    EXPECT_TRUE(notice()->isVisible());
}

TEST_F(ChatPage, MinimisingAndReopeningKeepsTextRoomAndOffset) {
    open();
    // Enough lines to overflow the column, so there is an offset worth keeping.
    for (int i = 0; i < 60; ++i) incoming("mate", QString("line %1").arg(i));
    room()->setText("#reef");
    input()->setPlainText("half a thought");
    // The view lays its rows out lazily; without this the bar's maximum could still be that of a
    // shorter list.
    page->messageList()->doItemsLayout();
    ASSERT_GT(bar()->maximum(), 300);
    bar()->setValue(300);
    page->findChild<QPushButton*>("minimizeButton")->click();
    EXPECT_TRUE(store.read(ev::chatHiddenProvider).value());

    // The page is really destroyed, so text, room and offset can come back from the store alone.
    page.reset();
    store.read(ev::chatHiddenProvider).set(false);
    open();
    EXPECT_EQ(input()->toPlainText(), "half a thought");
    EXPECT_EQ(room()->text(), "#reef");
    EXPECT_EQ(bar()->value(), 300);
}

TEST_F(ChatPage, TheBadgeShowsTheUnreadCountCompactlyAndATapScrollsAndResets) {
    open();
    for (int i = 0; i < 60; ++i) incoming("mate", QString("line %1").arg(i));
    // Lets the pending reset of the count run out while the list is at its end; later it would
    // wipe the count this test is about.
    scheduler.advance(std::chrono::milliseconds(100));
    bar()->setValue(0);  // far from the end: new lines do not pull the list down
    incoming("mate", "one more");
    EXPECT_EQ(store.read(chat::newMsgCount).value(), 1);
    EXPECT_TRUE(badge()->isVisible());
    EXPECT_EQ(badge()->text(), "1");
    // Set directly to reach the short form without adding over a thousand lines.
    store.read(chat::newMsgCount).set(1234);
    EXPECT_EQ(badge()->text(), "1.2K");

    badge()->click();
    EXPECT_EQ(page->scrollAnimation().state(), QAbstractAnimation::Running);
    EXPECT_EQ(page->scrollAnimation().endValue().toInt(), bar()->maximum());
    // The tap starts the scrolling but leaves the count alone until 100 ms later on the test's
    // clock.
    EXPECT_EQ(store.read(chat::newMsgCount).value(), 1234);
    scheduler.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(store.read(chat::newMsgCount).value(), 0);
    EXPECT_FALSE(badge()->isVisible());
}

// Below ten of a unit one decimal is kept, so 1234 gives 1.2K, but 12345 gives 12K. Rounding can
// move a number up a unit: 999999 reads 1M and not 1000K. A zero decimal is dropped, as in 1K.
TEST(CompactCount, ReadsLikeTheDefaultLocalesShortForm) {
    const struct {
        std::int64_t n;
        const char* shown;
    } cases[] = {{0, "0"},        {999, "999"},       {1000, "1K"},       {1234, "1.2K"}, {12345, "12K"},
                 {999999, "1M"}, {1500000, "1.5M"}, {2000000000, "2B"}};
    for (const auto& c : cases) EXPECT_EQ(widgets::pages::compactCount(c.n), c.shown) << c.n;
}

// The list follows when it is 150 pixels from its end and stays put at 400, so the limit lies
// somewhere between the two.
TEST_F(ChatPage, ANewLineFollowsTheEndOnlyWhenTheListIsNearIt) {
    open();
    for (int i = 0; i < 60; ++i) incoming("mate", QString("line %1").arg(i));
    scheduler.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(store.read(chat::newMsgCount).value(), 0) << "at the end the count resets";

    page->messageList()->doItemsLayout();
    bar()->setValue(bar()->maximum() - 150);
    incoming("mate", "near the end");
    EXPECT_EQ(page->scrollAnimation().state(), QAbstractAnimation::Running);
    // The page hands out its animation as const; the cast lets the test jump to the end of the run
    // instead of waiting for it in real time.
    const_cast<QVariantAnimation&>(page->scrollAnimation()).setCurrentTime(Chat::kScrollMs);
    EXPECT_EQ(bar()->value(), bar()->maximum());
    // The count is reset exactly 100 ms after the line came: still 1 at 99 ms, 0 one millisecond
    // later.
    scheduler.advance(std::chrono::milliseconds(99));
    EXPECT_EQ(store.read(chat::newMsgCount).value(), 1);
    scheduler.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(store.read(chat::newMsgCount).value(), 0);

    bar()->setValue(bar()->maximum() - 400);
    const int kept = bar()->value();
    incoming("mate", "far from the end");
    // Twice the time of the reset above, to show that it does not come when the list is far from
    // its end.
    scheduler.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(store.read(chat::newMsgCount).value(), 1);
    // The new row makes the maximum grow, but the position the reader had is kept.
    EXPECT_EQ(bar()->value(), kept);
}

// 1001 lines go in, numbered from 0, so the oldest is dropped: row 0 now holds "1" and row 999
// holds "1000".
TEST_F(ChatPage, TheListKeepsTheLastThousandRows) {
    open();
    for (int i = 0; i < 1001; ++i) incoming(i % 2 ? "mate" : "Mate", QString::number(i));
    auto* model = page->messageList()->model();
    ASSERT_EQ(model->rowCount(), 1000);
    EXPECT_EQ(model->index(0, 0).data().toString(), "1");
    EXPECT_EQ(model->index(999, 0).data().toString(), "1000");
    const auto& users = store.read(chat::chatUserProvider);
    EXPECT_EQ(model->index(0, 0).data(widgets::moduls::chat::MessageListDelegate::kColorRole).value<QColor>(),
              *users.colorOf("mate"));
}

// The undelivered mark is drawn on the bubble itself, not only said below.
TEST_F(ChatPage, AnUndeliveredBubbleCarriesARedMark) {
    // The same bubble is painted twice, with and without the mark, and its red pixels are counted.
    const QRect row(0, 0, 300, 80);
    const auto redPixels = [&](bool undelivered) {
        QImage image(row.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter p(&image);
        // The user's colour is blue, so the badge cannot be counted as red.
        MessageListItem::paint(p, row, 1500, chat::Message{"Skipper", "ahoy", true, kNow, undelivered}, Qt::blue);
        // The painter has to end before the image it paints on is read.
        p.end();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // The condition adds 1 or 0. The limits allow for smoothed edges, which are not
                // pure red; a transparent pixel has a red of 0 and does not count.
                count += c.red() > 180 && c.green() < 90 && c.blue() < 90;
            }
        return count;
    };
    EXPECT_EQ(redPixels(false), 0);
    EXPECT_GT(redPixels(true), 100);
    MessageListItem item(chat::Message{"Skipper", "ahoy", true, kNow, true}, Qt::blue);
    EXPECT_EQ(item.toolTip(), "Not delivered: no other player is online.");
}

// The badge takes the first two characters in capitals, or fewer when the name is shorter. The
// fish counts as one character although QString stores it as two units, so it is not cut in half.
// The subtitle has the name in small letters between the isolate marks U+2068 and U+2069, then two
// blanks and the time in 24 hours.
TEST(MessageListItemText, BadgeAndSubtitle) {
    EXPECT_EQ(MessageListItem::badgeText("Skipper"), "SK");
    EXPECT_EQ(MessageListItem::badgeText("x"), "X");
    EXPECT_EQ(MessageListItem::badgeText(""), "");
    // The literal is split because a hex escape takes in all hex digits after it: "\x9Fab" would
    // be read as one escape.
    EXPECT_EQ(MessageListItem::badgeText(QString::fromUtf8("\xF0\x9F\x90\x9F" "ab")),
              QString::fromUtf8("\xF0\x9F\x90\x9F" "A"));
    EXPECT_EQ(MessageListItem::subtitleText("Skipper", kNow), QString::fromUtf8("\u2068skipper\u2069  09:05:03"));
    EXPECT_EQ(MessageListItem::subtitleText("Skipper", QDateTime(QDate(2026, 6, 1), QTime(21, 0, 9))),
              QString::fromUtf8("\u2068skipper\u2069  21:00:09"));
}

// A name from another player never reorders the time beside it, whatever
// direction the name takes: laid out as the subtitle's label lays it out
// (left to right), the time reads left to right, right of the whole name.
TEST(MessageListItemText, TheNameStandsIsolatedFromTheTime) {
    // Besides right-to-left letters there are names with opening controls that are not closed;
    // left to themselves, these would go on working on the time behind them.
    const struct {
        const char* what;
        QString name;
    } names[] = {
        {"a Hebrew name", QString::fromUtf8("\u05e9\u05dc\u05d5\u05dd")},
        {"an Arabic name ending in digits", QString::fromUtf8("\u0645\u0631\u062d\u0628\u0627 12")},
        {"an unclosed right-to-left override", QString::fromUtf8("\u202Eevil")},
        {"an unclosed embedding and isolate", QString::fromUtf8("\u202B\u2067evil")},
        {"a left-to-right name", "Skipper"},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.what);
        const QString text = MessageListItem::subtitleText(n.name, kNow);
        ASSERT_TRUE(text.endsWith("  09:05:03"));
        QTextLayout layout(text, MessageListItem::subtitleFont());
        QTextOption option;
        option.setTextDirection(Qt::LeftToRight);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        // Wide enough to hold the subtitle on one line, so all positions can be compared with each
        // other.
        line.setLineWidth(10'000);
        layout.endLayout();
        // The time is the last 8 characters, so this is the index of its first digit.
        const int time = static_cast<int>(text.size()) - 8;
        // Each character of the time has to start left of the next; a reordered time would break
        // the rising positions.
        for (int i = time; i + 1 < text.size(); ++i) EXPECT_LT(line.cursorToX(i), line.cursorToX(i + 1)) << i;
        // Covers the name and its isolate marks and stops before the two blanks, so every part of
        // the name has to lie left of the time.
        for (int i = 0; i < time - 2; ++i) EXPECT_LT(line.cursorToX(i), line.cursorToX(time)) << i;
    }
}

// A body keeps its own direction and its own controls, drawn in the list as
// in the item the pointer makes of it: a right-to-left line starts at the
// right of its box, a left-to-right one at the left.
TEST_F(ChatPage, ABodyKeepsItsOwnDirection) {
    // Gives the smallest rectangle around all pixels that differ from the bottom right one. That
    // corner is taken as the background, so the text must not reach it.
    const auto inkOf = [](const QImage& image) {
        const QColor background = image.pixelColor(image.width() - 1, image.height() - 1);
        QRect ink;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) != background) ink |= QRect(x, y, 1, 1);
        return ink;
    };
    const QRect row(0, 0, 300, 80);
    const struct {
        const char* what;
        QString body;
        bool fromTheRight;
    } bodies[] = {
        {"Hebrew", QString::fromUtf8("\u05e9\u05dc\u05d5\u05dd"), true},
        {"Hebrew, then Latin", QString::fromUtf8("\u05e9\u05dc\u05d5\u05dd ahoy!"), true},
        {"Latin with an override", QString::fromUtf8("ahoy \u202Emate"), false},
    };
    for (const auto& b : bodies) {
        SCOPED_TRACE(b.what);
        const chat::Message m{"mate", b.body, false, kNow};
        QImage image(row.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        MessageListItem::paint(p, row, 1500, m, Qt::red);
        p.end();
        // Same row, window width and message as in paint(), or the box would not be where the text
        // was drawn.
        const QRect box = MessageListItem::geometry(row, 1500, m).title;
        const QRect painted = inkOf(image.copy(box));

        MessageListItem item(m, Qt::red, window.get());
        item.resize(row.size());
        item.show();
        // The item has to be laid out before its label is grabbed.
        QCoreApplication::processEvents();
        auto* title = item.findChild<QLabel*>("title");
        EXPECT_EQ(title->text(), b.body);
        const QRect shown = inkOf(title->grab().toImage());
        // An empty rectangle runs from 0 to -1 and would pass as a line starting at the left, so
        // missing ink has to be ruled out first.
        ASSERT_FALSE(painted.isEmpty());
        ASSERT_FALSE(shown.isEmpty());
        // Which edge the line starts at, within a few pixels of bearing.
        const auto startsRight = [](const QRect& ink, int width) { return ink.right() >= width - 4 && ink.left() > 4; };
        // Both edges are tested: the ink has to reach one side and stay clear of the other, so a
        // line that fills the whole box passes neither check.
        const auto startsLeft = [](const QRect& ink, int width) { return ink.left() <= 4 && ink.right() < width - 4; };
        // Neither lambda captures anything, so both turn into the same kind of function pointer
        // and ?: can choose between them.
        const auto starts = b.fromTheRight ? startsRight : startsLeft;
        EXPECT_TRUE(starts(painted, box.width())) << painted.left() << ".." << painted.right() << " of " << box.width();
        EXPECT_TRUE(starts(shown, title->width())) << shown.left() << ".." << shown.right() << " of " << title->width();
    }
}

TEST_F(ChatPage, OwnMessagesStandRightWithTheBadgeTrailingAndFollowTheWindowsWidth) {
    const QRect row(0, 0, 300, 80);
    for (bool own : {true, false}) {
        SCOPED_TRACE(own);
        const chat::Message m{"Skipper", "ahoy", own, kNow};
        const auto g = MessageListItem::geometry(row, 1100, m);
        // The card with its margins of 5 on both sides and the space at the right takes a fifth of
        // the window: 1100 / 5 = 220.
        EXPECT_EQ(g.card.width() + 2 * 5 + MessageListItem::kRightSpace, 220);
        EXPECT_EQ(g.badge.width(), 2 * MessageListItem::kBadgeRadius);
        if (own) {
            // QRect::right() is the last pixel inside, one less than left plus width, hence the +
            // 1 on both sides.
            EXPECT_EQ(g.card.right() + 1 + 5 + MessageListItem::kRightSpace, row.right() + 1);
            EXPECT_GT(g.badge.left(), g.title.right());
        } else {
            EXPECT_EQ(g.card.left(), row.left() + 5);
            EXPECT_LT(g.badge.right(), g.title.left());
        }
        // For a window of 1500 the fifth is 300, of which 20 are margins and space. The row is the
        // same as before, so the width follows the window and not the row.
        EXPECT_EQ(MessageListItem::geometry(row, 1500, m).card.width() + 20, 300);
    }

    // The list's rows follow a resize of the window.
    open();
    incoming("mate", "ahoy");
    QListView* list = page->messageList();
    // Lets the resize arrive and lays the rows out again before measuring; otherwise the rectangle
    // of the old width could be read.
    auto cardWidth = [&] {
        QCoreApplication::processEvents();
        list->doItemsLayout();
        const QRect rect = list->visualRect(list->model()->index(0, 0));
        return MessageListItem::geometry(rect, window->width(), (*messages().value())[0]).card.width();
    };
    // 1100 / 5 - 20 = 200, and after the resize 1500 / 5 - 20 = 280.
    EXPECT_EQ(cardWidth(), 200);
    window->resize(1500, 650);
    EXPECT_EQ(cardWidth(), 280);
}

// Names and texts come from other players, so tags have to stay visible characters in both labels,
// and the text can be selected but holds no links to click.
TEST_F(ChatPage, MarkupInAMessageShowsAsTyped) {
    MessageListItem item({"<i>Mate</i>", "<b>hi</b>", false, kNow}, Qt::red, window.get());
    item.resize(300, 80);
    item.show();
    auto* title = item.findChild<QLabel*>("title");
    auto* subtitle = item.findChild<QLabel*>("subtitle");
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(title->text(), "<b>hi</b>");
    EXPECT_TRUE(title->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_FALSE(title->textInteractionFlags() & Qt::LinksAccessibleByMouse);
    EXPECT_EQ(subtitle->textFormat(), Qt::PlainText);
    EXPECT_TRUE(subtitle->text().startsWith(QString::fromUtf8("\u2068<i>mate</i>\u2069  ")));

    // The row under the pointer becomes such an item, for selecting.
    open();
    incoming("mate", "<b>hi</b>");
    QListView* list = page->messageList();
    list->doItemsLayout();
    const QPoint centre = list->visualRect(list->model()->index(0, 0)).center();
    QTest::mouseMove(list->viewport(), centre);
    // The signal is sent by hand, so the check does not depend on the simulated move bringing it
    // about.
    emit list->entered(list->model()->index(0, 0));
    // Such an item is a child of the list, put there for the row under the pointer; the other rows
    // are just painted.
    auto* editor = list->findChild<MessageListItem*>();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->findChild<QLabel*>("title")->text(), "<b>hi</b>");
}

class FloatingButton : public ChatSettingsFixture {};

// The button needs all three: the chat hidden, hiding allowed, and a menu other than 7. Menus 1
// and 3 both show it when the other two hold.
TEST_F(FloatingButton, ShowsOnlyWhileTheChatIsHiddenAndNotOnTheSettingsPage) {
    FloatingChatButton button(store, window.get());
    EXPECT_EQ(button.size(), QSize(75, 75));
    const struct {
        bool hidden, canHide;
        int menu;
        bool shown;
    } cases[] = {{false, true, 1, false}, {true, true, 1, true}, {true, false, 1, false}, {true, true, 7, false},
                 {true, true, 3, true}};
    for (const auto& c : cases) {
        // The three values are set one after another, so the button passes through mixtures of two
        // cases; what counts is its state after the last one.
        store.read(ev::chatHiddenProvider).set(c.hidden);
        store.read(ev::canHideChatProvider).set(c.canHide);
        store.read(widgets::navigation_bloc::activeMenuProvider).set(c.menu);
        EXPECT_EQ(button.isVisible(), c.shown) << c.hidden << c.canHide << c.menu;
    }
}

TEST_F(FloatingButton, ItsBadgeCountsUnreadLinesAndAPressReopensTheChat) {
    FloatingChatButton button(store, window.get());
    store.read(ev::chatHiddenProvider).set(true);
    auto* badge = button.findChild<QLabel*>("chatCounterBadge");
    EXPECT_FALSE(badge->isVisible());
    auto& counters = store.read(ev::eventCountProvider);
    // Each call counts one more line, so three of them make the badge read 3.
    for (int i = 0; i < 3; ++i) counters.setChatCount();
    EXPECT_TRUE(badge->isVisible());
    EXPECT_EQ(badge->text(), "3");
    EXPECT_EQ(button.button()->toolTip(), "<qt>Open chat</qt>");

    // One press does three things: the chat is no longer hidden, its counter goes back to 0, and
    // with the chat open the button itself disappears.
    button.button()->click();
    EXPECT_FALSE(store.read(ev::chatHiddenProvider).value());
    EXPECT_EQ(counters.value().chatCounter, 0);
    EXPECT_FALSE(button.isVisible());
}

}  // namespace chat_page_test
}  // namespace
}  // namespace tlk::test
