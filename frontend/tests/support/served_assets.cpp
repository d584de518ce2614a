/*
 * Fetches assets through one shared Backend on the built library and measures their colour.
 */
#include "support/served_assets.h"

#include "support/paths.h"

#include <gtest/gtest.h>
#include <QColor>

namespace tlk::test {

api::Backend& realLibrary() {
    // Built on the first call and shared by all later ones.
    static api::Backend real((deliverablesDir() / "tlk_1_0.so").string());
    return real;
}

QByteArray served(const QString& path) {
    auto bytes = realLibrary().game().getImageResource(path);
    EXPECT_TRUE(bytes.has_value()) << path.toStdString() << ": " << (bytes ? "" : bytes.error().message());
    // EXPECT_TRUE records the failure but lets the test go on, so an empty array stands in for the
    // missing bytes.
    return bytes.value_or(QByteArray());
}

QImage servedImage(const QString& path) { return QImage::fromData(served(path)); }

std::string rawAssetAnswer(const QString& path) {
    // The named array keeps the pointer passed below valid during the call.
    const QByteArray utf8 = path.toUtf8();
    return realLibrary().library().call(api::Export::M91, {utf8.constData()}).value_or("");
}

double meanSaturation(const QImage& image) {
    double sum = 0;
    int n = 0;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (const QRgb px = argb.pixel(x, y); qAlpha(px) > 0) {
                sum += QColor(px).hsvSaturationF();
                ++n;
            }
    // Saturations 0.2 and 0.6 beside one clear pixel give 0.4; an image with no visible pixel
    // gives 0.
    return n ? sum / n : 0;
}

}  // namespace tlk::test
