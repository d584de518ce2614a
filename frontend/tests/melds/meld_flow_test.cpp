// The inventory's meld flow through the item ring: the options dialog, the
// meld dialog and the meld, against scripted M30, M37 and M38 answers.
#include "inventory_screen/inventory_screen_fixture.h"

#include "models/providers/event_provider.h"
#include "notification_audio.h"
#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/moduls/inventory/inventory_info_bar.h"
#include "widgets/moduls/inventory/meld_option_list_item.h"

#include <QLabel>
#include <QPushButton>

namespace tlk::test {
namespace {
namespace meld_flow_test {

using widgets::common_widgets::OverlayDialog;
namespace ep = models::providers::error_provider;
namespace ev = models::providers::event_provider;

// An empty errorDescription is what makes this answer a success; the content may be empty as well.
const std::string kOk = R"({"errorDescription":"","Content":""})";

// Returns text rather than a JSON object, because meldOptions pastes the entries together as
// strings.
std::string meldOption(const std::string& code, bool enabled) {
    return nlohmann::ordered_json{{"meldCode", code},
                                  {"meldLabel", "Meld " + code},
                                  {"meldImageUrl", "assets/fishes/05-zander.png"},
                                  {"meldDescription", "made of pike"},
                                  {"isEnabled", enabled}}
        .dump();
}

// Puts a comma before each entry but the first: two entries x and y become "x,y", and no entries
// give an empty array, so the result stays valid JSON.
std::string meldOptions(const std::vector<std::string>& melds) {
    std::string list;
    for (const std::string& m : melds) list += (list.empty() ? "" : ",") + m;
    return R"({"isMeldable":true,"melds":[)" + list + "]}";
}

// The label carries bold tags and the description a placeholder on purpose: the dialog test checks
// that the tags appear as typed and that "#XP#" is replaced. As the content is dumped to a string
// first, the answer is encoded twice.
std::string preparedMeld(const std::string& code) {
    const nlohmann::ordered_json content{{"InventoryItems", nlohmann::json::array()},
                                         {"MaxQuantity", 1},
                                         {"MeldAssetCode", code},
                                         {"MeldAssetImgUrl", "assets/fishes/05-zander.png"},
                                         {"MeldAssetLabel", "Golden <b>zander</b>"},
                                         {"MeldAssetDescription", "Shines. #XP#"}};
    return nlohmann::ordered_json{{"errorDescription", ""}, {"Content", content.dump()}}.dump();
}

using Args = std::vector<std::optional<std::string>>;

// Adds the steps of a meld to the inventory fixture: open the ring, choose the meld entry, click a
// card, press a dialog button. The helpers settle after their clicks, so a test can look at the
// dialogs straight away.
class MeldFlow : public InventoryScreenFixture {
protected:
    void SetUp() override {
        InventoryScreenFixture::SetUp();
        auto& store = frontend::globalStateContainer();
        store.read(inv::infoInvItemsProvider).set({});
        store.read(ev::eventCountProvider).resetAchievementCount();
        // A completed meld reloads the achievement and meld views too; empty arrays give those
        // reloads an answer to read.
        for (const char* name : {"M88", "M89"}) fake.setDefault(name, "[]");
        for (const char* name : {"M99", "M101"}) fake.setDefault(name, "OK");
        frontend::NotificationAudio::instance().setPrefix("audio/");
    }

    // The inventory with pike of `quantity` and perch of 4, both offering
    // `melds` and both pinned; every reload answers the same view.
    void showItem(int quantity, const std::vector<std::string>& melds) {
        // M30 is answered by a default, so it offers the same melds whichever item opens the ring
        // and however often.
        fake.setDefault("M30", meldOptions(melds));
        const std::string view = inventoryView(
            "AL", "Alderon", 3, 12, {inventoryItem("pike", 1, "FISH", quantity), inventoryItem("perch", 1, "FISH", 4)});
        load(view);
        fake.setDefault("M28", view);
        showPage();
        // The pins are set through the info buttons, after showPage has built the tiles. SetUp
        // emptied the pin list, so these two are its whole content.
        for (const char* code : {"pike", "perch"}) tile(code)->findChild<QAbstractButton*>("infoButton")->click();
    }

    // Null means no such dialog is open, which the tests use to check that one has closed as well
    // as to find one.
    OverlayDialog* dialogNamed(const QString& name) {
        for (OverlayDialog* d : openDialogs())
            if (d->objectName() == name) return d;
        return nullptr;
    }

    // Null covers both a ring that did not open and a choice that brought up no options dialog, so
    // callers assert the result before using it.
    OverlayDialog* openOptions(const std::string& item = "pike") {
        OverlayDialog* ring = openRing(item);
        if (!ring) return nullptr;
        choose(ring, "meld");
        return dialogNamed("meldOptionsDialog");
    }

