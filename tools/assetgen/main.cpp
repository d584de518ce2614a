// tlk_assetgen --manifest FILE --out DIR [--npm-dir DIR]
//
// Draws every picture and animation that the manifest lists into DIR, under
// its served path, and copies the fonts and their licences beside them. Run
// by the build on the offscreen platform; two runs give the same bytes.
// Exit code 1, with a message naming the file, when an entry has no drawing,
// comes out at another size or frame count, or is not produced.
#include "animations.h"
#include "gif_writer.h"
#include "pictures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cstdio>

namespace {

using namespace tlk::assetgen;

struct Failure {
    QString message;
};

QByteArray readAll(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) throw Failure{"cannot read " + file};
    return f.readAll();
}

void writeAll(const QString& file, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw Failure{"cannot write " + file};
}

QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image)) throw Failure{"cannot encode PNG: " + writer.errorString()};
    return bytes;
}

// The bytes of one listed file, checked against its size and frame count.
QByteArray produce(const QString& path, QSize size, int frames) {
    if (path.endsWith(".png")) {
        if (frames != 1) throw Failure{path + ": a picture has one frame"};
        std::optional<QImage> image = drawPicture(path, size);
        if (!image) throw Failure{"no drawing for " + path};
        if (image->size() != size) throw Failure{path + ": drawn at another size"};
        return png(*image);
    }
    if (path == "animations/double_ring_spinner.gif") {
        QByteArray gif = writeGif(spinnerFrames(size, frames));
        if (gif.isEmpty()) throw Failure{path + ": cannot encode GIF"};
        return gif;
    }
    if (path == "animations/splash.flr") return splashDocument(size);
    if (path == "animations/fishit.flr") return fishItDocument(size);
    throw Failure{"no drawing for " + path};
}

int run(const QStringList& args) {
    QString manifestFile, outDir, npmDir;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--manifest") manifestFile = args[i + 1];
        else if (args[i] == "--out") outDir = args[i + 1];
        else if (args[i] == "--npm-dir") npmDir = args[i + 1];
        else throw Failure{"unknown argument " + args[i]};
    }
    if (manifestFile.isEmpty() || outDir.isEmpty()) throw Failure{"usage: tlk_assetgen --manifest FILE --out DIR [--npm-dir DIR]"};
    QJsonParseError error;
    const QJsonDocument manifest = QJsonDocument::fromJson(readAll(manifestFile), &error);
    if (!manifest.isObject()) throw Failure{manifestFile + ": " + error.errorString()};
    const QDir out(outDir);

    // Fonts first: the pictures draw their texts with them.
    for (const QJsonValue& v : manifest["fonts"].toArray()) {
        const QString path = v["path"].toString();
        const QString source = v["system"].isString() ? v["system"].toString()
                                                      : QDir(npmDir).filePath(v["npm"].toString());
        const QByteArray bytes = readAll(source);
        writeAll(out.filePath(path), bytes);
        if (path.endsWith(".ttf") && QFontDatabase::addApplicationFontFromData(bytes) < 0)
            throw Failure{"not a font: " + source};
    }
    if (!QFontDatabase::families().contains("Baloo 2")) throw Failure{"the display face \"Baloo 2\" is not loaded"};

    QStringList listed;
    for (const QJsonValue& v : manifest["files"].toArray()) {
        const QString path = v["path"].toString();
        const QSize size(v["width"].toInt(), v["height"].toInt());
        writeAll(out.filePath(path), produce(path, size, v["frames"].toInt()));
        listed << path;
    }
    for (const QString& path : listed)
        if (!QFileInfo::exists(out.filePath(path))) throw Failure{"listed but not produced: " + path};
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    try {
        return run(app.arguments());
    } catch (const Failure& f) {
        std::fprintf(stderr, "tlk_assetgen: %s\n", qPrintable(f.message));
        return 1;
    }
}
