/*
 * Builds one clickable label per chip and recolours the labels when the owner sets a selection. A
 * click goes out through the handler and changes nothing here; the look follows only from
 * setSelected.
 */
#include "widgets/common_widgets/filter_chips.h"

#include "widgets/common_widgets/clickable_label.h"

#include <QHBoxLayout>

namespace tlk::widgets::common_widgets {
namespace {

const QColor kSelectedFill(0xB2, 0xEB, 0xF2);  // light cyan

QString chipStyle(bool selected) {
    return QString("QLabel { background-color: %1; color: #212121; border: 1px solid #9E9E9E;"
                   " border-radius: 14px; padding: 3px 12px; }")
        .arg(selected ? kSelectedFill.name() : QStringLiteral("white"));
}

}  // namespace

FilterChips::FilterChips(std::vector<Chip> chips, ClickHandler onClick, QWidget* parent)
    : QWidget(parent), chips_(std::move(chips)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (const Chip& chip : chips_) {
        // Each handler holds its own copy of the key and of onClick, so it depends on neither the
        // loop variable nor the constructor's argument.
        auto* label = new ClickableLabel([onClick, key = chip.key] {
            if (onClick) onClick(key);
        });
        label->setText(chip.label);
        label->setObjectName("chip:" + chip.key);
        label->setCursor(Qt::PointingHandCursor);
        QFont font("Baloo");
        font.setPointSize(12);
        label->setFont(font);
        label->setStyleSheet(chipStyle(false));
        row->addWidget(label);
    }
    row->addStretch();
}

void FilterChips::setSelected(const QSet<QString>& keys) {
    // Replaces the earlier selection whole. A key without a chip is kept too, so isSelected is
    // true for it.
    selected_ = keys;
    for (const Chip& chip : chips_)
        if (QWidget* label = this->chip(chip.key)) label->setStyleSheet(chipStyle(keys.contains(chip.key)));
}

// Relies on the object names given in the constructor; null for an unknown key.
QWidget* FilterChips::chip(const QString& key) const {
    return findChild<ClickableLabel*>("chip:" + key, Qt::FindDirectChildrenOnly);
}

}  // namespace tlk::widgets::common_widgets
