// Keeps a picture of a widget among the build's test artefacts, for review.
#pragma once

#include <QImage>
#include <QString>

#include <filesystem>

class QWidget;

namespace tlk::test {

// Renders the widget with QWidget::grab() and saves it as
// build/test-artifacts/frontend/<name>.png; answers the image.
QImage saveGrab(QWidget& widget, const QString& name);

// True when at least one pixel is not fully transparent.
bool hasVisiblePixels(const QImage& image);

}  // namespace tlk::test
