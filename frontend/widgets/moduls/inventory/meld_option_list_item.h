// MeldOptionListItem: one meld an item is an ingredient of, as a white card
// of the meld options grid: the result's picture in the upper seven tenths
// and its name below. An enabled meld is drawn in full and chosen by a click;
// one whose ingredients are lacking is drawn at half opacity and takes no
// click.
//
// Threads: the GUI thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace tlk::widgets::moduls::inventory {

using MeldSelectAction = std::function<void(const QString& meldCode)>;

class MeldOptionListItem : public QWidget {
    Q_OBJECT

public:
    static constexpr int kRadius = 20;
    static constexpr int kBorder = 2;
    static constexpr int kShadowOffset = 4;

    MeldOptionListItem(QString meldCode, const QString& label, const QString& imagePath, bool enabled,
                       MeldSelectAction onSelect, QWidget* parent = nullptr);

    const QString& meldCode() const { return meldCode_; }
    bool isMeldEnabled() const { return enabled_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString meldCode_;
    bool enabled_;
    MeldSelectAction onSelect_;
    QWidget* content_;
    QWidget* picture_;
    QWidget* label_;
};

}  // namespace tlk::widgets::moduls::inventory
