/*
 * Builds the quantity panel from a catch entry, opens it on the context's dialog host and turns
 * the picker's text into the dialog's result. The caller gets the open dialog back at once and
 * learns the choice when it closes.
 */
#include "widgets/common_widgets/fish_quantity_dialog.h"

#include "helper/string_helper.h"
#include "widgets/common_widgets/answer_buttons.h"
#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/filtered_line_edit.h"
#include "widgets/common_widgets/quantity_picker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <string>

namespace tlk::widgets::common_widgets {
namespace {

constexpr int kPictureWidth = 120;
constexpr int kPictureHeight = 72;

// A missing text becomes an empty one, so entries without a label or picture still open the
// dialog.
QString fromStd(const std::optional<std::string>& text) { return QString::fromStdString(text.value_or("")); }

}  // namespace

OverlayDialog* showFishQuantityDialog(QWidget* context,
                                      const models::backend::fishing_content_data::FishingContent& entry) {
    // A missing or negative quantity counts as 0. The clamp must come before the cast, since -1 as
    // an unsigned number would be 18446744073709551615.
    const auto held = static_cast<std::uint64_t>(std::max<std::int64_t>(0, entry.quantity.value_or(0)));
    auto* panel = new GamePanel;
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(15, 8, 15, 8);
    column->setSpacing(0);
    // The header shrinks to one line: at its full size it does not fit.
    auto* title = new AutoSizeLabel(helper::StringHelper::instance().getAppString("release_quantity_header"), 28, 14, 1);
    title->setObjectName("title");
    title->setFont(dialogFont(28, true));
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    column->addSpacing(20);
    // The picture gives way first when the texts need the height.
    auto* picture = new PictureView(fromStd(entry.eventImageUrl), "entryPicture");
    // The width is fixed at 120, while the height may shrink from 72 down to 30.
    picture->setMinimumSize(kPictureWidth, 30);
    picture->setMaximumSize(kPictureWidth, kPictureHeight);
    column->addWidget(picture, 0, Qt::AlignHCenter);
    column->addSpacing(10);
    column->addWidget(plainLabel(fromStd(entry.eventLabel), dialogFont(18), Qt::AlignCenter, "entryLabel"));
    column->addSpacing(10);
    auto* picker = new QuantityPicker(held, held);
    picker->setObjectName("quantityPicker");
    column->addWidget(picker);
    column->addStretch(1);

    const auto [cancel, confirm] = addAnswerButtons(column);

    OverlayDialog* dialog = DialogHost::of(context).open(panel, {.size = kFishQuantityDialogSize});
    dialog->setObjectName("fishQuantityDialog");
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->close(); });
    // The dialog is the connection's context, so the handler is dropped together with it.
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog, picker] {
        // The field holds digits within the entry's quantity, or nothing.
        const std::string digits = picker->field()->text().toStdString();
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // The whole text must be one number that fits: "12" is accepted, while "12a" stops at the
        // "a" and a number beyond 64 bits sets ec. Both of these close the dialog without a
        // result, as an empty field does.
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
            dialog->close();
            return;
        }
        // A confirmed 0 is a valid result, so callers must tell it apart from the empty QVariant
        // of a cancelled dialog.
        dialog->close(QVariant::fromValue<qulonglong>(value));
    });
    return dialog;
}

}  // namespace tlk::widgets::common_widgets
