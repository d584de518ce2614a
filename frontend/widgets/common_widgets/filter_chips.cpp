#include "widgets/common_widgets/filter_chips.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

namespace tlk::widgets::common_widgets {
namespace {

const QColor kSelectedFill(0xB2, 0xEB, 0xF2);  // light cyan

class ChipLabel : public QLabel {
public:
    ChipLabel(const QString& text, std::function<void()> clicked) : clicked_(std::move(clicked)) {
        setTextFormat(Qt::PlainText);
        setText(text);
        setCursor(Qt::PointingHandCursor);
        QFont f("Baloo");
        f.setPointSize(12);
        setFont(f);
    }

    void show(bool selected) {
        setStyleSheet(QString("QLabel { background-color: %1; color: #212121; border: 1px solid #9E9E9E;"
                              " border-radius: 14px; padding: 3px 12px; }")
                          .arg(selected ? kSelectedFill.name() : QStringLiteral("white")));
    }

protected:
    // Accepted, so that the release comes here too.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) clicked_();
    }

private:
    std::function<void()> clicked_;
};

}  // namespace

FilterChips::FilterChips(std::vector<Chip> chips, ClickHandler onClick, QWidget* parent)
    : QWidget(parent), chips_(std::move(chips)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (const Chip& chip : chips_) {
        auto* label = new ChipLabel(chip.label, [onClick, key = chip.key] {
            if (onClick) onClick(key);
        });
        label->setObjectName("chip:" + chip.key);
        label->show(false);
        row->addWidget(label);
    }
    row->addStretch();
}

void FilterChips::setSelected(const QSet<QString>& keys) {
    selected_ = keys;
    for (const Chip& chip : chips_)
        if (auto* label = static_cast<ChipLabel*>(this->chip(chip.key))) label->show(keys.contains(chip.key));
}

QWidget* FilterChips::chip(const QString& key) const {
    return findChild<QLabel*>("chip:" + key, Qt::FindDirectChildrenOnly);
}

}  // namespace tlk::widgets::common_widgets
