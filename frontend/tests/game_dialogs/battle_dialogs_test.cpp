// The battle aftermath and spoils dialogs opened through the later-screens
// registry as the battle queue and the sea map open them: what each side
// shows, the fight table, the spoils button and dialog, and the close
// sequence in the call log.
#include "dialogs/dialog_fixture.h"

#include "global_state_container.h"
#include "later_screens.h"
#include "models/providers/error_provider.h"
#include "models/providers/fight_log_provider.h"
#include "models/providers/game_data_provider.h"
#include "models/providers/view_providers.h"
#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/battle_spoils_item.h"
#include "widgets/common_widgets/sortable_table.h"

#include <QAbstractItemModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>

namespace tlk::test {
namespace {
namespace battle_dialogs_test {

using namespace widgets::common_widgets;
using frontend::LaterScreens;
namespace fl = models::providers::fight_log_provider;
namespace bl = models::game::battle_log;
namespace wl = models::game::world_loop;

// The two raw literals join into one JSON array with two items: Trout, quantity 3, tier 2, and
// Rope, quantity 1, tier 1, whose image is empty. SpoilsCardsShowTierPictureLabelAndQuantity
// compares card texts with these values, so both must change together.
constexpr const char* kSpoilsAnswer =
    R"([{"assetCode":"TROUT","assetImage":"fishes/13-trout.png","assetLabel":"Trout","quantity":3,"assetTier":2},)"
    R"({"assetCode":"ROPE","assetImage":"","assetLabel":"Rope","quantity":1,"assetTier":1}])";

// What varies between the fights battle() builds. Tests fill it with designated initializers such
// as {.rounds = 0, .spoils = false}, which must follow the declaration order of the fields.
struct Fight {
    // Copied unchanged into the log entry; the tests use "WINNER" and "LOOSER", the latter with a
    // double o.
    std::string youAre = "WINNER";
    int rounds = 2;
    // When false, the log's spoils list is present but empty, not absent.
    bool spoils = true;
};

// Each test gets its own battle queue on top of the global store. The player, the boats and the
// last error live in that store, so SetUp and setPlayer overwrite them rather than rely on what an
// earlier test left.
class BattleDialogs : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        LaterScreens::instance().clear();
        // An error raised by an earlier test would otherwise still be readable here.
        store().read(models::providers::error_provider::errorProvider).set({});
        queue = std::make_unique<fl::FightLogDataNotifier>(store());
        setPlayer("FISHERMAN", "captain", {});
    }

    // Dialogs are handed the queue as a bare pointer, so it is released only after the base class
    // has done its teardown.
    void TearDown() override {
        DialogFixture::TearDown();
        queue.reset();
    }

    static frontend::GlobalStateContainer& store() { return frontend::globalStateContainer(); }

    // The player's profession, user name and the labels of his boats.
    static void setPlayer(const std::string& profession, const std::string& user,
                          const std::vector<std::string>& boats) {
        auto world = std::make_shared<wl::WorldLoop>();
        world->proffesion = wl::Proffesion{profession};
        // The boat list is optional; emplacing it gives a player without boats an empty list
        // instead of a missing one.
        world->vechicles.emplace();
        for (const auto& label : boats) {
            wl::Vechicle boat;
            // The label sits on a separately allocated base, which has to exist before the label
            // can be assigned.
            boat.base = std::make_shared<wl::Base>();
            boat.base->label = label;
            world->vechicles->push_back(boat);
        }
        store().read(models::providers::view_providers::worldLoopProvider).set(world);
        // The user name is read from a different provider than profession and boats, so both are
        // set here to keep the player consistent. Each call replaces the whole value, and boats
        // from an earlier call are gone.
        auto snapshot = std::make_shared<models::backend::a_loop::ALoopContent>();
        snapshot->playerUsername = user;
        store().read(models::providers::game_data_provider::gameDataProvider).set(snapshot);
    }

