// The achievements and melds screen inside the achievement page: its kind
// filters, collapsible sections and tiers, its tiles and the meld made from
// a tile, against scripted M88, M89, M37 and M38 answers.
#include "api/fetch_data_api.h"
#include "dialogs/dialog_fixture.h"
#include "global_state_container.h"
#include "models/providers/error_provider.h"
#include "models/providers/event_provider.h"
#include "notification_audio.h"
#include "widgets/common_widgets/filter_chips.h"
#include "widgets/common_widgets/sticky_section_list.h"
#include "widgets/common_widgets/tile_grid.h"
#include "widgets/moduls/achievement/achievement_info_bar.h"
#include "widgets/moduls/achievement/achievement_list.h"
#include "widgets/moduls/achievement/achievement_list_item.h"
#include "widgets/moduls/achievement/meld_list_item.h"
#include "widgets/pages/pages.h"

#include <nlohmann/json.hpp>

#include <QAbstractButton>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace tlk::test {
namespace {
namespace achievement_list_test {

namespace ach = widgets::moduls::achievement;
namespace cw = widgets::common_widgets;
namespace ev = models::providers::event_provider;
using Codes = std::vector<QString>;
using Args = std::vector<std::optional<std::string>>;

// Image paths are the same for each entry, since the tests tell entries apart by code, label and
// the earned flag.
nlohmann::ordered_json achievement(int id, const std::string& code, const std::string& label, bool earned) {
    return {{"ID", id},
            {"code", code},
            {"label", label},
            {"imgActive", "assets/achievement/01-fished-a-fish.png"},
            {"imgNa", "assets/achievement/01-fished-a-fish-na.png"},
            {"hasAchivement", earned}};
}

// The made and meldable flags are set independently, so an entry can be both: m3 below has
// quantity 1 and can still be melded again. The descriptive fields sit under "asset", the player's
// state beside it.
nlohmann::ordered_json meld(const std::string& code, int tier, bool hasMeld, int quantity, bool meldable) {
    return {{"asset",
             {{"code", code}, {"label", "Meld " + code}, {"image", "assets/constructs/boat.png"}, {"tier", tier}}},
            {"hasMeld", hasMeld},
            {"quantity", quantity},
            {"isMeldable", meldable}};
}

// Highest number first, as the backend sends it; the unnamed one is earned.
const nlohmann::ordered_json kAchievements = nlohmann::ordered_json::array(
    {achievement(3, "a3", "Third", true), achievement(2, "a2", "", true), achievement(1, "a1", "First", false)});
// Tier 2's only meld is made; tier 3's is neither made nor meldable.
const nlohmann::ordered_json kMelds = nlohmann::ordered_json::array(
    {meld("m1", 1, true, 2, false), meld("m2", 1, false, 0, true), meld("m3", 2, true, 1, true),
     meld("m4", 3, false, 0, false)});

// Content is JSON dumped to a string inside the outer object, so the answer is encoded twice and a
// reader has to parse it twice. The empty errorDescription marks success; RefusedMeldsAreRaised
// scripts the same envelope with text in it.
std::string preparedMeld(const std::string& code) {
    const nlohmann::ordered_json content{{"MaxQuantity", 1},
                                         {"MeldAssetCode", code},
                                         {"MeldAssetImgUrl", "assets/constructs/boat.png"},
                                         {"MeldAssetLabel", "Boat"},
                                         {"MeldAssetDescription", "#XP#"}};
    return nlohmann::ordered_json{{"errorDescription", ""}, {"Content", content.dump()}}.dump();
}

// Builds the whole achievement page over a scripted backend, so the tests drive it by clicks and
// read the result from widgets, store and recorded calls.
class AchievementScreen : public DialogFixture {
protected:
    // The base set-up runs first because the fake backend used below comes from it. The providers
    // live in a store reached through a global accessor, so hidden kinds, collapsed grids, pins or
    // errors left by an earlier test in the same process would otherwise carry over.
    void SetUp() override {
        DialogFixture::SetUp();
        auto& store = frontend::globalStateContainer();
        store.read(ach::typeVisibility).set({});
        store.read(ach::gridVisibility).set({});
        store.read(ach::tierVisibility).set({});
        store.read(ach::infoAchItemsProvider).set({});
        store.read(models::providers::error_provider::errorProvider).set({});
        for (const char* name : {"M99", "M101"}) fake.setDefault(name, "OK");
        // The prefix is put before the sound's file name, which is why the meld test expects
        // "audio/meld_done.mp3" as the argument of M99.
        frontend::NotificationAudio::instance().setPrefix("audio/");
        load(kAchievements, kMelds);
    }

