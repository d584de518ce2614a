// The small pieces the top bar's panels are made of: a box with a picture at
// its upper left, a progress bar that animates from its last fill, and the
// in-place picture change of an image button. The panels keep these widgets
// for their lifetime and only change what they show, so a refresh every
// 3 seconds builds nothing.
//
// Threads: the GUI thread only.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>
#include <string>

class QLabel;
class QPushButton;

namespace tlk::widgets::navigation {

// A flat button of `size` that shows only its picture (setButtonPicture).
QPushButton* pictureButton(const QString& objectName, QSize size);
// Shows the picture of `path` on `button` at its icon size; nothing when the
// button shows that path already.
void setButtonPicture(QPushButton* button, const QString& path);

// A rounded, translucent box with a picture at its upper left; its content
// sits to the picture's right.
class StatBox : public QWidget {
public:
    static constexpr int kPicture = 22;

    StatBox(const QString& picturePath, QWidget* content, const QString& objectName, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};

// A bar filled to a fraction between 0 and 1, with a label over it. A new
// fraction is reached in a short animation from the one shown; the first one
// is shown at once.
class ProgressBarView : public QWidget {
public:
    static constexpr int kAnimationMs = 400;
    static constexpr int kHeight = 15;

    explicit ProgressBarView(const QString& objectName, QWidget* parent = nullptr);

    // `fraction` is clamped to 0..1; NaN counts as 0.
    void setState(double fraction, const QString& label, QColor colour);

    // The fraction the bar is heading for, and the one drawn now.
    double fraction() const { return target_; }
    double shown() const { return shown_; }
    const QString& label() const { return label_; }
    QColor colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVariantAnimation animation_;
    double target_ = 0;
    double shown_ = 0;
    bool first_ = true;
    QString label_;
    QColor colour_;
};

}  // namespace tlk::widgets::navigation
