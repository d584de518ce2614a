// MeldListItem: one meld of the catalogue on the achievements and melds
// screen. A rounded tile with the meld's picture over its name, filled light
// amber once made; its content drawn in full when made, a little faded when
// it can be made now and half faded otherwise. A meld that can be made now
// wears the meld badge over the top right corner and runs the meld action on
// a click; the "i" button pins it to the achievement info bar.
//
// Threads: the GUI thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace tlk::widgets::moduls::achievement {

using MeldAction = std::function<void(const QString& meldCode)>;

class MeldListItem : public QWidget {
    Q_OBJECT

public:
    static const QColor kMadeFill;
    static constexpr int kBadgeSize = 36;
    // How far the badge reaches beyond the card's top and right edges.
    static constexpr int kBadgeInset = 13;

    MeldListItem(QString code, const QString& label, const QString& imagePath, bool made, bool meldable,
                 MeldAction meld, QWidget* parent = nullptr);

    const QString& code() const { return code_; }
    bool isMade() const { return made_; }
    bool isMeldable() const { return meldable_; }
    // The content's opacity: 1 made, 0.8 meldable, 0.5 otherwise.
    double contentOpacity() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRect cardRect() const;

    QString code_;
    bool made_;
    bool meldable_;
    MeldAction meld_;
    QWidget* content_;
    QWidget* picture_;
    QWidget* label_;
    QWidget* infoButton_;
    QWidget* badge_ = nullptr;
};

}  // namespace tlk::widgets::moduls::achievement