    // Just the pointer is dropped here. The window's layout made the page a child of the window,
    // so the page is deleted with it, and deleting it here too is not needed.
    void TearDown() override {
        page = nullptr;
        DialogFixture::TearDown();
    }

    // Publishes the views as the backend answers them; later reloads answer
    // the same.
    void load(const nlohmann::ordered_json& achievements, const nlohmann::ordered_json& melds) {
        // The answers have to be in place before the fetches below, which read them at once.
        // Calling this again inside a test replaces both views.
        fake.setDefault("M88", achievements.dump());
        fake.setDefault("M89", melds.dump());
        // A failed assertion leaves this helper, not its caller. Called from SetUp it still keeps
        // the test body from running, since GoogleTest skips the body after a fatal failure there.
        // These two fetches also count as one M88 and one M89 call in the totals checked later.
        ASSERT_TRUE(api::FetchDataApi().getAchievementData());
        ASSERT_TRUE(api::FetchDataApi().getMeldData());
        settle();
    }

    // processEvents leaves deferred deletions alone, so the second call carries them out. Without
    // it, widgets released with deleteLater could still be found by name after a redraw.
    void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Deletes the page from an earlier call and builds a new one, which is how a test leaves the
    // page and comes back. References and tile pointers taken from the old page dangle afterwards.
    // On the first call the pointer is null and the delete does nothing.
    ach::AchievementList& showPage() {
        delete page;
        page = new widgets::pages::Achievement(frontend::globalStateContainer());
        // The window outlives the page, so its layout is made once and reused by later calls.
        if (!window->layout()) new QVBoxLayout(window.get());
        window->layout()->setContentsMargins(0, 0, 0, 0);
        window->layout()->addWidget(page);
        settle();
        auto* list = page->findChild<ach::AchievementList*>("achievementList");
        EXPECT_TRUE(list);
        return *list;
    }

    // Looked up anew on each call, so it follows the page that showPage built last. It needs
    // showPage to have run first.
    ach::AchievementList& list() const { return *page->findChild<ach::AchievementList*>("achievementList"); }
    cw::StickySectionList& sections() const { return *list().sectionList(); }

    // The codes of the tiles `path` shows (none while it shows no grid).
    Codes tiles(const QString& path) const {
        // Visibility is asked relative to the list, so a grid counts as shown unless it or
        // something between it and the list is hidden, whether or not the window itself is on
        // screen. A missing section gives a null grid, since qobject_cast passes null through, and
        // so the same empty result as a collapsed one.
        Codes out;
        auto* grid = qobject_cast<cw::TileGrid*>(sections().content(path));
        if (!grid || !grid->isVisibleTo(&list())) return out;
        for (QWidget* tile : grid->tiles()) {
            // One helper serves both kinds of grid: a tile that is neither an achievement nor a
            // meld is passed over, and the codes keep the grid's own order.
            if (auto* a = qobject_cast<ach::AchievementListItem*>(tile)) out.push_back(a->code());
            if (auto* m = qobject_cast<ach::MeldListItem*>(tile)) out.push_back(m->code());
        }
        return out;
    }

    // Gives null when no tile carries that code. Fetch the tile again after a meld, because the
    // reload redraws the screen.
    ach::MeldListItem* meldTile(const QString& code) const {
        return list().findChild<ach::MeldListItem*>("meld:" + code);
    }

