/*
 * Keeps a text field, a slider and one stored quantity in agreement. Typing goes through typed and
 * choose, which store the number, move the slider and emit quantityChanged; dragging goes through
 * slid, which writes the field, stores the number and emits. Two things prevent loops: the field
 * is watched through textEdited, which setText does not raise, and moving_ marks slider moves made
 * by the picker. setQuantity and setSliderMaximum move the slider without emitting
 * quantityChanged.
 */
#include "widgets/common_widgets/quantity_picker.h"

#include "widgets/common_widgets/filtered_line_edit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>

namespace tlk::widgets::common_widgets {
namespace {

constexpr int kSliderWidth = 250;

QFont boldFont(int points) {
    QFont font("Baloo");
    font.setPointSize(points);
    font.setBold(true);
    return font;
}

QFont hintFont() {
    QFont font("OpenSans");
    font.setPointSize(14);
    return font;
}

QLabel* plainLabel(const QString& text, const QString& name) {
    auto* label = new QLabel(text);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setFont(boldFont(26));
    return label;
}

}  // namespace

QuantityPicker::QuantityPicker(std::uint64_t typingLimit, std::uint64_t sliderMaximum, QWidget* parent)
    : QWidget(parent), typingLimit_(typingLimit) {
    field_ = new FilteredLineEdit(kDigits, this);
    field_->setObjectName("quantityField");
    field_->setText("1");
    field_->setFont(boldFont(26));
    field_->setAlignment(Qt::AlignCenter);
    field_->setFrame(false);
    // Measured while the large font is set, so the field keeps its height when the smaller hint
    // font takes over.
    field_->setFixedHeight(std::max(30, field_->sizeHint().height()));
    field_->setPlaceholderText("Enter appropriate quantity");
    // The hint is drawn in the field's font, and is smaller than the text.
    connect(field_, &QLineEdit::textChanged, field_,
            [this] { field_->setFont(field_->text().isEmpty() ? hintFont() : boldFont(26)); });

    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName("quantitySlider");
    slider_->setFixedWidth(kSliderWidth);
    maximum_ = plainLabel(QString(), "quantityMaximum");

    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(plainLabel("0", "quantityZero"));
    row->addStretch();
    row->addWidget(slider_);
    row->addStretch();
    row->addWidget(maximum_);
    row->addStretch();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(field_);
    column->addLayout(row);

    setSliderMaximum(sliderMaximum);
    connect(field_, &QLineEdit::textEdited, this, &QuantityPicker::typed);
    connect(slider_, &QSlider::valueChanged, this, &QuantityPicker::slid);
}

// Emits nothing and does not compare the number with the typing limit.
void QuantityPicker::setQuantity(std::uint64_t quantity) {
    quantity_ = quantity;
    showOnSlider();
}

void QuantityPicker::setSliderMaximum(std::uint64_t maximum) {
    sliderMaximum_ = maximum;
    maximum_->setText(QString::number(maximum));
    // A smaller range can make QSlider clamp its value and signal it, which slid would take for a
    // drag and use to overwrite the quantity; moving_ is not set at this point.
    const QSignalBlocker quiet(slider_);
    slider_->setRange(0, static_cast<int>(std::min<std::uint64_t>(maximum, kMaxSliderPositions)));
    showOnSlider();
}

void QuantityPicker::typed(const QString& text) {
    if (text.isEmpty()) {
        choose(0);
        return;
    }
    // The field holds ASCII digits only; too many of them overflow.
    std::uint64_t value = 0;
    const std::string digits = text.toStdString();
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars reports an overflow through ec. With a limit of 50, "50" is chosen while "51"
    // falls through to the clearing below.
    if (ec == std::errc() && end == digits.data() + digits.size() && value <= typingLimit_) {
        choose(value);
        return;
    }
    field_->clear();
    // clear does not raise textEdited, so the 0 has to be chosen here.
    choose(0);
}

void QuantityPicker::slid(int position) {
    if (moving_) return;
    const int positions = slider_->maximum();
    std::uint64_t value = 0;
    if (positions > 0 && position > 0) {
        const unsigned __int128 scaled = static_cast<unsigned __int128>(position) * sliderMaximum_;
        // With a maximum of 1,500,000 there are 1,000,000 positions: position 1 gives 1.5, cut to
        // 1, and the last position gives exactly the maximum.
        value = static_cast<std::uint64_t>(scaled / static_cast<unsigned>(positions));
    }
    field_->setText(QString::number(value));
    field_->clearFocus();
    // Stored directly and not through choose, which would work the position out again and could
    // pull the handle back: in the example above, value 1 maps to position 0.
    quantity_ = value;
    emit quantityChanged(value);
}

void QuantityPicker::choose(std::uint64_t quantity) {
    quantity_ = quantity;
    showOnSlider();
    emit quantityChanged(quantity);
}

void QuantityPicker::showOnSlider() {
    const int positions = slider_->maximum();
    int position = 0;
    if (positions > 0 && sliderMaximum_ > 0) {
        const std::uint64_t shown = std::min(quantity_, sliderMaximum_);
        const unsigned __int128 scaled = static_cast<unsigned __int128>(shown) * positions;
        position = static_cast<int>(scaled / sliderMaximum_);
    }
    // Position and quantity do not always convert back exactly. With a maximum of 1,500,000,
    // quantity 2 is shown at position 1, which slid would read as 1, so it must ignore this move.
    moving_ = true;
    slider_->setValue(position);
    moving_ = false;
}

}  // namespace tlk::widgets::common_widgets