    // Builds a fight in which captain's Sea Wolf beats hook's Old Gull, whatever youAre says.
    // Tests choose the player's side through youAre alone, so the names in the log stay put while
    // "own" and "opponent" swap.
    static std::shared_ptr<fl::BattleData> battle(const Fight& f) {
        auto b = std::make_shared<fl::BattleData>();
        // The key that M97 and M96 are expected to receive as their first argument.
        b->vehicleInBattleEvent.fightKey = "fight-7";
        bl::FightLogEntry& e = b->fightLogEntry;
        e.winnerVehicleName = "Sea Wolf";
        e.looserVehicleName = "Old Gull";
        e.winnerPlayerName = "captain";
        e.looserPlayerName = "hook";
        e.youAre = f.youAre;
        bl::FightLog log;
        log.rounds.emplace();
        // Rounds alternate between P and F and carry different numbers, so a swapped row or column
        // shows. With three rounds: P deals 10 and 0 to the crew, F deals 20 and 1, P deals 30 and
        // 2.
        for (int i = 0; i < f.rounds; ++i) {
            bl::Round round;
            round.actor = i % 2 ? "F" : "P";
            round.damageDone = 10 * (i + 1);
            round.damageDoneToCrew = i;
            round.damageTaken = 5;
            log.rounds->push_back(round);
        }
        // End stats belong to the profession, not to the outcome: the pirate ends with 80 health
        // and the fisherman with 0 even when the fisherman is the winner.
        log.pirateAtEnd = bl::AtEnd{80, 6, false};
        log.fishermanAtEnd = bl::AtEnd{0, 2, true};
        log.spoils.emplace();
        // This entry only makes the log report spoils. The cards are filled from M97's answer,
        // which is why a Rope can appear that the log never mentions.
        if (f.spoils) log.spoils->push_back(bl::Spoil{"TROUT", 3});
        e.log = log;
        return b;
    }

    // Passes the battle, the queue and, if given, the close callback, in that order. Returns the
    // last open dialog, so if nothing new opened while others were still open, the result is an
    // older one; null means none is open.
    OverlayDialog* open(std::shared_ptr<fl::BattleData> b, LaterScreens::DialogClosed closed = {}) {
        // The queue is cast to QObject* first because a QVariant keeps the exact static type it
        // was made from.
        QVariantList args{QVariant::fromValue(b), QVariant::fromValue(static_cast<QObject*>(queue.get()))};
        if (closed) args << QVariant::fromValue(closed);
        LaterScreens::instance().openDialog(LaterScreens::kBattleAftermathDialog, window.get(), args);
        return openDialogs().isEmpty() ? nullptr : openDialogs().last();
    }

    static QString textOf(QWidget* parent, const char* name) {
        if (auto* label = parent->findChild<QLabel*>(name)) return label->text();
        if (auto* label = parent->findChild<AutoSizeLabel*>(name)) return label->text();
        return "<none>";
    }

    // Names of the recorded calls in the order they were made. M91 and M93 are left out so a test
    // can compare the remaining sequence exactly.
    std::vector<std::string> callNames() const {
        std::vector<std::string> names;
        for (const auto& c : fake.calls())
            if (c.name != "M91" && c.name != "M93") names.push_back(c.name);
        return names;
    }