    // Clicking toggles the kind, so the outcome depends on the state before: a chip that is
    // already off comes back on.
    void clickChip(std::int64_t kind) {
        QWidget* chip = list().findChild<cw::FilterChips*>("kindChips")->chip(QString::number(kind));
        QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
        settle();
    }

    // Paths name a section ("ACH", "MELDS") or a tier inside one ("MELDS/2"). The click toggles
    // between open and collapsed.
    void clickBar(const QString& path) {
        QWidget* bar = sections().bar(path);
        ASSERT_TRUE(bar) << path.toStdString();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->rect().center());
        settle();
    }


    // Not owned through this pointer: the window is the parent once the page is in its layout.
    widgets::pages::Achievement* page = nullptr;
};

// Runs one table through both kinds of tile, since the same two chips filter achievements and
// melds.
TEST_F(AchievementScreen, KindFiltersChooseEntriesTiersAndTheList) {
    showPage();
    struct Case {
        std::vector<std::int64_t> off;
        bool listShown;
        Codes achievements;
        std::vector<QString> tierBars;
        Codes melds;  // of every shown tier, in order
    };
    // The tiles come out in ascending order although the backend sends a3 first. The unnamed a2 is
    // expected just in the row that hides the missing kind, not with everything on. A tier left
    // without melds loses its bar: with the missing kind off, m4 goes and takes tier 3 with it,
    // while with the achieved kind off, m3 goes and takes tier 2.
    const std::vector<Case> cases{
        {{}, true, {"a1", "a3"}, {"1", "2", "3"}, {"m1", "m2", "m3", "m4"}},
        {{ach::kMissing}, true, {"a2", "a3"}, {"1", "2"}, {"m1", "m3"}},
        {{ach::kAchieved}, true, {"a1"}, {"1", "3"}, {"m2", "m4"}},
        {{ach::kAchieved, ach::kMissing}, false, {}, {}, {}},
    };
    for (const Case& c : cases) {
        // Names the row in a failure: one hidden kind prints its own number, none prints 0 and
        // both print 20. The cast gives the two branches one type.
        SCOPED_TRACE(c.off.size() == 1 ? c.off[0] : static_cast<std::int64_t>(c.off.size() * 10));
        auto& hidden = frontend::globalStateContainer().read(ach::typeVisibility);
        // Starts from nothing hidden. Without this the kinds of the previous row would stay off,
        // and the third row would end with both kinds hidden instead of one.
        hidden.set({});
        for (std::int64_t kind : c.off) clickChip(kind);
        EXPECT_EQ(hidden.value(), c.off);
        auto* chips = list().findChild<cw::FilterChips*>("kindChips");
        // The provider stores what is switched off, so a chip is selected exactly when its kind is
        // absent from the stored list.
        EXPECT_EQ(chips->isSelected("1"), std::find(c.off.begin(), c.off.end(), 1) == c.off.end());
        EXPECT_EQ(sections().isVisibleTo(&list()), c.listShown);
        // The header stays in the last row too, where the list itself is hidden; otherwise the
        // chips' surroundings would vanish with it.
        EXPECT_TRUE(list().findChild<QWidget*>("achievementHeader")->isVisibleTo(&list()));
        if (!c.listShown) continue;
        EXPECT_EQ(tiles("ACH"), c.achievements);
        Codes melds;
        std::vector<QString> bars;
        for (const char* tier : {"1", "2", "3"}) {
            // A tier with nothing to show has no bar at all, so a null bar means the tier is
            // absent, not collapsed. Walking the tiers in order keeps the collected melds
            // comparable with the row.
            if (!sections().bar(QString("MELDS/") + tier)) continue;
            bars.push_back(tier);
            for (const QString& code : tiles(QString("MELDS/") + tier)) melds.push_back(code);
        }
        EXPECT_EQ(bars, c.tierBars);
        EXPECT_EQ(melds, c.melds);
    }
    // Either chip back on restores the list.
    clickChip(ach::kMissing);
    EXPECT_TRUE(sections().isVisibleTo(&list()));
    // The last row left both kinds off, so after one click just the achieved kind is hidden and
    // the result equals that of the third row.
    EXPECT_EQ(tiles("ACH"), (Codes{"a1"}));
}

// Hiding the achieved kind when the single achievement is earned leaves nothing to show. The
// section bar has to remain, unlike the bar of an empty meld tier.
TEST_F(AchievementScreen, EveryAchievementEarnedKeepsTheHeaderOverAnEmptyGrid) {
    load(nlohmann::ordered_json::array({achievement(1, "a1", "First", true)}), kMelds);
    showPage();
    clickChip(ach::kAchieved);
    EXPECT_TRUE(sections().bar("ACH"));
    EXPECT_TRUE(tiles("ACH").empty());
    EXPECT_FALSE(ach::achContentVisibility({ach::kAchieved}, {}));
}

// The second showPage builds new widgets, so a section can stay collapsed just because its state
// is kept outside the page.
TEST_F(AchievementScreen, CollapsedSectionAndTierSurviveLeavingThePage) {
    showPage();
    clickBar("ACH");
    clickBar("MELDS/2");
    EXPECT_TRUE(tiles("ACH").empty());
    EXPECT_TRUE(tiles("MELDS/2").empty());
    EXPECT_EQ(tiles("MELDS/1"), (Codes{"m1", "m2"}));

    showPage();
    EXPECT_TRUE(tiles("ACH").empty());
    EXPECT_TRUE(tiles("MELDS/2").empty());
    EXPECT_EQ(tiles("MELDS/3"), (Codes{"m4"}));
    // The same click that collapsed the section opens it again, which shows that the restored
    // state is live and not merely drawn.
    clickBar("ACH");
    EXPECT_EQ(tiles("ACH"), (Codes{"a1", "a3"}));
    clickBar("MELDS");
    // A collapsed parent may either drop the content of its tiers or keep it hidden; both pass.
    EXPECT_FALSE(sections().content("MELDS/1") && sections().content("MELDS/1")->isVisibleTo(&list()));
}

TEST_F(AchievementScreen, TilesShowMadeAndMeldableAndTheirInfoPinsOnce) {
    showPage();
    struct Case {
        const char* code;
        bool made;
        double opacity;
        bool badge;
    };
    // Opacity has three steps: 1.0 for a made meld, 0.8 for one not made but meldable, 0.5 for
    // neither. The badge follows meldable alone, so m3, made and meldable, has full opacity and a
    // badge, while m1, made twice but not meldable, has none.
    for (const Case c : {Case{"m1", true, 1.0, false}, Case{"m2", false, 0.8, true}, Case{"m3", true, 1.0, true},
                         Case{"m4", false, 0.5, false}}) {
        SCOPED_TRACE(c.code);
        ach::MeldListItem* tile = meldTile(c.code);
        ASSERT_TRUE(tile);
        EXPECT_EQ(tile->isMade(), c.made);
        EXPECT_DOUBLE_EQ(tile->contentOpacity(), c.opacity);
        EXPECT_EQ(tile->findChild<QWidget*>("meldBadge") != nullptr, c.badge);
    }
    auto* unearned = list().findChild<ach::AchievementListItem*>("achievement:a1");
    ASSERT_TRUE(unearned);
    EXPECT_FALSE(unearned->isEarned());

    // m4 cannot be melded, so a click on it must not even ask the backend to prepare the meld.
    ach::MeldListItem* lacking = meldTile("m4");
    QTest::mouseClick(lacking, Qt::LeftButton, {}, lacking->rect().center());
    settle();
    EXPECT_TRUE(callsOf("M37").empty());
    EXPECT_TRUE(openDialogs().isEmpty());

    auto& pins = frontend::globalStateContainer().read(ach::infoAchItemsProvider);
    // Four clicks on two info buttons must leave two pins, in the order of the first clicks. The
    // flag in a pin tells a meld (true) from an achievement (false).
    for (int i = 0; i < 2; ++i) {
        meldTile("m4")->findChild<QAbstractButton*>("infoButton")->click();
        unearned->findChild<QAbstractButton*>("infoButton")->click();
    }
    ASSERT_EQ(pins.value().size(), 2u);
    EXPECT_EQ(pins.value()[0].code, "m4");
    EXPECT_TRUE(pins.value()[0].type);
    EXPECT_EQ(pins.value()[1].code, "a1");
    EXPECT_FALSE(pins.value()[1].type);
}

TEST_F(AchievementScreen, AMeldableTileMeldsThroughTheDialogWithoutTouchingTheInventory) {
    showPage();
    auto& counters = frontend::globalStateContainer().read(ev::eventCountProvider);
    counters.resetAchievementCount();
    // The first round cancels and the second confirms, so the totals after the loop separate what
    // opening the dialog costs from what confirming adds.
    for (bool confirm : {false, true}) {
        SCOPED_TRACE(confirm);
        fake.push("M37", preparedMeld("m2"));
        // Fetched inside the loop rather than kept from the round before, as the screen may have
        // been redrawn since.
        ach::MeldListItem* tile = meldTile("m2");
        ASSERT_TRUE(tile);
        QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
        settle();
        ASSERT_EQ(openDialogs().size(), 1);
        cw::OverlayDialog* dialog = openDialogs().back();
        EXPECT_EQ(dialog->objectName(), "meldDialog");
        if (confirm) fake.push("M38", R"({"errorDescription":"","Content":""})");
        dialog->findChild<QPushButton*>(confirm ? "confirmButton" : "cancelButton")->click();
        settle();
        EXPECT_TRUE(openDialogs().isEmpty());
    }
    // Both rounds ask M37, but just the confirmed one sends M38, with the code and the quantity as
    // text. The counter was reset before the loop, so its 1 comes from that one meld.
    EXPECT_EQ(callsOf("M37").size(), 2u);
    EXPECT_EQ(callsOf("M37").back().args, Args{"m2"});
    ASSERT_EQ(callsOf("M38").size(), 1u);
    EXPECT_EQ(callsOf("M38").back().args, (Args{"m2", "1"}));
    EXPECT_EQ(callsOf("M99").back().args, Args{"audio/meld_done.mp3"});
    EXPECT_EQ(counters.value().achievementCounter, 1);
    EXPECT_EQ(callsOf("M88").size(), 2u) << "the set-up load and the reload";
    EXPECT_EQ(callsOf("M89").size(), 2u);
    // M28 is the call with which the inventory reloads its location after a meld; from this screen
    // it must not happen.
    EXPECT_TRUE(callsOf("M28").empty());
    EXPECT_TRUE(meldTile("m2")) << "the screen redrew from the reloaded views";
}

// A meld can be refused at two points: when M37 prepares it, before a dialog exists, and when M38
// carries it out. Each refusal must reach the error provider.
TEST_F(AchievementScreen, RefusedMeldsAreRaised) {
    showPage();
    auto& error = frontend::globalStateContainer().read(models::providers::error_provider::errorProvider);
    fake.push("M37", R"({"errorDescription":"no rules","Content":""})");
    ach::MeldListItem* tile = meldTile("m2");
    QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
    settle();
    EXPECT_EQ(error.value().errorDescription, "no rules");
    EXPECT_TRUE(openDialogs().isEmpty());

    fake.push("M37", preparedMeld("m2"));
    // The first error is still stored at this point. The second refusal uses a different text, so
    // the check at the end cannot pass on the old one.
    tile = meldTile("m2");
    QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
    settle();
    fake.push("M38", R"({"errorDescription":"not enough","Content":""})");
    openDialogs().back()->findChild<QPushButton*>("confirmButton")->click();
    settle();
    EXPECT_EQ(error.value().errorDescription, "not enough");
    // The sound belongs to a completed meld, so neither refusal may play it.
    EXPECT_TRUE(callsOf("M99").empty());
}

}  // namespace achievement_list_test
}  // namespace
}  // namespace tlk::test
