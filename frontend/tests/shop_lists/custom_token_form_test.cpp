// The custom token form: its checks (all at once, each under its field),
// the award in satoshis, the price question, and the confirmation sent in a
// worker behind the wait dialog before the form closes.
#include "shop_lists/shop_lists_fixture.h"

#include "widgets/common_widgets/wait_dialog.h"
#include "widgets/moduls/shop/custom_token_form.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <map>

namespace tlk::test {
namespace {
namespace custom_token_form_test {

using namespace widgets::moduls::shop;
using widgets::common_widgets::OverlayDialog;

// The object names of the message labels. There is none for the link, which may stay empty.
// shown() reads just these, so a new message has to be added here to be checked.
const char* const kMessages[] = {"tickerMessage", "nameMessage", "supplyMessage", "awardMessage",
                                 "descriptionMessage"};

// What M93 answers when the offer is good. TotalCost is the figure the price question shows, and
// Price is the award of 0.07 in satoshis.
const std::string kOffer =
    R"({"Request":{"TokenTicker":"GTF_REEF","TokenName":"Reef coin","TokenUrl":"","TokenSupply":300,)"
    R"("Description":"Coral","Price":7000000},"TotalCost":1234567})";

// The defaults pass every check, so a case has to change only the field it is about, and
// openForm({}) gives a form that can be confirmed.
struct Entries {
    QString ticker = "REEF";
    QString name = "Reef coin";
    QString link;
    QString supply = "300";
    QString award = "0.07";  // "": none chosen
    QString description = "Coral";
};

class CustomTokenFormTest : public ShopListsFixture {
protected:
    // The fixture's SetUp comes first, as the answers are given to the fake it prepares. A test
    // that calls fake.reset() has to set its own M93 answer again.
    void SetUp() override {
        ShopListsFixture::SetUp();
        fake.setDefault("M93", kOffer);
        fake.setDefault("M93c", "OK");
    }

    // Opens the dialog and fills it in without confirming. The award is picked by its text;
    // findText gives -1 for a text that is not on offer, which would leave nothing chosen.
    OverlayDialog* openForm(const Entries& e) {
        OverlayDialog* form = showCustomTokenDialog(window.get());
        form->findChild<QLineEdit*>("tickerField")->setText(e.ticker);
        form->findChild<QLineEdit*>("nameField")->setText(e.name);
        form->findChild<QLineEdit*>("linkField")->setText(e.link);
        form->findChild<QLineEdit*>("supplyField")->setText(e.supply);
        form->findChild<QPlainTextEdit*>("descriptionField")->setPlainText(e.description);
        if (!e.award.isEmpty()) {
            auto* award = form->findChild<QComboBox*>("awardField");
            award->setCurrentIndex(award->findText(e.award));
        }
        return form;
    }
    // click() runs the button's handlers before it returns, so messages and M93 calls can be
    // checked right after it.
    static void confirm(OverlayDialog* form) { form->findChild<QPushButton*>("confirmButton")->click(); }

