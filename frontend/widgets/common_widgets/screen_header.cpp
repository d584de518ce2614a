/*
 * Builds and styles the parts that list screens share: a header bar, a drop-down and a scroll bar
 * look. The two builders return widgets without a parent, so the caller has to place them in a
 * layout or give them an owner; the scroll bar is only restyled and stays its list's.
 */
#include "widgets/common_widgets/screen_header.h"

#include "widgets/common_widgets/dialog_host.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QString>

namespace tlk::widgets::common_widgets {
namespace {

constexpr int kPillHeight = 29;
const QColor kLightCyan(0xB2, 0xEB, 0xF2);

}  // namespace

QWidget* screenHeaderBar(const QString& objectName, int height, QHBoxLayout*& row) {
    auto* header = new QWidget;
    header->setObjectName(objectName);
    header->setFixedHeight(height);
    // A plain QWidget does not paint its palette's window colour unless told to fill its
    // background.
    header->setAutoFillBackground(true);
    QPalette palette = header->palette();
    palette.setColor(QPalette::Window, kHeaderTeal);
    header->setPalette(palette);
    // The layout belongs to the header and goes with it; the caller only adds to it.
    row = new QHBoxLayout(header);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(8);
    return header;
}

// The radius is a whole-number division, 29 / 2 = 14. The hint shows only while the current index
// is -1.
QComboBox* cityChoicePill(const QString& hint) {
    auto* choice = new QComboBox;
    choice->setObjectName("cityChoice");
    choice->setFixedHeight(kPillHeight);
    choice->setFont(dialogFont(14));
    choice->setPlaceholderText(hint);
    // The corners are as round as the pill's height allows.
    choice->setStyleSheet(QString("QComboBox { background: %1; color: %2; border: none; border-radius: %3px;"
                                  " padding: 0 14px; }"
                                  "QComboBox::drop-down { border: none; width: 20px; }")
                              .arg(kLightCyan.name(), GamePanel::kText.name())
                              .arg(kPillHeight / 2));
    return choice;
}

// Zero-height line buttons remove the arrows at both ends, and the minimum height keeps the handle
// large enough to grab in a long list.
void styleListScrollBar(QScrollBar* bar) {
    // The handle's radius rounds it fully at the bar's thickness.
    bar->setStyleSheet(
        QString("QScrollBar:vertical { background: transparent; }"
                "QScrollBar::handle:vertical { background: %1; border-radius: 6px; min-height: 30px; }"
                "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }")
            .arg(kHeaderTeal.name()));
}

}  // namespace tlk::widgets::common_widgets
