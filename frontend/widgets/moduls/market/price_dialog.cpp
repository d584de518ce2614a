/*
 * Builds the panel in which a price and a quantity are typed and hands both texts back, unparsed,
 * as the value the dialog closes with. The two public functions just fill a PriceDialogTexts and
 * share one builder, so layout, input filter and result format are the same for a listing and a
 * bid. The caller gets the open dialog at once; the fields are read when Confirm is clicked. The
 * satoshi and coin line is display only and has no part in the result.
 */
#include "widgets/moduls/market/price_dialog.h"

#include "app_fonts.h"
#include "helper/currency_helper.h"
#include "helper/string_helper.h"
#include "widgets/common_widgets/answer_buttons.h"
#include "widgets/common_widgets/filtered_line_edit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>

namespace tlk::widgets::moduls::market {

using common_widgets::dialogFont;
using common_widgets::DialogHost;
using common_widgets::FilteredLineEdit;
using common_widgets::GamePanel;
using common_widgets::OverlayDialog;
using common_widgets::plainLabel;

namespace {

constexpr int kPricePictureWidth = 80;
constexpr int kPricePictureHeight = 50;

// Everything in which the two dialogs differ. The object names, the size and the starting quantity
// are fixed in openPriceDialog.
struct PriceDialogTexts {
    QString title;
    QString imagePath;
    QString label;
    std::optional<std::int64_t> available;  // shown for the asking price only
    QString priceHeader;
    QString priceHint;
    QString quantityHeader;
};

using helper::appString;

// The field is created without a parent; the layout it is added to hands it to the panel.
FilteredLineEdit* digitField(const QString& hint, const QString& name) {
    auto* field = new FilteredLineEdit(common_widgets::kDigits);
    field->setObjectName(name);
    field->setPlaceholderText(hint);
    field->setFont(frontend::appFont("OpenSans", 14));
    field->setFrame(false);
    field->setTextMargins(12, 0, 12, 0);
    // The 18px corner radius in the style below is half of this height, which makes the ends full
    // half circles. Change both together.
    field->setFixedHeight(36);
    field->setInputMethodHints(Qt::ImhDigitsOnly);
    field->setStyleSheet("QLineEdit { background: white; border: none; border-radius: 18px; color: black; }");
    return field;
}

OverlayDialog* openPriceDialog(QWidget* context, const PriceDialogTexts& texts) {
    auto* panel = new GamePanel;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(25, 10, 25, 12);
    layout->setSpacing(0);

    layout->addWidget(plainLabel(texts.title, dialogFont(24, true), Qt::AlignCenter, "title"));
    auto* pictureRow = new QHBoxLayout;
    auto* picture = new common_widgets::PictureView(texts.imagePath, "picture");
    picture->setFixedSize(kPricePictureWidth, kPricePictureHeight);
    pictureRow->addStretch(1);
    pictureRow->addWidget(picture);
    pictureRow->addStretch(1);
    QLabel* name = plainLabel(texts.label, dialogFont(18, true), Qt::AlignCenter, "name");
    // The name stays on one line beside the picture.
    name->setWordWrap(false);
    pictureRow->addWidget(name);
    pictureRow->addStretch(1);
    layout->addLayout(pictureRow);
    // This tests whether a quantity was given, not its value: 0 still shows "Available quantity:
    // 0", and nullopt leaves the row out.
    if (texts.available) {
        layout->addWidget(plainLabel("Available quantity: " + QString::number(*texts.available),
                                     dialogFont(16, true), Qt::AlignCenter, "availableQuantity"));
    }
    layout->addStretch(1);

    layout->addWidget(plainLabel(texts.priceHeader, dialogFont(16, true), Qt::AlignLeft, "priceHeader"));
    auto* priceRow = new QHBoxLayout;
    priceRow->setSpacing(8);
    FilteredLineEdit* price = digitField(texts.priceHint, "priceField");
    priceRow->addWidget(price, 1);
    priceRow->addWidget(plainLabel("Sat", dialogFont(16, true), Qt::AlignLeft | Qt::AlignVCenter, "priceUnit"));
    layout->addLayout(priceRow);
    QLabel* unitLine = plainLabel(QString(), frontend::appFont("OpenSans", 11), Qt::AlignLeft, "priceUnitLine");
    // The height is kept while the line is empty, so the fields below do not jump when the first
    // digit is typed.
    unitLine->setFixedHeight(18);
    unitLine->setContentsMargins(12, 0, 0, 0);
    layout->addWidget(unitLine);
    // The label is also the connection's context, so the lambda cannot run once the label is
    // destroyed.
    QObject::connect(price, &QLineEdit::textChanged, unitLine,
                     [unitLine](const QString& text) { unitLine->setText(priceUnitLine(text)); });
    layout->addStretch(1);

    layout->addWidget(plainLabel(texts.quantityHeader, dialogFont(16, true), Qt::AlignLeft, "quantityHeader"));
    FilteredLineEdit* quantity = digitField("Enter quantity", "quantityField");
    // A starting value, not a minimum: the player can clear it, and the empty text is then
    // reported as it is.
    quantity->setText("1");
    layout->addWidget(quantity);
    layout->addStretch(1);

    const auto [cancel, confirm] = common_widgets::addAnswerButtons(layout);

    // The dialog must exist before the buttons are connected, since both handlers capture it and
    // close it.
    OverlayDialog* dialog = DialogHost::of(context).open(panel, {.size = kPriceDialogSize});
    dialog->setObjectName("priceDialog");
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->close(priceDialogCancel()); });
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog, price, quantity] {
        // The quantity goes first although the price stands higher in the panel. The receiver
        // reads the list by position, so swapping the two would exchange price and quantity
        // without an error.
        dialog->close(priceDialogSuccess(quantity->text(), price->text()));
    });
    // Typing starts in the price, the field that has no starting value.
    price->setFocus();
    return dialog;
}

}  // namespace

// The conversion fails on an empty text and on anything above 9223372036854775807, so a 20-digit
// price blanks the line while the field keeps its text. "0" converts and shows a line.
QString priceUnitLine(const QString& priceText) {
    bool ok = false;
    const qlonglong amount = priceText.toLongLong(&ok);
    if (!ok) return {};
    return "= " + helper::CurrencyHelper::getSatoshiFormat(amount) + " (" +
           helper::CurrencyHelper::getExactCoinFormat(amount) + ")";
}

// A missing quantity becomes 0 rather than nullopt, so the available row is there for every
// listing.
OverlayDialog* showBidDialog(QWidget* context, const models::backend::inventory_content_data::Item& item,
                             const QString& title) {
    return openPriceDialog(context, {.title = title,
                                     .imagePath = QString::fromStdString(item.image.value_or("")),
                                     .label = QString::fromStdString(item.label.value_or("")),
                                     .available = item.quantity.value_or(0),
                                     .priceHeader = appString("listing_header1"),
                                     .priceHint = "Enter asking price (min 2200)",
                                     .quantityHeader = appString("listing_header2")});
}

OverlayDialog* showCreateOfferDialog(QWidget* context, const QString& imagePath, const QString& label) {
    return openPriceDialog(context, {.title = appString("create_offer_dialog_header"),
                                     .imagePath = imagePath,
                                     .label = label,
                                     .available = std::nullopt,
                                     .priceHeader = appString("bidding_header1"),
                                     .priceHint = "Enter offering price (min 2200)",
                                     .quantityHeader = appString("bidding_header2")});
}

}  // namespace tlk::widgets::moduls::market
