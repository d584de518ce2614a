/*
 * Writes widget pictures under artifactsDir() and checks images for anything visible.
 */
#include "support/grab.h"

#include "support/paths.h"

#include <QPixmap>
#include <QWidget>

namespace tlk::test {

QImage saveGrab(QWidget& widget, const QString& name) {
    QImage image = widget.grab().toImage();
    auto file = artifactsDir() / (name.toStdString() + ".png");
    // A name with a slash, such as "menu/open", puts the picture in a subfolder, which
    // QImage::save would not create.
    std::filesystem::create_directories(file.parent_path());
    image.save(QString::fromStdString(file.string()));
    return image;
}

bool hasVisiblePixels(const QImage& image) {
    // The conversion makes each row an array of 32-bit QRgb values, which the cast below relies
    // on.
    QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(line[x]) != 0) return true;
    }
    return false;
}

}  // namespace tlk::test
