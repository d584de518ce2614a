// BattleSpoilsItem: one card of the battle spoils grid: the tier tag in its
// top left corner, the item's picture, and below it the label and the
// quantity. Every text shrinks from 12 points to fit; a label too long even
// then ends in "…".
//
// Threads: the GUI thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>

namespace tlk::widgets::common_widgets {

class BattleSpoilsItem : public QWidget {
    Q_OBJECT

public:
    BattleSpoilsItem(const QString& label, const QString& picture, std::int64_t quantity, std::int64_t tier,
                     QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* tier_;
};

}  // namespace tlk::widgets::common_widgets
