// The built-in asset tree as the real library (build/bin/tlk_1_0.so)
// serves it through M91.
#pragma once

#include "api/backend.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <string>

namespace tlk::test {

api::Backend& realLibrary();
// The decoded bytes of a served path; a failure is a test failure and "".
QByteArray served(const QString& path);
// A served picture decoded (null when it cannot be).
QImage servedImage(const QString& path);
// M91's raw answer for a path.
std::string rawAssetAnswer(const QString& path);
// The mean HSV saturation of a picture's visible pixels: a dimmed twin's is lower.
double meanSaturation(const QImage& image);

}  // namespace tlk::test
