// tlk_assetgen --manifest FILE --out DIR [--npm-dir DIR] [--catalogue FILE]
//
// Draws every picture, sheet, animation and map file that the manifest lists
// into DIR, under its served path, and copies the fonts and their licences
// beside them. An entry marked with a catalogue code is that asset type's
// picture: the catalogue (the asset types' JSON) gives its tier, and its
// family's template draws it. Run by the build on the offscreen platform; two
// runs give the same bytes.
// Exit code 1, with a message naming the file, when an entry has no drawing,
// comes out at another size or frame count, is not produced, or names a
// catalogue code whose row does not give it that picture.
#include "animations.h"
#include "gif_writer.h"
#include "pictures.h"
#include "world.h"
#include "world_pictures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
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

struct CatalogueRow {
    QString path;  // the served path of its picture
    int tier = 0;
};
using Catalogue = QHash<QString, CatalogueRow>;

// The asset types by code; their "img" served as the image cache asks for it.
Catalogue readCatalogue(const QString& file) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(readAll(file), &error);
    if (!doc.isArray()) throw Failure{file + ": " + error.errorString()};
    Catalogue rows;
    for (const QJsonValue& v : doc.array()) {
        QString img = v["img"].toString();
        if (img.startsWith("assets/")) img.remove(0, 7);
        rows.insert(v["code"].toString(), {img.toLower(), v["tier"].toInt()});
    }
    return rows;
}

// An asset type's picture: the fish template by tier, or its construct
// family's.
std::optional<QImage> drawCatalogued(const QString& path, const QString& code, const Catalogue& catalogue, QSize size) {
    const auto row = catalogue.find(code);
    if (row == catalogue.end()) throw Failure{path + ": no asset type " + code + " in the catalogue"};
    if (row->path != path) throw Failure{path + ": asset type " + code + " shows " + row->path};
    if (path.startsWith("fishes/")) return drawFish(code, row->tier, size);
    return drawConstruct(QFileInfo(path).completeBaseName(), size);
}

// The bytes of one listed file, checked against its size and frame count.
QByteArray produce(const QJsonObject& entry, const Catalogue& catalogue) {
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
        const auto one = [](const QImage& i) { return QList<QImage>{i}; };
        std::optional<QList<QImage>> drawn;
        if (entry.contains("catalogue")) {
            drawn = drawCatalogued(path, entry["catalogue"].toString(), catalogue, size).transform(one);
        } else {
            drawn = drawWorldFrames(path, frame, frames);
            if (!drawn) drawn = drawPicture(path, size).transform(one);
            if (!drawn && path.startsWith("constructs/"))
                drawn = drawConstruct(QFileInfo(path).completeBaseName(), size).transform(one);
        }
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
    QString manifestFile, outDir, npmDir, catalogueFile;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--manifest") manifestFile = args[i + 1];
        else if (args[i] == "--out") outDir = args[i + 1];
        else if (args[i] == "--npm-dir") npmDir = args[i + 1];
        else if (args[i] == "--catalogue") catalogueFile = args[i + 1];
        else throw Failure{"unknown argument " + args[i]};
    }
    if (manifestFile.isEmpty() || outDir.isEmpty())
        throw Failure{"usage: tlk_assetgen --manifest FILE --out DIR [--npm-dir DIR] [--catalogue FILE]"};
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

    const Catalogue catalogue = catalogueFile.isEmpty() ? Catalogue{} : readCatalogue(catalogueFile);
    QStringList listed;
    for (const QJsonValue& v : manifest["files"].toArray()) {
        const QString path = v["path"].toString();
        writeAll(out.filePath(path), produce(v.toObject(), catalogue));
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
