/*
 * Takes a custom token order from typed text to broadcast. Confirm enters addCustomToken, which
 * validates the form and has the backend prepare the request; askPrice then shows the returned
 * cost, and its Yes enters confirmAddToken, which starts the worker. None of the typed values is
 * passed on after the preparation, so the worker depends on that call having come first. The field
 * checks are free functions without state, which CustomTokenForm ties to its fields and message
 * labels. A wrong field is reported under that field, a backend failure through the error
 * provider.
 */
#include "widgets/moduls/shop/custom_token_form.h"

#include "api/backend.h"
#include "global_state_container.h"
#include "helper/answer.h"
#include "helper/compute_helper.h"
#include "helper/string_helper.h"
#include "models/backend/custom_token_request_tx.h"
#include "models/providers/error_provider.h"
#include "widgets/common_widgets/answer_buttons.h"
#include "widgets/common_widgets/common_dialogs.h"
#include "widgets/common_widgets/filtered_line_edit.h"
#include "widgets/common_widgets/own_style.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace tlk::widgets::moduls::shop {
namespace {

using common_widgets::dialogFont;
using common_widgets::OverlayDialog;
using common_widgets::setFieldColours;

const QColor kFieldText(0x21, 0x21, 0x21);

constexpr int kFieldGap = 15;
constexpr int kFieldHeight = 50;
constexpr int kDescriptionHeight = 75;
constexpr int kAwardWidth = 500;
// The message in descriptionCheck spells this number out, so change both together.
constexpr int kMaxDescription = 120;

// The award choices and their satoshis, written out once.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kAwards{{
    {numValues[0], "7000000"},
    {numValues[1], "70000000"},
    {numValues[2], "700000000"},
    {numValues[3], "7700000000"},
}};

void raiseText(const QString& text) {
    frontend::globalStateContainer()
        .read(models::providers::error_provider::errorProvider)
        .raiseErrorWithParams(text);
}

// Returns the message to show, or an empty string when the text passes. Both limits are allowed
// values: with 4 and 12, texts of 4 and of 12 characters pass. size() counts UTF-16 units, so a
// character outside the basic plane, such as most emoji, counts as two.
QString lengthCheck(const QString& text, const char* empty, const char* outOfRange, qsizetype min, qsizetype max) {
    if (text.isEmpty()) return empty;
    if (text.size() < min || text.size() > max) return outOfRange;
    return {};
}

// A field's white box; `editor` goes inside it without a frame of its own.
QFrame* fieldBox(QWidget* editor, const QString& objectName) {
    auto* box = new QFrame;
    box->setObjectName(objectName);
    // The #name selector keeps the white and the rounding on this frame alone. A plain QFrame rule
    // would also match the QPlainTextEdit put inside, which derives from QFrame.
    box->setStyleSheet(QString("QFrame#%1 { background: white; border-radius: 20px; }").arg(objectName));
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(15, 0, 15, 0);
    layout->addWidget(editor);
    return box;
}

// Styles the given edit and returns the same pointer, so a plain or a filtered edit can be created
// right in the call. Frame and background are taken off because fieldBox draws them.
QLineEdit* lineField(QLineEdit* edit, const QString& hint, const QString& objectName) {
    edit->setObjectName(objectName);
    edit->setPlaceholderText(hint);
    edit->setFont(dialogFont(14));
    edit->setFrame(false);
    edit->setStyleSheet("QLineEdit { background: transparent; }");
    setFieldColours(edit, kFieldText);
    return edit;
}

// The label starts hidden, and a hidden widget takes no room in the layout, so a form without
// errors shows no gaps for messages.
QLabel* messageLabel(const QString& objectName) {
    QLabel* label = common_widgets::plainLabel(QString(), dialogFont(11), Qt::AlignLeft, objectName);
    common_widgets::setOwnStyle(label, "color: #C62828; padding-left: 15px;");  // red, shade 800: reads on the panel
    label->hide();
    return label;
}

// Returns true when the field passes, which is when `text` is empty. A message from an earlier
// Confirm is cleared by the same call once its field is right.
bool showMessage(QLabel* message, const QString& text) {
    message->setText(text);
    message->setVisible(!text.isEmpty());
    return text.isEmpty();
}