    std::vector<inv::MeldOptionListItem*> cards(OverlayDialog* options) const {
        auto found = options->findChildren<inv::MeldOptionListItem*>();
        return {found.begin(), found.end()};
    }

    // Sends a real mouse click instead of calling the card directly, so a disabled card decides
    // for itself whether to react.
    void clickCard(OverlayDialog* options, const QString& code) {
        auto* card = options->findChild<QWidget*>("meldOption:" + code);
        ASSERT_TRUE(card);
        QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
        settle();
    }

    void click(OverlayDialog* dialog, const char* button) {
        dialog->findChild<QPushButton*>(button)->click();
        settle();
    }

    // Closed dialogs may be waiting for deferred deletion, which processEvents does not carry out;
    // the second call does.
    void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::size_t count(const std::string& name) const { return callsOf(name).size(); }
    const std::optional<QString>& choice() const { return list().selectedMeldProvider().value(); }
    QString raised() const {
        return frontend::globalStateContainer().read(ep::errorProvider).value().errorDescription;
    }
    // Looks in the store rather than at the screen, so it also works while a dialog is open.
    bool pinned(const QString& code = "pike") const {
        for (const auto& pin : frontend::globalStateContainer().read(inv::infoInvItemsProvider).value())
            if (pin.code == code) return true;
        return false;
    }
    std::int64_t achievements() const {
        return frontend::globalStateContainer().read(ev::eventCountProvider).value().achievementCounter;
    }
};

// One meld alone still gets the options dialog instead of being taken at once. The two rounds
// close it in different ways, by its button and by a click beside the panel.
TEST_F(MeldFlow, SingleMeldGetsTheDialogAndClosingItCallsNothing) {
    showItem(3, {meldOption("m1", true)});
    for (bool beside : {false, true}) {
        OverlayDialog* options = openOptions();
        ASSERT_TRUE(options);
        EXPECT_EQ(options->panel()->size(), QSize(450, 450));
        EXPECT_EQ(options->findChild<QLabel*>("meldOptionsHeader")->text(), "Select meld item");
        EXPECT_EQ(options->findChild<QLabel*>("meldOptionLine")->text(), "Choose the meld you want to create");
        ASSERT_EQ(cards(options).size(), 1u);
        // Plants a choice after the dialog has opened, so that finding none afterwards proves that
        // closing cleared it.
        list().selectedMeldProvider().set(QString("old"));
        // The position is relative to the overlay, whose panel is a separate widget of 450 by 450;
        // near the corner the click lands on the overlay itself.
        if (beside) QTest::mouseClick(options, Qt::LeftButton, {}, QPoint(5, 5));
        else click(options, "closeButton");
        settle();
        EXPECT_TRUE(openDialogs().isEmpty());
        EXPECT_EQ(choice(), std::nullopt) << "nothing chosen";
    }
    EXPECT_EQ(count("M37"), 0u);
    EXPECT_EQ(count("M38"), 0u);
}

TEST_F(MeldFlow, DisabledCardIgnoresClicksAndCancelCallsTheCheckOnly) {
    showItem(3, {meldOption("m1", false), meldOption("m2", true)});
    OverlayDialog* options = openOptions();
    ASSERT_TRUE(options);
    const auto shown = cards(options);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0]->meldCode(), "m1");
    EXPECT_FALSE(shown[0]->isMeldEnabled());
    clickCard(options, "m1");
    // Comparing the pointers shows that the dialog stayed open, not that another one took its
    // place.
    EXPECT_EQ(dialogNamed("meldOptionsDialog"), options) << "a lacking meld takes no click";
    EXPECT_EQ(count("M37"), 0u);

    fake.push("M37", preparedMeld("m2"));
    clickCard(options, "m2");
    EXPECT_EQ(count("M37"), 1u);
    EXPECT_EQ(callsOf("M37").back().args, Args{"m2"});
    OverlayDialog* meld = dialogNamed("meldDialog");
    ASSERT_TRUE(meld);
    // The meld dialog replaces the options dialog rather than lying on top of it.
    EXPECT_FALSE(dialogNamed("meldOptionsDialog"));
    EXPECT_EQ(meld->panel()->size(), QSize(450, 450));
    EXPECT_EQ(meld->findChild<QLabel*>("meldDialogHeader")->text(), "Meld quantity");
    QLabel* label = meld->findChild<QLabel*>("meldLabel");
    EXPECT_EQ(label->text(), "Golden <b>zander</b>");
    // QLabel guesses the format of its text by default and would render the tags; plain text keeps
    // them visible as sent.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // The placeholder turns into "XP: " with nothing after it, and the text around it is kept.
    EXPECT_EQ(meld->findChild<QLabel*>("meldDescription")->text(), "Shines. XP: ");

