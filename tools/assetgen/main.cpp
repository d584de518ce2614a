// tlk_assetgen --manifest FILE --out DIR [--npm-dir DIR]
//
// Draws every picture, sheet, animation and map file that the manifest lists
// into DIR, under its served path, and copies the fonts and their licences
// beside them. Run by the build on the offscreen platform; two runs give the
// same bytes.
// Exit code 1, with a message naming the file, when an entry has no drawing,
// comes out at another size or frame count, or is not produced.
#include "animations.h"
#include "gif_writer.h"
#include "pictures.h"
#include "world.h"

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
#include <QPainter>
#include <QSaveFile>

#include <cstdio>
#include <exception>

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

// Frames side by side in one row: frame i at x = i * frame width.
QImage sheet(const QList<QImage>& frames) {
    if (frames.size() == 1) return frames.front();
    const QSize frame = frames.front().size();
    QImage out(frame.width() * int(frames.size()), frame.height(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    for (int i = 0; i < frames.size(); ++i) p.drawImage(i * frame.width(), 0, frames[i]);
    return out;
}

// The bytes of one listed file, checked against its size and frame count.
QByteArray produce(const QJsonObject& entry) {
    const QString path = entry["path"].toString();
    const QSize size(entry["width"].toInt(), entry["height"].toInt());
    const int frames = entry["frames"].toInt();
    const QString kind = entry["kind"].toString();
    if (kind == "json") {
        std::optional<QByteArray> json = worldJson(path);
        if (!json) throw Failure{"no map file for " + path};
        return *json;
    }
    if (kind == "image" || kind == "sheet") {
        const QSize frame = kind == "sheet" ? QSize(entry["frameWidth"].toInt(), entry["frameHeight"].toInt()) : size;
        if (kind == "image" && frames != 1) throw Failure{path + ": an image has one frame"};
        if (frame.width() * frames != size.width() || frame.height() != size.height())
            throw Failure{path + ": the frames do not make up the sheet"};
        std::optional<QList<QImage>> drawn = drawWorldFrames(path, frame, frames);
        if (!drawn) drawn = drawPicture(path, size).transform([](const QImage& i) { return QList<QImage>{i}; });
        if (!drawn) throw Failure{"no drawing for " + path};
        const QImage image = sheet(*drawn);
        if (image.size() != size) throw Failure{path + ": drawn at another size"};
        return png(image);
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
        writeAll(out.filePath(path), produce(v.toObject()));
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
    } catch (const std::exception& e) {  // the sea's geometry breaking its rules
        std::fprintf(stderr, "tlk_assetgen: %s\n", e.what());
        return 1;
    }
}