// The Yes of the price question: the question goes, the wait dialog covers
// the form while the transaction is stored and broadcast, the form closes
// whatever the answer, and the outcome shows.
void confirmAddToken(OverlayDialog* question, OverlayDialog* form) {
    // The window outlives the form, so the outcome still shows when the form
    // is gone by then.
    QWidget* window = common_widgets::DialogHost::of(question).window();
    // `question` is not used after this call; the window needed later was taken from it above.
    question->close();
    common_widgets::DialogHandle formHandle(form);
    helper::ComputeHelper::computeOperation(window, {QString()}, &customTokenConfirmWorker,
                                            [window, formHandle](Result<QString> answer) {
                                                // The handle is tested because the form can go while
                                                // the worker runs. The form closes before the answer
                                                // is looked at, so a failed sending loses the
                                                // entries, unlike a failed preparation in
                                                // addCustomToken.
                                                if (formHandle) formHandle->close();
                                                if (Status sent = helper::bareAnswer(answer); !sent) {
                                                    raiseText(QString::fromStdString(sent.error().message()));
                                                    return;
                                                }
                                                auto& strings = helper::StringHelper::instance();
                                                common_widgets::showInfoDialog(
                                                    window, strings.getAppString("custom_token_header"),
                                                    strings.getAppString("custom_token_content"));
                                            });
}

// Asks the player about the offer's price; Yes sends it.
void askPrice(QWidget* context, OverlayDialog* form, std::int64_t totalCost) {
    QString question = helper::StringHelper::instance().getAppString("custom_token_price");
    // Each "#p" in the text becomes the cost in plain digits without grouping: 150000 reads
    // "150000". A text without "#p" would ask without naming the price.
    question.replace("#p", QString::number(totalCost));
    common_widgets::DialogHandle formHandle(form);
    // A Yes given after the form has gone sends nothing; the question just closes.
    common_widgets::showConfirmDialog(context, question, [formHandle](OverlayDialog* dialog) {
        if (formHandle)
            confirmAddToken(dialog, formHandle);
        else
            dialog->close();
    });
}

// Confirm: checks the form, has the backend prepare the request and asks
// about its price. The form stays open on every failure.
void addCustomToken(QWidget* context, OverlayDialog* form, CustomTokenForm* fields) {
    const QString award = fields->selectedAwardProvider.value();
    // validate stands first so that its messages are brought up to date even when no award has
    // been chosen.
    if (!fields->validate() || award.isEmpty()) return;
    // All six arguments are strings, so the compiler does not notice two that are swapped; the
    // order here differs from the order on the form. The award goes out in satoshis: the choice
    // "0.7" is sent as "70000000".
    const Result<QString> answer = api::Backend::instance().game().makeCustomToken(
        fields->description(), awardSatoshis(award), fields->name(), fields->supply(), fields->ticker(),
        fields->link());
    if (!answer) {
        raiseText(QString::fromStdString(answer.error().message()));
        return;
    }
    // An answer that does not begin like a JSON object is taken as a message for the player and
    // raised word for word. An empty answer ends here too.
    if (!answer->startsWith('{')) {
        raiseText(*answer);
        return;
    }
    const auto offer =
        models::backend::custom_token_request_tx::customTokenRequestTxFromJson(answer->toStdString());
    // An offer that cannot be read, or that names no price, is no offer.
    if (!offer || !offer->totalCost) {
        raiseText(*answer);
        return;
    }
    // The test above asks whether a price is present, not how large it is, so a totalCost of 0
    // still leads to the question.
    askPrice(context, form, *offer->totalCost);
}

}  // namespace

// Looks the text up exactly: "0.07" gives "7000000", while "0.070" gives an empty string. The
// lengths are passed along because a string_view does not promise a terminating zero.
QString awardSatoshis(const QString& coins) {
    for (const auto& [choice, satoshis] : kAwards)
        if (coins == QLatin1StringView(choice.data(), static_cast<qsizetype>(choice.size())))
            return QString::fromLatin1(satoshis.data(), static_cast<qsizetype>(satoshis.size()));
    return {};
}

