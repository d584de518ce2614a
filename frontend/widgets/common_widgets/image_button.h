// ImageButton: a picture from the image cache at a given width (its height
// follows the picture's shape) in a click area with no hover, highlight or
// splash colour. Put it in a ButtonTooltip for a message.
//
// Threads: the GUI thread.
#pragma once

#include <QAbstractButton>

namespace tlk::widgets::common_widgets {

class ImageButton : public QAbstractButton {
    Q_OBJECT

public:
    ImageButton(const QString& imagePath, int width, QWidget* parent = nullptr);

    void setImage(const QString& imagePath);
    const QString& imagePath() const { return path_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString path_;
    QImage image_;
    int width_;
};

// The picture of `path` scaled smoothly to `width`, keeping its shape.
QSize imageSizeAtWidth(const QImage& image, int width);

}  // namespace tlk::widgets::common_widgets
