// The asset generator's manifest as tests and scenes read it: every file it
// makes for the built-in tree, with its kind, pixel size and frames, and the
// font files it copies.
#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

#include <vector>

namespace tlk::test {

struct ManifestFile {
    QString path;  // served path, e.g. "icons/chat.png"
    QString kind;  // "image", "sheet" (frames side by side), "animation" or "json"
    QSize size;    // pixels: the shell's pictures twice the size a screen shows
    int frames = 1;  // 0 for vector animations and JSON
    QSize frame;   // one frame of a sheet; the whole size otherwise
    QString catalogue;  // an asset type's picture: its code; "" for the others
};

std::vector<ManifestFile> manifestFiles();
// The pictures and files of the game maps (all of "images/game/" but the
// profession buttons of the shell).
bool isMapFile(const QString& path);
// The "font/..." paths: fonts and their licence texts.
QStringList manifestFonts();

}  // namespace tlk::test