// The limits stand twice, in the message and in the arguments, and have to change together; the
// same goes for nameCheck and supplyCheck.
QString tickerCheck(const QString& text) {
    return lengthCheck(text, "Please enter a token ticker", "Token ticker should be between 4 and 12 characters long",
                       4, 12);
}

QString nameCheck(const QString& text) {
    return lengthCheck(text, "Please enter a token name", "Token name should be between 4 and 16 characters long", 4,
                       16);
}

QString supplyCheck(const QString& text) {
    if (text.isEmpty()) return "Please enter a token supply value";
    // A point, or more digits than 64 bits hold, is no whole number: out of
    // range like any other supply the backend would refuse.
    const bool digits = std::ranges::all_of(text, [](QChar c) { return c >= '0' && c <= '9'; });
    bool ok = false;
    // The digit scan comes first because toLongLong would accept a minus sign. A text such as
    // "2.5" skips the conversion, leaves `ok` false and gets the range message. "3" and "7777"
    // pass, "2" and "7778" do not, and "007" passes as 7.
    const qlonglong supply = digits ? text.toLongLong(&ok) : 0;
    if (!ok || supply < 3 || supply > 7777) return "Token supply value should be between 3 and 7777";
    return {};
}

QString descriptionCheck(const QString& text) {
    if (text.isEmpty()) return "Please enter a description";
    // A text of exactly 120 passes. Line breaks count, since toPlainText returns each one as a
    // character.
    if (text.size() > kMaxDescription) return "Maximum of 120 characters are allowed";
    return {};
}

// Builds the fields from top to bottom. The widgets are created without parents and come to belong
// to the form through the layouts they are added to.
CustomTokenForm::CustomTokenForm(QWidget* parent) : QWidget(parent) {
    setObjectName("customTokenForm");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 10);
    layout->setSpacing(0);
    const auto addField = [layout](QFrame* box, QLabel* message) {
        // The gap goes in front of each box except the first. With the layout's own spacing at 0,
        // a message therefore sits directly under its box and 15 pixels above the next one.
        if (layout->count() > 0) layout->addSpacing(kFieldGap);
        layout->addWidget(box);
        if (message) layout->addWidget(message);
    };

    ticker_ = lineField(new QLineEdit, "Token ticker", "tickerField");
    tickerMessage_ = messageLabel("tickerMessage");
    QFrame* tickerBox = fieldBox(ticker_, "tickerBox");
    tickerBox->setFixedHeight(kFieldHeight);
    addField(tickerBox, tickerMessage_);

    name_ = lineField(new QLineEdit, "Token name", "nameField");
    nameMessage_ = messageLabel("nameMessage");
    QFrame* nameBox = fieldBox(name_, "nameBox");
    nameBox->setFixedHeight(kFieldHeight);
    addField(nameBox, nameMessage_);

    // The link is optional, so it has neither a check nor a message label; validate skips it and
    // the text is sent as typed.
    link_ = lineField(new QLineEdit, "Token URL (optional)", "linkField");
    QFrame* linkBox = fieldBox(link_, "linkBox");
    linkBox->setFixedHeight(kFieldHeight);
    addField(linkBox, nullptr);

    // The input filter does not replace supplyCheck, which still judges the whole text on Confirm.
    supply_ = lineField(new common_widgets::FilteredLineEdit(common_widgets::kDecimalRuns), "Token supply",
                        "supplyField");
    supply_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    supplyMessage_ = messageLabel("supplyMessage");
    QFrame* supplyBox = fieldBox(supply_, "supplyBox");
    supplyBox->setFixedHeight(kFieldHeight);
    addField(supplyBox, supplyMessage_);

    award_ = new QComboBox;
    award_->setObjectName("awardField");
    award_->setFont(dialogFont(14));
    award_->setPlaceholderText("Award (BCH)");
    for (std::string_view choice : numValues)
        award_->addItem(QString::fromLatin1(choice.data(), static_cast<qsizetype>(choice.size())));
    // No award is preselected: index -1 shows the placeholder, and the player has to choose. The
    // signal is connected further down, so filling the list cannot set the provider.
    award_->setCurrentIndex(-1);
    award_->setStyleSheet("QComboBox { background: transparent; border: none; }");
    setFieldColours(award_, kFieldText);
    // validate and addCustomToken read the provider and not the drop-down, so this connection is
    // what makes a choice count.
    connect(award_, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { selectedAwardProvider.set(text); });
    awardMessage_ = messageLabel("awardMessage");
    QFrame* awardBox = fieldBox(award_, "awardBox");
    awardBox->setFixedSize(kAwardWidth, kFieldHeight);
    addField(awardBox, awardMessage_);

    description_ = new QPlainTextEdit;
    description_->setObjectName("descriptionField");
    description_->setPlaceholderText("Description");
    description_->setFont(dialogFont(14));
    description_->setFrameShape(QFrame::NoFrame);
    description_->setStyleSheet("QPlainTextEdit { background: transparent; }");
    setFieldColours(description_, kFieldText);
    // Tab moves on to the next field instead of entering a tab character.
    description_->setTabChangesFocus(true);
    descriptionMessage_ = messageLabel("descriptionMessage");
    QFrame* descriptionBox = fieldBox(description_, "descriptionBox");
    // The text starts at the top edge of this taller box, so it gets 6 pixels above and below in
    // place of the 0 set by fieldBox.
    descriptionBox->layout()->setContentsMargins(15, 6, 15, 6);
    descriptionBox->setFixedHeight(kDescriptionHeight);
    addField(descriptionBox, descriptionMessage_);
    // The stretch takes up spare height and keeps the fields together at the top.
    layout->addStretch(1);
}