    click(meld, "cancelButton");
    EXPECT_TRUE(openDialogs().isEmpty());
    EXPECT_EQ(count("M38"), 0u);
    EXPECT_EQ(choice(), std::optional<QString>("m2")) << "kept until the next options dialog";
}

// One meld is made from each item. Pike starts at 1, so it is used up and loses its pin; perch
// starts at 4, so some is left and it stays pinned. The reloaded view still lists pike with 1, so
// the unpinning cannot come from pike being absent there.
TEST_F(MeldFlow, ConfirmMeldsOnceAndUnpinsOnlyAnItemUsedUp) {
    showItem(1, {meldOption("m1", true)});
    struct Case {
        const char* item;
        bool staysPinned;
    };
    for (const Case c : {Case{"pike", false}, Case{"perch", true}}) {
        SCOPED_TRACE(c.item);
        ASSERT_TRUE(pinned(c.item));
        OverlayDialog* options = openOptions(c.item);
        ASSERT_TRUE(options);
        fake.push("M37", preparedMeld("m1"));
        clickCard(options, "m1");
        OverlayDialog* meld = dialogNamed("meldDialog");
        ASSERT_TRUE(meld);
        // Marks the end of the call log before confirming, so the calls copied from this index on
        // are those the confirmation caused.
        const auto before = fake.calls().size();
        // Taken per round because the counter goes on rising: the first meld brings it from 0 to
        // 1, the second from 1 to 2.
        const auto counter = achievements();
        fake.push("M38", kOk);
        click(meld, "confirmButton");
        EXPECT_TRUE(openDialogs().isEmpty());

        const auto calls = fake.calls();
        std::vector<std::string> after;
        for (auto i = before; i < calls.size(); ++i) after.push_back(calls[i].name);
        ASSERT_FALSE(after.empty());
        // The meld must come before the reloads, or they would fetch the state from before it. The
        // order of the reloads among themselves is left open.
        EXPECT_EQ(after.front(), "M38");
        EXPECT_EQ(callsOf("M38").back().args, (Args{"m1", "1"}));
        EXPECT_EQ(callsOf("M99").back().args, Args{"audio/meld_done.mp3"});
        for (const char* reload : {"M88", "M89", "M28"})
            EXPECT_NE(std::find(after.begin(), after.end(), reload), after.end()) << reload;
        EXPECT_EQ(callsOf("M28").back().args, Args{"AL"}) << "the shown location";
        EXPECT_EQ(achievements(), counter + 1);
        EXPECT_EQ(pinned(c.item), c.staysPinned);
        EXPECT_EQ(choice(), std::nullopt);
    }
    EXPECT_EQ(count("M38"), 2u);
}

// Whichever step fails, the outcome is the same: an error is raised, the choice is cleared, no
// meld dialog is left, the inventory is not reloaded and the pin stays.
TEST_F(MeldFlow, RefusedOrUnreadableAnswersAreRaisedAndClearTheChoice) {
    struct Case {
        const char* name;
        std::string check;    // the M37 answer
        std::string confirm;  // the M38 answer, when the check passes
        const char* shown;
    };
    // An empty confirm answer means that the check fails and no meld dialog opens. A null shown
    // text accepts whatever message is raised. "broken" is not JSON and is raised as it came,
    // while "[1]" parses but is an array where an object is expected.
    const std::vector<Case> cases{
        {"refused check", R"({"errorDescription":"no <i>rules</i>","Content":""})", "", "no <i>rules</i>"},
        {"no envelope", "broken", "", "broken"},
        {"unreadable meld", R"({"errorDescription":"","Content":"[1]"})", "", nullptr},
        {"refused meld", preparedMeld("m1"), R"({"errorDescription":"not enough","Content":""})", "not enough"},
    };
    showItem(3, {meldOption("m1", true)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the error, so a message from the case before cannot satisfy this one.
        frontend::globalStateContainer().read(ep::errorProvider).set({});
        OverlayDialog* options = openOptions();
        ASSERT_TRUE(options);
        fake.push("M37", c.check);
        clickCard(options, "m1");
        // Counted before confirming, so a reload after a refused M38 would show as a difference.
        const auto reloads = count("M28");
        if (!c.confirm.empty()) {
            OverlayDialog* meld = dialogNamed("meldDialog");
            ASSERT_TRUE(meld);
            fake.push("M38", c.confirm);
            click(meld, "confirmButton");
        }
        EXPECT_FALSE(dialogNamed("meldDialog"));
        if (c.shown) EXPECT_EQ(raised(), c.shown);
        else EXPECT_FALSE(raised().isEmpty());
        EXPECT_EQ(choice(), std::nullopt);
        EXPECT_EQ(count("M28"), reloads);
        EXPECT_TRUE(pinned());
    }
    // Just the last case gets past the check, so M38 is called once over the whole table.
    EXPECT_EQ(count("M38"), 1u);
}

}  // namespace meld_flow_test
}  // namespace
}  // namespace tlk::test
