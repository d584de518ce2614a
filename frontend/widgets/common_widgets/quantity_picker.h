// QuantityPicker: the quantity field and slider of the quantity dialogs, as
// one widget. The field (digits only, starting "1") and the slider both set
// the chosen quantity; the owner reads it or watches quantityChanged.
//
// Typing: 1 … limit chooses that number; "" or "0" chooses 0; a number above
// the limit (or too long for 64 bits) chooses 0 and empties the field, so the
// field always means what it shows. Moving the slider chooses its value, cut
// toward zero, writes it into the field and takes the focus from it.
//
// The typing limit and the slider's maximum (shown at its right) are separate
// inputs. QSlider holds an int, so its positions 0 … S, S = min(maximum,
// 1,000,000), map to floor(p × maximum / S), computed in 128 bits; a chosen
// quantity is shown at its position clamped to the slider's range.
//
// Children by objectName: "quantityField", "quantitySlider", "quantityZero",
// "quantityMaximum".
//
// Threads: the GUI thread.
#pragma once

#include <QWidget>

#include <cstdint>

class QLabel;
class QSlider;

namespace tlk::widgets::common_widgets {

class FilteredLineEdit;

class QuantityPicker : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMaxSliderPositions = 1'000'000;

    explicit QuantityPicker(std::uint64_t typingLimit, std::uint64_t sliderMaximum, QWidget* parent = nullptr);

    std::uint64_t quantity() const { return quantity_; }
    // Chooses `quantity` as the owner's state says; the field keeps its text.
    void setQuantity(std::uint64_t quantity);
    void setTypingLimit(std::uint64_t limit) { typingLimit_ = limit; }
    void setSliderMaximum(std::uint64_t maximum);

    FilteredLineEdit* field() const { return field_; }
    QSlider* slider() const { return slider_; }

signals:
    void quantityChanged(std::uint64_t quantity);

private:
    void typed(const QString& text);
    void slid(int position);
    void choose(std::uint64_t quantity);
    void showOnSlider();

    std::uint64_t typingLimit_;
    std::uint64_t sliderMaximum_ = 0;
    std::uint64_t quantity_ = 1;
    bool moving_ = false;  // the picker itself moves the slider
    FilteredLineEdit* field_;
    QSlider* slider_;
    QLabel* maximum_;
};

}  // namespace tlk::widgets::common_widgets
