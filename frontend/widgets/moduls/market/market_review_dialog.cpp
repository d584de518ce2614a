/*
 * Shows the review of a market entry and sends the order once the player confirms. reviewRecords
 * turns either kind of asset record into one plain struct, openReviewDialog builds the panel from
 * it and the caller's figures, and confirm runs the worker. The dialog is returned while still
 * open, so the outcome shows only later, in how it closes. confirm receives nothing but the
 * dialog: records and figures are for display and do not reach the worker through it.
 */
#include "widgets/moduls/market/market_review_dialog.h"

#include "global_state_container.h"
#include "helper/answer.h"
#include "helper/compute_helper.h"
#include "helper/dates.h"
#include "helper/markers.h"
#include "helper/string_helper.h"
#include "models/providers/error_provider.h"
#include "widgets/common_widgets/answer_buttons.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextLayout>
#include <QVBoxLayout>

namespace tlk::widgets::moduls::market {

using common_widgets::dialogFont;
using common_widgets::OverlayDialog;
using common_widgets::plainLabel;

namespace {

constexpr int kPictureWidth = 100;
constexpr int kPictureHeight = 70;
constexpr int kSideMargin = 25;
// 550 - 2 * 25 = 500 pixels, what the layout's side margins leave for text. The description is cut
// for this width, so margin and cut have to change together.
constexpr int kTextWidth = kReviewDialogSize.width() - 2 * kSideMargin;

using helper::optionalText;

// Both asset records carry the same fields; only the volume's type differs.
template <class Asset>
ReviewRecords fromRecords(const Asset& asset, const models::backend::market_items::MarketItems& entry) {
    // A missing number becomes 0, the date included, so an incomplete record still gives a review.
    // The cast brings both volume types to the one ReviewRecords holds.
    return {.picture = optionalText(asset.assetImgUrl),
            .label = optionalText(asset.assetLabel),
            .description = optionalText(asset.assetDescription),
            .tier = asset.assetTier.value_or(0),
            .volume = static_cast<double>(asset.volume.value_or(0)),
            .txHash = optionalText(entry.txHash),
            .txDate = entry.txDate.value_or(0),
            .quantity = entry.tokenQuantity.value_or(0)};
}

void confirm(OverlayDialog* dialog) {
    // The answer arrives after the worker has run, and the review may be gone by then: the handle
    // is tested before each close, and a failure is raised whether or not the review is still
    // there.
    common_widgets::DialogHandle handle(dialog);
    helper::ComputeHelper::computeOperation(
        dialog, {QString()}, &helper::marketConfirmWorker, [handle](Result<QString> answer) {
            auto sent = helper::envelopeAnswer(answer);
            if (sent) {
                if (handle) handle->close(QString(""));
                return;
            }
            // The review goes first, so that the error shows over the screen.
            if (handle) handle->close();
            frontend::globalStateContainer()
                .read(models::providers::error_provider::errorProvider)
                .raiseErrorWithParams(QString::fromStdString(sent.error().message()));
        });
}

}  // namespace

ReviewRecords reviewRecords(const models::backend::market_view_data::MarketViewItem& asset,
                            const models::backend::market_items::MarketItems& entry) {
    return fromRecords(asset, entry);
}

ReviewRecords reviewRecords(const models::backend::shop_market_items::ShopMarketItems& asset,
                            const models::backend::market_items::MarketItems& entry) {
    return fromRecords(asset, entry);
}

// Lays the text out line by line and stops at the first line beyond the limit: with 8 lines
// allowed, a ninth proves that something must go. Text that fits comes back unchanged. `lines`
// must be at least 1, because the cut shortens the last kept line.
QString elidedToLines(const QString& text, const QFont& font, int width, int lines) {
    // The layout breaks lines at line separators, not at newlines; the
    // kept lines are taken from the text itself.
    QString laidOut = text;
    // One character replaces one character, so positions in the layout also hold in `text`, which
    // the mid() call below relies on.
    laidOut.replace(QChar('\n'), QChar::LineSeparator);
    QTextLayout layout(laidOut, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList kept;
    bool cut = false;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (kept.size() == lines) {
            cut = true;
            break;
        }
        kept << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    if (!cut) return text;
    const QFontMetrics metrics(font);
    QString last = kept.takeLast();
    while (last.endsWith('\n')) last.chop(1);
    // The ellipsis is added before measuring so that its own width counts: a short last line just
    // gains it, a full one gives up characters for it.
    last = metrics.elidedText(last + QStringLiteral("…"), Qt::ElideRight, width);
    if (!last.endsWith(QStringLiteral("…"))) last += QStringLiteral("…");
    // Joined without a separator, since each kept line still carries the blank or newline it ended
    // with.
    return kept.join(QString()) + last;
}

OverlayDialog* openReviewDialog(QWidget* context, const QString& title, const ReviewRecords& records,
                                const ReviewFigures& figures) {
    auto* panel = new common_widgets::GamePanel;
    panel->setBorderWidth(4);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(kSideMargin, 12, kSideMargin, 14);
    layout->setSpacing(4);

    layout->addWidget(plainLabel(title, dialogFont(24, true), Qt::AlignCenter, "title"));
    auto* assetRow = new QHBoxLayout;
    auto* picture = new common_widgets::PictureView(records.picture, "picture");
    picture->setFixedSize(kPictureWidth, kPictureHeight);
    assetRow->addStretch(1);
    assetRow->addWidget(picture);
    assetRow->addStretch(1);
    QLabel* name = plainLabel(records.label, dialogFont(20, true), Qt::AlignCenter, "name");
    name->setWordWrap(false);
    assetRow->addWidget(name);
    assetRow->addStretch(1);
    layout->addLayout(assetRow);

    // Four figures in coins do not fit one row: they take two.
    auto* figuresGrid = new QGridLayout;
    // Three figures make one row of three; four go to (0, 0), (0, 1), (1, 0) and (1, 1). An empty
    // list gives 0 columns, but then the loop that divides by it does not run.
    const int columns = figures.size() > 3 ? 2 : static_cast<int>(figures.size());
    for (std::size_t i = 0; i < figures.size(); ++i) {
        QLabel* figure = plainLabel(figures[i].first + figures[i].second, dialogFont(16, true), Qt::AlignCenter,
                                    QString("figure%1").arg(i));
        figure->setWordWrap(false);
        figuresGrid->addWidget(figure, static_cast<int>(i) / columns, static_cast<int>(i) % columns);
    }
    layout->addLayout(figuresGrid);

    const QFont descriptionFont = dialogFont(14);
    // Volume and tier are put in before the cut, so they count towards the line limit.
    const QString description =
        helper::withVolumeAndTier(records.description, records.volume, records.tier);
    layout->addWidget(plainLabel(elidedToLines(description, descriptionFont, kTextWidth, kReviewDescriptionLines),
                                 descriptionFont, Qt::AlignLeft | Qt::AlignTop, "description"));
    layout->addWidget(plainLabel("Listing placed at: " + helper::dateAndMinutes(records.txDate), dialogFont(14),
                                 Qt::AlignLeft, "dateLine"));
    layout->addWidget(plainLabel("Sell TX:", dialogFont(13, true), Qt::AlignLeft, "hashHeader"));
    // A hash has no blanks to wrap at, so it breaks anywhere; the player
    // selects and copies it whole.
    auto* hash = new QPlainTextEdit(records.txHash);
    hash->setObjectName("txHash");
    hash->setReadOnly(true);
    hash->setFont(dialogFont(13));
    hash->setWordWrapMode(QTextOption::WrapAnywhere);
    hash->setFrameShape(QFrame::NoFrame);
    hash->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    hash->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    hash->setStyleSheet("QPlainTextEdit { background: transparent; color: #004D55; }");
    // Without a document margin the fixed height below holds two text lines and 4 spare pixels. It
    // is measured in the widget's own font, so setFont has to come first.
    hash->document()->setDocumentMargin(0);
    hash->setFixedHeight(2 * QFontMetrics(hash->font()).lineSpacing() + 4);
    layout->addWidget(hash);
    layout->addStretch(1);

    const auto [cancel, confirmButton] = common_widgets::addAnswerButtons(layout);

    OverlayDialog* dialog = common_widgets::DialogHost::of(context).open(panel, {.size = kReviewDialogSize});
    dialog->setObjectName("reviewDialog");
    // The dialog is also the context object of both connections, so they end with it and the
    // captured pointer is not used after its destruction.
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->close(); });
    QObject::connect(confirmButton, &QPushButton::clicked, dialog, [dialog] { confirm(dialog); });
    return dialog;
}

}  // namespace tlk::widgets::moduls::market
