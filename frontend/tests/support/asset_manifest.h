// The asset generator's manifest as tests and scenes read it: every file it
// makes for the built-in tree, with its pixel size and frame count, and the
// font files it copies.
#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

#include <vector>

namespace tlk::test {

struct ManifestFile {
    QString path;  // served path, e.g. "icons/chat.png"
    QSize size;    // pixels, twice the size a screen shows
    int frames = 1;  // 0 for vector animations
};

std::vector<ManifestFile> manifestFiles();
// The "font/..." paths: fonts and their licence texts.
QStringList manifestFonts();

}  // namespace tlk::test