bool CustomTokenForm::validate() {
    // Every check runs, so that all failing fields show at once.
    const bool tickerOk = showMessage(tickerMessage_, tickerCheck(ticker()));
    const bool nameOk = showMessage(nameMessage_, nameCheck(name()));
    const bool supplyOk = showMessage(supplyMessage_, supplyCheck(supply()));
    const bool awardOk =
        showMessage(awardMessage_, selectedAwardProvider.value().isEmpty() ? QString("Please choose a value") : QString());
    const bool descriptionOk = showMessage(descriptionMessage_, descriptionCheck(description()));
    return tickerOk && nameOk && supplyOk && awardOk && descriptionOk;
}

// These return the texts untrimmed, so blanks at either end count towards the lengths and go to
// the backend.
QString CustomTokenForm::ticker() const { return ticker_->text(); }
QString CustomTokenForm::name() const { return name_->text(); }
QString CustomTokenForm::link() const { return link_->text(); }
QString CustomTokenForm::supply() const { return supply_->text(); }
QString CustomTokenForm::description() const { return description_->toPlainText(); }

OverlayDialog* showCustomTokenDialog(QWidget* context) {
    auto* panel = new common_widgets::GamePanel;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(20, 10, 20, 5);
    layout->setSpacing(0);
    layout->addSpacing(10);
    layout->addWidget(common_widgets::plainLabel("Add custom token", dialogFont(28, true), Qt::AlignCenter, "title"));
    layout->addSpacing(50);

    auto* fields = new CustomTokenForm;
    // The boxes, gaps and bottom margin add up to 5 x 50 + 75 + 5 x 15 + 10 = 410 pixels, and each
    // message shown adds to that. Scrolling the form alone keeps the title and the buttons in
    // view.
    QScrollArea* scroll = common_widgets::panelScrollArea(fields, "formScroll");
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(scroll, 1);

    const auto [cancel, confirm] = common_widgets::addAnswerButtons(layout);

    OverlayDialog* dialog = common_widgets::DialogHost::of(context).open(panel, {.size = kCustomTokenFormSize});
    dialog->setObjectName("customTokenDialog");
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->close(); });
    // The widget that opened the form may be destroyed while the form is open; the dialog itself
    // then serves as context. `dialog` is the connection's receiver, so the handler ends with it,
    // and `fields` lies inside its panel.
    QObject::connect(confirm, &QPushButton::clicked, dialog,
                     [context = QPointer<QWidget>(context), dialog, fields] {
                         addCustomToken(context ? context.data() : dialog, dialog, fields);
                     });
    return dialog;
}

// Runs in the worker and not on the GUI thread, so it must touch no widget.
Result<QString> customTokenConfirmWorker(const QStringList&) {
    return api::Backend::instance().game().confirmCustomToken();
}

}  // namespace tlk::widgets::moduls::shop