    // Owned by the fixture; dialogs only borrow it.
    std::unique_ptr<fl::FightLogDataNotifier> queue;
};

// Checks that the player's side is on the left and the opponent's on the right, for a winner, a
// loser, and a loser who also owns a boat with the winner's name. In that last case Sea Wolf is
// among the player's boats, yet youAre makes Old Gull the own boat.
TEST_F(BattleDialogs, WhatEachSideShows) {
    const struct Case {
        const char* name;
        std::string profession;
        std::vector<std::string> boats;
        Fight fight;
        QString title, ownBoat, otherBoat, otherPlayer, ownSide, ownHealth, otherSide, leftPicture;
        const char* spoilsTitle;
    } cases[] = {
        {"a fisherman who won", "FISHERMAN", {"Sea Wolf"}, {}, "The battle is over - you are the winner!",
         "Sea Wolf", "Old Gull", "(hook)", "Fisherman end-stats", "0 HP", "Pirate end-stats",
         "assets/constructs/13-fishing-boat.png", "You won the following items:"},
        {"a pirate who lost", "PIRATE", {"Old Gull"}, {.youAre = "LOOSER"},
         "The battle is over - you are the looser!", "Old Gull", "Sea Wolf", "(captain)", "Pirate end-stats",
         "80 HP", "Fisherman end-stats", "assets/constructs/13-pirate-boat.png", "You lost the following items:"},
        // Boat and user names collide: the backend's side decides.
        {"a loser bearing the winner's names", "FISHERMAN", {"Sea Wolf", "Old Gull"}, {.youAre = "LOOSER"},
         "The battle is over - you are the looser!", "Old Gull", "Sea Wolf", "(captain)", "Fisherman end-stats",
         "0 HP", "Pirate end-stats", "assets/constructs/13-fishing-boat.png", "You lost the following items:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setPlayer(c.profession, "captain", c.boats);
        // Queued before opening because the dialog asks M97 while it opens, to decide whether
        // there is a spoils button.
        fake.push("M97", kSpoilsAnswer);
        OverlayDialog* dialog = open(battle(c.fight));
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->panel()->size(), QSize(625, 575));
        EXPECT_EQ(textOf(dialog, "title"), c.title);
        EXPECT_EQ(textOf(dialog, "ownBoatName"), c.ownBoat);
        EXPECT_EQ(textOf(dialog, "opponentBoatName"), c.otherBoat);
        // "(captain)" holds for losers too, although the log names the loser hook: the own name is
        // the one set by setPlayer. The opponent's name does come from the log, so a losing player
        // sees "(captain)" on both sides.
        EXPECT_EQ(textOf(dialog, "ownPlayer"), "(captain)");
        EXPECT_EQ(textOf(dialog, "opponentPlayer"), c.otherPlayer);
        EXPECT_EQ(textOf(dialog->findChild<QWidget*>("ownStats"), "heading"), c.ownSide);
        // The stats are looked up inside their own box, since both boxes hold labels named
        // "heading" and "health".
        EXPECT_EQ(textOf(dialog->findChild<QWidget*>("ownStats"), "health"), c.ownHealth);
        EXPECT_EQ(textOf(dialog->findChild<QWidget*>("opponentStats"), "heading"), c.otherSide);
        auto* own = dialog->findChild<QWidget*>("ownBoat");
        auto* other = dialog->findChild<QWidget*>("opponentBoat");
        // The boat widget exposes its picture path as accessible name. Only the opponent's picture
        // is mirrored.
        EXPECT_EQ(own->accessibleName(), c.leftPicture);
        EXPECT_FALSE(own->property("mirrored").toBool());
        EXPECT_NE(other->accessibleName(), c.leftPicture);
        EXPECT_TRUE(other->property("mirrored").toBool());
        EXPECT_EQ(textOf(dialog, "versus"), "V.S.");

        auto* button = dialog->findChild<QPushButton*>("spoilsButton");
        ASSERT_TRUE(button);
        EXPECT_EQ(button->text(), "View battle spoils");
        button->click();
        // Fatal on purpose: without a second dialog, last() would return the aftermath and the
        // checks below would inspect the wrong one.
        ASSERT_EQ(openDialogs().size(), 2);
        OverlayDialog* spoils = openDialogs().last();
        EXPECT_EQ(spoils->panel()->size(), QSize(500, 425));
        EXPECT_EQ(textOf(spoils, "title"), c.spoilsTitle);
        spoils->close();
        dialog->close();
        // Closed dialogs are deleted later through a posted event, and no event loop runs inside
        // the test body. Sending these events by hand destroys the dialogs before the next case
        // opens its own.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Runs the table with no rounds and with three. Without rounds it must have zero rows and still
// not show its placeholder text.
TEST_F(BattleDialogs, TheFightTableHasARowPerShotTheFirstShaded) {
    for (int rounds : {0, 3}) {
        SCOPED_TRACE(rounds);
        OverlayDialog* dialog = open(battle({.rounds = rounds, .spoils = false}));
        auto* table = dialog->findChild<SortableTable*>("fightTable");
        ASSERT_TRUE(table);
        QAbstractItemModel* model = table->view()->model();
        ASSERT_EQ(model->rowCount(), rounds);
        QStringList headings;
        for (int c = 0; c < model->columnCount(); ++c) headings << model->headerData(c, Qt::Horizontal).toString();
        // The space after "crew" and the one before "Damage taken" are part of the expected
        // headings and are compared exactly.
        EXPECT_EQ(headings, (QStringList{"Actor", "Damage done", "Damage to crew ", " Damage taken"}));
        EXPECT_FALSE(table->findChild<QLabel*>("emptyTableText")->isVisible());
        if (rounds == 3) {
            // Row 1 is the second round, i = 1 in battle(), hence F and 20; row 2 has crew damage
            // 2.
            EXPECT_EQ(model->index(1, 0).data().toString(), "F");
            EXPECT_EQ(model->index(1, 1).data().toString(), "20");
            EXPECT_EQ(model->index(2, 2).data().toString(), "2");
            for (int r = 0; r < 3; ++r) {
                const QVariant fill = model->index(r, 1).data(Qt::BackgroundRole);
                // Shaded means a valid fill that is not white. Rows 0 and 2 must be shaded and row
                // 1 not. The validity check is needed because a missing fill converts to an
                // invalid colour, which also differs from white.
                EXPECT_EQ(fill.value<QColor>() != QColor(Qt::white) && fill.isValid(), r % 2 == 0) << r;
            }
        }
        dialog->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The button needs both a log that reports spoils and an M97 answer with at least one item. An
// empty list hides it silently, while an answer that is an error text hides it and raises that
// text as the error.
TEST_F(BattleDialogs, TheSpoilsButtonOnlyForSpoilsTheBackendCanList) {
    const struct {
        const char* name;
        bool logSpoils;
        std::optional<std::string> answer;  // M97's, when it is asked
        const char* raised;
    } cases[] = {
        {"no spoils in the log", false, std::nullopt, ""},
        {"an empty list", true, "[]", ""},
        {"an error text", true, "there is no such fight key entry", "there is no such fight key entry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The call counts below are per case, so the log restarts here; the assets are served
        // again after the reset.
        fake.reset();
        fake.serveAssets();
        if (c.answer) fake.push("M97", *c.answer);
        auto& error = store().read(models::providers::error_provider::errorProvider);
        // Cleared per case so that an expected empty description cannot be confused with a
        // leftover one.
        error.set({});
        OverlayDialog* dialog = open(battle({.spoils = c.logSpoils}));
        ASSERT_TRUE(dialog);
        // With no spoils in the log, M97 must not be asked at all, not merely have its answer
        // ignored.
        EXPECT_EQ(callsOf("M97").size(), c.logSpoils ? 1u : 0u);
        if (c.logSpoils) {
            EXPECT_EQ(callsOf("M97")[0].args.at(0), "fight-7");
        }
        EXPECT_FALSE(dialog->findChild<QPushButton*>("spoilsButton"));
        EXPECT_EQ(error.value().errorDescription, c.raised);
        // The close sequence runs all the same.
        dialog->findChild<QPushButton*>("closeButton")->click();
        EXPECT_EQ(callsOf("M96").size(), 1u);
        EXPECT_TRUE(openDialogs().isEmpty());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Pins the order of the close sequence: the fight leaves the queue, M96 is sent, then the closed
// callback runs. A refused M96 must give the same result as "OK".
TEST_F(BattleDialogs, OnlyTheCloseButtonFinishesTheFight) {
    for (const char* finishAnswer : {"OK", "no such vehicle in fightMap"}) {
        SCOPED_TRACE(finishAnswer);
        fake.reset();
        fake.serveAssets();
        for (const char* key : {"fight-7", "fight-8"}) {
            models::backend::a_loop::VehicleInBattleEvent event;
            event.fightKey = key;
            // Only the log entry is taken from battle(); the key comes from the event, which lets
            // two otherwise equal fights queue as fight-7 and fight-8.
            queue->addBattle(event, battle({.rounds = 3})->fightLogEntry);
        }
        ASSERT_EQ(queue->value()->size(), 2u);
        fake.push("M97", kSpoilsAnswer);
        fake.push("M96", finishAnswer);
        int closedRuns = 0;
        // A value the queue never reaches here. If it survives, no queue change was seen before
        // M96.
        std::size_t queuedAtFinish = 99;
        // Records the queue size only while M96 is still absent from the call log. Seeing 1
        // afterwards proves fight-7 was removed before M96 went out. Connected after the two
        // additions, so they are not recorded.
        QObject::connect(queue.get(), &frontend::ObservableBase::changed, [&] {
            if (callsOf("M96").empty()) queuedAtFinish = queue->value()->size();
        });
        OverlayDialog* dialog = open(queue->value()->front(), [&] {
            ++closedRuns;
            // Checked inside the callback, because after the click the order of M96 and the
            // callback could no longer be told apart.
            EXPECT_EQ(callsOf("M96").size(), 1u);
        });
        // Becomes null once the dialog is destroyed, which is checked after the deferred deletes
        // are sent.
        QPointer<OverlayDialog> watched = dialog;

        // Outside the aftermath: nothing; outside the spoils: only those.
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_EQ(openDialogs().size(), 1);
        dialog->findChild<QPushButton*>("spoilsButton")->click();
        ASSERT_EQ(openDialogs().size(), 2);
        // The point (5, 5) is on the overlay but outside the panel.
        QTest::mouseClick(openDialogs().last(), Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_EQ(openDialogs(), QList<OverlayDialog*>{dialog});
        EXPECT_TRUE(callsOf("M96").empty());

        dialog->findChild<QPushButton*>("closeButton")->click();
        EXPECT_EQ(queuedAtFinish, 1u);
        ASSERT_EQ(queue->value()->size(), 1u);
        EXPECT_EQ(queue->value()->front()->fightKey(), "fight-8");
        ASSERT_EQ(callsOf("M96").size(), 1u);
        EXPECT_EQ(callsOf("M96")[0].args.at(0), "fight-7");
        EXPECT_EQ(closedRuns, 1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(watched);
        // Empties the queue so the next round again finds exactly two fights. The resulting change
        // signal leaves queuedAtFinish alone, as M96 is already logged.
        queue->removeBattle("fight-8");
        // The lambda holds references to variables of this loop round, so it must be disconnected
        // before they go out of scope. The null receiver drops every connection to this signal.
        QObject::disconnect(queue.get(), &frontend::ObservableBase::changed, nullptr, nullptr);
    }
}

// The battle goes straight to the dialog without addBattle. Closing must still send M96, cope with
// the refusal and leave the queue empty. With no spoils in the log, M96 is the only call left
// after filtering.
TEST_F(BattleDialogs, AQuickBattleIsFinishedThoughNeverQueued) {
    fake.push("M96", "no such vehicle in fightMap");
    OverlayDialog* dialog = open(battle({.rounds = 0, .spoils = false}));
    dialog->findChild<QPushButton*>("closeButton")->click();
    EXPECT_EQ(callNames(), std::vector<std::string>{"M96"});
    EXPECT_TRUE(queue->value()->empty());
    EXPECT_TRUE(openDialogs().isEmpty());
}

TEST_F(BattleDialogs, SpoilsCardsShowTierPictureLabelAndQuantity) {
    setPlayer("FISHERMAN", "captain", {});
    fake.push("M97", kSpoilsAnswer);
    OverlayDialog* dialog = open(battle({}));
    dialog->findChild<QPushButton*>("spoilsButton")->click();
    OverlayDialog* spoils = openDialogs().last();
    // Cards are expected in the order of the answer: Trout first, Rope second.
    const auto cards = spoils->findChildren<BattleSpoilsItem*>();
    ASSERT_EQ(cards.size(), 2);
    const auto textIn = [](QWidget* card, const char* name) { return card->findChild<AutoSizeLabel*>(name)->text(); };
    EXPECT_EQ(textIn(cards[0], "tier"), "T2");
    EXPECT_EQ(textIn(cards[0], "label"), "Trout");
    EXPECT_EQ(textIn(cards[0], "quantity"), "3");
    EXPECT_EQ(textIn(cards[1], "label"), "Rope");
    EXPECT_LE(cards[0]->width(), 140);
    spoils->findChild<QPushButton*>("closeButton")->click();
    // Closing the spoils returns to the aftermath, which must remain open.
    EXPECT_EQ(openDialogs(), QList<OverlayDialog*>{dialog});
}

// Where a shrinking label's lines are drawn, in `dialog`'s coordinates.
QRect drawnLines(const AutoSizeLabel* label, QWidget* dialog) {
    QFont font = label->font();
    // The fitted size is kept apart from the label's own font, so it has to be applied before
    // measuring.
    font.setPointSize(label->fittedPointSize());
    const QFontMetrics metrics(font);
    const QRect box = label->contentsRect();
    const int height = metrics.height() * int(label->shownLines().size());
    QRect drawn;
    // Centres the block of lines vertically. For a box 80 high and two lines of 30, the block is
    // 60 high and starts 10 below the top.
    int y = box.top() + (box.height() - height) / 2;
    for (const QString& line : label->shownLines()) {
        // Trimmed because a space left at a line break takes no visible room and would shift the
        // centred line.
        const int width = metrics.horizontalAdvance(line.trimmed());
        // Uniting with the initially null rectangle yields the first line's own. A label without
        // lines therefore stays null and intersects nothing.
        drawn |= QRect(box.left() + (box.width() - width) / 2, y, width, metrics.height());
        y += metrics.height();
    }
    return drawn.translated(label->mapTo(dialog, QPoint()));
}

// The close buttons lie inside their panels' top right corners and the
// titles keep clear of them; the spoils title keeps its 28 points whole on
// two lines, and the cards' texts shrink no further than 8 points: a long
// label ends in "…", a number is never cut.
TEST_F(BattleDialogs, TitlesClearTheCloseButtonSpoilsTextsStayReadable) {
    for (const char* youAre : {"WINNER", "LOOSER"}) {
        SCOPED_TRACE(youAre);
        // The loser owns a boat that matches neither name in the log, so his side rests on youAre
        // alone.
        setPlayer("FISHERMAN", "captain", {youAre == std::string("WINNER") ? "Sea Wolf" : "Other"});
        // The first item has an overlong label and a four-digit quantity, to force shrinking and
        // eliding; the others are ordinary.
        fake.push("M97", R"([{"assetCode":"AL","assetImage":"","assetLabel":"Aluminium ingots of the finest grade",)"
                         R"("quantity":2500,"assetTier":1},)"
                         R"({"assetCode":"CU","assetImage":"","assetLabel":"Copper","quantity":40,"assetTier":1},)"
                         R"({"assetCode":"TI","assetImage":"","assetLabel":"Titanium","quantity":3,"assetTier":4},)"
                         R"({"assetCode":"FE","assetImage":"","assetLabel":"Iron","quantity":12,"assetTier":1}])");
        OverlayDialog* aftermath = open(battle({.youAre = youAre}));
        aftermath->findChild<QPushButton*>("spoilsButton")->click();
        OverlayDialog* spoils = openDialogs().last();
        // Lets pending layout work finish, since fitted sizes and geometries are read next.
        QCoreApplication::processEvents();
        for (OverlayDialog* dialog : {aftermath, spoils}) {
            const auto* title = dialog->panel()->findChild<AutoSizeLabel*>("title");
            // geometry() is relative to the parent widget, so comparing it with the title's lines
            // and the panel relies on the button being a direct child of the dialog.
            const QRect close = dialog->findChild<QPushButton*>("closeButton")->geometry();
            EXPECT_FALSE(drawnLines(title, dialog).intersects(close)) << title->text().toStdString();
            EXPECT_TRUE(dialog->panel()->geometry().contains(close)) << dialog->objectName().toStdString();
        }
        const auto* title = spoils->panel()->findChild<AutoSizeLabel*>("title");
        EXPECT_EQ(title->fittedPointSize(), 28);
        // The lines joined without a separator must equal the full text, which shows that nothing
        // was elided.
        EXPECT_EQ(title->shownLines().join(QString()), title->text());

        const auto cards = spoils->findChildren<BattleSpoilsItem*>();
        ASSERT_EQ(cards.size(), 4);
        for (const auto* text : spoils->findChildren<AutoSizeLabel*>()) {
            if (text == title) continue;
            EXPECT_GE(text->fittedPointSize(), 8) << text->text().toStdString();
        }
        const auto* longLabel = cards[0]->findChild<AutoSizeLabel*>("label");
        // value(0) gives an empty string when there are no lines, so the check fails instead of
        // reading out of range.
        EXPECT_TRUE(longLabel->shownLines().value(0).endsWith(QChar(0x2026)));
        EXPECT_EQ(cards[0]->findChild<AutoSizeLabel*>("quantity")->shownLines(), QStringList{"2500"});
        spoils->close();
        aftermath->findChild<QPushButton*>("closeButton")->click();
    }
}

}  // namespace battle_dialogs_test
}  // namespace
}  // namespace tlk::test
