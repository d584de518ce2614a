// AchievementListItem: one achievement badge on the achievements and melds
// screen. A rounded tile with the achievement's name over its picture (the
// earned picture once earned), the whole tile faded while it is not earned,
// and an "i" button that pins it to the achievement info bar. The tile itself
// takes no click.
//
// Threads: the GUI thread only.
#pragma once

#include "widgets/common_widgets/dialog_host.h"

#include <QString>
#include <QWidget>

namespace tlk::widgets::moduls::achievement {

class AchievementListItem : public QWidget {
    Q_OBJECT

public:
    static constexpr int kRadius = 30;
    static constexpr int kBorder = 2;
    static constexpr int kShadowOffset = 3;

    AchievementListItem(QString code, const QString& label, const QString& imagePath, bool earned,
                        QWidget* parent = nullptr);

    const QString& code() const { return code_; }
    bool isEarned() const { return earned_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString code_;
    bool earned_;
    QWidget* label_;
    QWidget* picture_;
    QWidget* infoButton_;
};

// What achievement and meld tiles share: the name (bold, shrinking, two
// lines at most), the "i" button that pins the entry (a meld when `meld`) to
// the achievement info bar, and the rounded tile of both achievement and meld tiles, drawn into `card`
// (the widget less room for the shadow) with `fill`.
QWidget* tileLabel(const QString& text, const QString& objectName, QWidget* parent,
                   const QColor& colour = common_widgets::GamePanel::kText);
QWidget* pinButton(QWidget* tile, const QString& code, bool meld);
void paintTile(QWidget* tile, QRectF card, const QColor& fill);

}  // namespace tlk::widgets::moduls::achievement