    // The messages shown, by field.
    static std::map<std::string, QString> shown(OverlayDialog* form) {
        std::map<std::string, QString> out;
        for (const char* name : kMessages) {
            auto* label = form->findChild<QLabel*>(name);
            if (!label->isHidden()) out[name] = label->text();
        }
        return out;
    }
};

TEST_F(CustomTokenFormTest, ChecksShowTheirMessagesAndBoundsPass) {
    const QString range = "Token supply value should be between 3 and 7777";
    // Each limit is tried on both sides: ticker 4 to 12 and supply 3 to 7777 with the last good
    // and the first bad value, name and description at the upper end. An empty field has its own
    // message; \"3.5\", \".\" and a number too large for 64 bits get the range message.
    const struct {
        std::function<void(Entries&)> edit;
        const char* field;  // nullptr: every check passes
        QString message;
    } cases[] = {
        {[](Entries& e) { e.ticker = "REE"; }, "tickerMessage", "Token ticker should be between 4 and 12 characters long"},
        {[](Entries& e) { e.ticker = QString(13, 'T'); }, "tickerMessage",
         "Token ticker should be between 4 and 12 characters long"},
        {[](Entries& e) { e.ticker = ""; }, "tickerMessage", "Please enter a token ticker"},
        {[](Entries& e) { e.ticker = "REEF"; }, nullptr, ""},
        {[](Entries& e) { e.ticker = QString(12, 'T'); }, nullptr, ""},
        {[](Entries& e) { e.name = QString(17, 'n'); }, "nameMessage",
         "Token name should be between 4 and 16 characters long"},
        {[](Entries& e) { e.name = "Ree"; }, "nameMessage", "Token name should be between 4 and 16 characters long"},
        {[](Entries& e) { e.name = ""; }, "nameMessage", "Please enter a token name"},
        {[](Entries& e) { e.name = QString(16, 'n'); }, nullptr, ""},
        {[](Entries& e) { e.supply = "2"; }, "supplyMessage", range},
        {[](Entries& e) { e.supply = "7778"; }, "supplyMessage", range},
        {[](Entries& e) { e.supply = "3.5"; }, "supplyMessage", range},
        {[](Entries& e) { e.supply = "."; }, "supplyMessage", range},
        {[](Entries& e) { e.supply = "99999999999999999999"; }, "supplyMessage", range},
        {[](Entries& e) { e.supply = ""; }, "supplyMessage", "Please enter a token supply value"},
        {[](Entries& e) { e.supply = "3"; }, nullptr, ""},
        {[](Entries& e) { e.supply = "7777"; }, nullptr, ""},
        {[](Entries& e) { e.award = ""; }, "awardMessage", "Please choose a value"},
        {[](Entries& e) { e.description = QString(121, 'd'); }, "descriptionMessage",
         "Maximum of 120 characters are allowed"},
        {[](Entries& e) { e.description = ""; }, "descriptionMessage", "Please enter a description"},
        {[](Entries& e) { e.description = QString(120, 'd'); }, nullptr, ""},
        {[](Entries& e) { e.link = ""; }, nullptr, ""},
    };
    int index = 0;
    for (const auto& c : cases) {
        fake.reset();
        // Not an offer, so an entry that passes the checks ends with an error after M93 and no
        // price question is left open for the next case.
        fake.setDefault("M93", "stop here");
        Entries entries;
        c.edit(entries);
        OverlayDialog* form = openForm(entries);
        confirm(form);
        const auto messages = shown(form);
        if (c.field) {
            // The whole map is compared, so a second message under another field fails the case
            // too.
            EXPECT_EQ(messages, (std::map<std::string, QString>{{c.field, c.message}})) << index;
            // A form with a bad field must not reach the backend at all.
            EXPECT_TRUE(callsOf("M93").empty()) << index;
        } else {
            EXPECT_TRUE(messages.empty()) << index;
            EXPECT_EQ(callsOf("M93").size(), 1u) << index;
        }
        form->close();
        ++index;
    }
}

TEST_F(CustomTokenFormTest, AnEmptyFormShowsEveryMessageAtOnce) {
    // Six empty texts replace the defaults, but five messages are expected, since an empty link is
    // fine.
    OverlayDialog* form = openForm({"", "", "", "", "", ""});
    EXPECT_EQ(form->findChild<QComboBox*>("awardField")->currentIndex(), -1);
    EXPECT_EQ(form->findChild<QComboBox*>("awardField")->placeholderText(), "Award (BCH)");
    confirm(form);
    EXPECT_EQ(shown(form).size(), std::size(kMessages));
    EXPECT_TRUE(callsOf("M93").empty());
    EXPECT_FALSE(form->isClosing());
}

TEST_F(CustomTokenFormTest, TheAwardGoesInSatoshisAsTypedTextsInEitherUnit) {
    // The unit preference changes how amounts are shown, but the award must go out in satoshis
    // either way: 0.07 × 100,000,000 = 7,000,000.
    for (bool showSatoshi : {true, false}) {
        fake.reset();
        fake.setDefault("M93", "stop here");
        prefs().setShowSatoshi(showSatoshi);
        OverlayDialog* form = openForm({" REEF", "Reef coin ", "https://reef.example", "300", "0.07", " Coral\nreef"});
        confirm(form);
        const auto m93 = callsOf("M93");
        ASSERT_EQ(m93.size(), 1u);
        // The blanks and the line break arrive untrimmed, and the award comes last, after the
        // description, though the form's link and supply keep their places.
        EXPECT_EQ(m93[0].args, (std::vector<std::optional<std::string>>{
                                   " REEF", "Reef coin ", "https://reef.example", "300", " Coral\nreef", "7000000"}));
        EXPECT_EQ(m93[0].thread, threadName());
        form->close();
    }
    EXPECT_EQ(awardSatoshis("0.7"), "70000000");
    EXPECT_EQ(awardSatoshis("7"), "700000000");
    EXPECT_EQ(awardSatoshis("77"), "7700000000");
    // Equal to 0.07 as a number and still answered with an empty text, so the conversion does not
    // accept every way of writing an amount.
    EXPECT_EQ(awardSatoshis("0.070"), "");
}

TEST_F(CustomTokenFormTest, NoKeepsTheFormAndANewConfirmPreparesAnew) {
    prefs().setShowSatoshi(false);
    OverlayDialog* form = openForm({});
    confirm(form);
    OverlayDialog* question = dialogNamed("confirmDialog");
    ASSERT_TRUE(question);
    // The price stays in SAT and without separators although the preference is set to the other
    // unit above.
    EXPECT_EQ(question->findChild<QLabel*>("question")->text(), "Confirm adding token for the price of 1234567 SAT?");
    question->findChild<QPushButton*>("noButton")->click();
    settle();
    EXPECT_FALSE(dialogNamed("confirmDialog"));
    // The very same dialog, not a new one filled with the same entries.
    EXPECT_EQ(dialogNamed("customTokenDialog"), form);
    EXPECT_EQ(form->findChild<QLineEdit*>("tickerField")->text(), "REEF");
    EXPECT_EQ(form->findChild<QComboBox*>("awardField")->currentText(), "0.07");
    EXPECT_EQ(form->findChild<QPlainTextEdit*>("descriptionField")->toPlainText(), "Coral");
    EXPECT_TRUE(callsOf("M93c").empty());
    confirm(form);
    // The offer from the first round is not reused: a second confirm calls M93 again, which makes
    // two calls in all.
    EXPECT_EQ(callsOf("M93").size(), 2u);
    EXPECT_TRUE(dialogNamed("confirmDialog"));
}

TEST_F(CustomTokenFormTest, YesSendsInAWorkerThenClosesTheFormAndReports) {
    OverlayDialog* form = openForm({});
    confirm(form);
    OverlayDialog* question = dialogNamed("confirmDialog");
    ASSERT_TRUE(question);
    question->findChild<QPushButton*>("yesButton")->click();
    // The question is gone and the wait dialog covers the form meanwhile.
    EXPECT_TRUE(question->isClosing());
    // Checked before settle(), while the confirmation is still under way: the form has to stay
    // open until the worker's answer is in.
    EXPECT_TRUE(widgets::common_widgets::WaitDialog::isShowing());
    EXPECT_FALSE(form->isClosing());
    settle();
    const auto m93c = callsOf("M93c");
    ASSERT_EQ(m93c.size(), 1u);
    // M93 runs on the clicking thread, but the confirmation must not, or the window would freeze
    // behind the wait dialog.
    EXPECT_NE(m93c[0].thread, threadName()) << "M93c runs in a worker";
    EXPECT_FALSE(dialogNamed("customTokenDialog"));
    OverlayDialog* info = dialogNamed("infoDialog");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->findChild<QLabel*>("header")->text(), "Request submitted");
    EXPECT_EQ(info->findChild<QLabel*>("body")->text(), "Your request has been submitted successfully.");
    EXPECT_TRUE(raised().isEmpty());
}

TEST_F(CustomTokenFormTest, AFailingConfirmationClosesBothAndRaises) {
    fake.setDefault("M93c", "nothing to confirm!");
    OverlayDialog* form = openForm({});
    confirm(form);
    dialogNamed("confirmDialog")->findChild<QPushButton*>("yesButton")->click();
    settle();
    // Neither the form nor the wait dialog remains, and the message that reports success must not
    // appear either.
    EXPECT_TRUE(openDialogs().isEmpty());
    EXPECT_EQ(raised(), "nothing to confirm!");
}

TEST_F(CustomTokenFormTest, AnErrorOrAnUnreadableOfferIsRaisedWholeOverTheOpenForm) {
    // One refusal and three unreadable offers: broken JSON, a TotalCost that is a text and not a
    // number, and one that is absent. The raised text is the complete answer in all four, not a
    // parser's message.
    for (const char* answer :
         {"the token with requested ticker already exists", "{broken", R"({"Request":{},"TotalCost":"12"})",
          R"({"Request":{}})"}) {
        // Clears the error of the previous answer, so that a round which raises nothing cannot
        // pass on the old text.
        errors().set(ep::Error{});
        fake.setDefault("M93", answer);
        OverlayDialog* form = openForm({});
        confirm(form);
        EXPECT_EQ(raised(), answer);
        EXPECT_FALSE(dialogNamed("confirmDialog")) << answer;
        EXPECT_EQ(dialogNamed("customTokenDialog"), form) << answer;
        EXPECT_EQ(form->findChild<QLineEdit*>("tickerField")->text(), "REEF");
        form->close();
    }
}

TEST_F(CustomTokenFormTest, CancelAndAClickBesideCloseWithoutACall) {
    OverlayDialog* form = openForm({});
    EXPECT_EQ(form->panelGeometry(window->size()).size(), kCustomTokenFormSize);
    form->findChild<QPushButton*>("cancelButton")->click();
    EXPECT_TRUE(form->isClosing());
    form = openForm({});
    // The dialog covers the window and its panel only a part of it; the point (5, 5) lies beside
    // the panel, and a click there closes the form just as Cancel does.
    QTest::mouseClick(form, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(form->isClosing());
    EXPECT_TRUE(callsOf("M93").empty());
    EXPECT_TRUE(callsOf("M93c").empty());
}

}  // namespace custom_token_form_test
}  // namespace
}  // namespace tlk::test
