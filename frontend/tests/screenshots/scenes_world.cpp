// Scenes of the game maps' files for review: the sea map with every
// rectangle, route point and anchor drawn and labelled on its tile image;
// the lake with each of its figures on its rectangle; the 36 ships in
// heading order; every sheet's frames; the small map with its overlays.
#include "screenshots/scene.h"
#include "support/asset_manifest.h"

#include <nlohmann/json.hpp>
#include <QPainter>
#include <QSet>

#include <algorithm>

namespace tlk::test {
namespace {
namespace scenes_world {

using Json = nlohmann::json;

// Hands five picture scenes to the screenshot harness, each as a name and a factory that returns a
// Painted widget. The factory collects what the picture needs (parsed map JSON, tile image,
// manifest entries) into the paint lambda's captures by value, since painting happens after the
// factory has returned. The lambda then fills the background and draws in layers, so whatever
// comes later lies on top. The map scenes scale the painter first and then draw in the map's own
// coordinates, which makes pen widths and text sizes shrink with the picture.
const QColor kSea(0x00, 0xA1, 0xFF);
const QColor kLake(0x52, 0xEB, 0xED);
const QColor kPanelFill(0xE0, 0xF7, 0xFA);

// With exceptions switched off, text that is no JSON yields a discarded value instead of a throw.
// That value is not an object, so objectsOf answers it with an empty list.
Json servedJson(const QString& path) {
    const QByteArray bytes = servedAsset(path);
    return Json::parse(bytes.begin(), bytes.end(), nullptr, false);
}

// value(0) gives a null image when there are no frames, where an index would be out of range.
QImage still(const QString& path) { return assetFrames(path).value(0); }

// Frame i of a sheet.
QImage frameOf(const QImage& sheet, QSize frame, int i) { return sheet.copy(QRect(QPoint(i * frame.width(), 0), frame)); }

// Finds the first layer named group and returns a reference into map, so the map must outlive the
// loop over its objects.
const Json& objectsOf(const Json& map, const char* group) {
    // Static because it is returned by reference; a local array would be gone before the caller's
    // loop began.
    static const Json none = Json::array();
    if (!map.is_object()) return none;
    for (const Json& l : map["layers"])
        if (l["name"] == group) return l["objects"];
    return none;
}

// Draws the text twice, a translucent black copy one unit right and down and then the coloured
// one, to keep it readable on any tile. The point is the left end of the baseline, not the top
// corner. The painter keeps the changed font size and pen, so callers set their pen again before
// the next shape.
void label(QPainter& p, QPointF at, const QString& text, int pixels, const QColor& colour = Qt::white) {
    QFont font = p.font();
    font.setPixelSize(pixels);
    p.setFont(font);
    p.setPen(QColor(0, 0, 0, 170));
    p.drawText(at + QPointF(1, 1), text);
    p.setPen(colour);
    p.drawText(at, text);
}

const SceneRegistration kSeaMapScene({"world_sea_map_objects", false, [](SceneContext&) {
    auto widget = std::make_unique<Painted>([map = servedJson("images/game/tile/ocean_map.json"),
                                             sea = still("images/game/tile/otoci.png")](QPainter& p, QSize size) {
        p.fillRect(QRect(QPoint(), size), kSea);
        // The part of the map that holds objects, filling the window.
        QRectF used;
        // The extra 1 gives point objects, whose size may be zero, a real extent: uniting with a
        // null rectangle adds nothing, and such points would be left out of the area.
        for (const char* group : {"object_layer", "route_layer"})
            for (const Json& o : objectsOf(map, group))
                used |= QRectF(o["x"].get<double>(), o["y"].get<double>(), o["width"].get<double>() + 1, o["height"].get<double>() + 1);
        // Leaves a margin for labels and circles at the edge. It also keeps the next division
        // sound when there are no objects: the null rectangle becomes 120 by 120.
        used.adjust(-60, -60, 60, 60);
        // The smaller ratio shows the whole area undistorted. An area of 2000 by 1000 in a window
        // of 1000 by 800 gives min(0.5, 0.8) = 0.5.
        const double scale = std::min(size.width() / used.width(), size.height() / used.height());
        p.scale(scale, scale);
        // Comes after the scaling, so the shift is in map units and the area's corner lands on the
        // window's corner.
        p.translate(-used.topLeft());
        p.drawImage(QPointF(0, 0), sea);
        for (const Json& o : objectsOf(map, "object_layer")) {
            const QRectF r(o["x"].get<double>(), o["y"].get<double>(), o["width"].get<double>(), o["height"].get<double>());
            const QString name = QString::fromStdString(o["name"].get<std::string>());
            p.setPen(QPen(Qt::yellow, 2));
            p.setBrush(Qt::NoBrush);
            if (o.value("point", false)) p.drawEllipse(r.topLeft(), 6, 6);
            else p.drawRect(r);
            // The baseline lies 16 below the top edge, which puts the 15 unit text inside the
            // rectangle.
            label(p, r.topLeft() + QPointF(3, 16), name, 15, Qt::yellow);
        }
        // Names are split at the first underscore: "a_12" gives the number "12", but "a_b_2" would
        // give "b_2".
        for (const Json& o : objectsOf(map, "route_layer")) {
            const QPointF at(o["x"].get<double>(), o["y"].get<double>());
            const QString name = QString::fromStdString(o["name"].get<std::string>());
            const QString type = QString::fromStdString(o["type"].get<std::string>());
            const bool anchor = name.endsWith("_anchor");
            // Must be reset for each point, as label() leaves its text colour in the pen and the
            // dots would get an outline.
            p.setPen(Qt::NoPen);
            p.setBrush(anchor ? Qt::red : Qt::white);
            p.drawEllipse(at, anchor ? 9 : 4, anchor ? 9 : 4);
            // Point numbers and their headings; the route's name at its first point.
            const QString number = name.section('_', 1);
            // With type "3", "a_1" is labelled "a_1:3", "a_2" just "2:3", and "a_anchor" becomes
            // "a_anchor 3".
            label(p, at + QPointF(5, -4), anchor ? name + " " + type : (number == "1" ? name : number) + ":" + type,
                  anchor ? 18 : 11, anchor ? QColor(255, 220, 220) : Qt::white);
        }
    });
    widget->setWindowTitle("The sea map's objects: rectangles, docks, route points with their headings, anchors");
    return std::unique_ptr<QWidget>(std::move(widget));
}});

// Paints the lake four times in a two by two grid, each cell with its own transform, to show the
// figures apart from one another.
const SceneRegistration kLakeScene({"world_lake_figures", false, [](SceneContext&) {
    struct Figure {
        const char* object;
        const char* sheet;
        QSize frame;
    };
    auto widget = std::make_unique<Painted>([map = servedJson("images/game/tile/lake_map.json"),
                                             lake = still("images/game/tile/jezero-podloga.png")](QPainter& p, QSize size) {
        p.fillRect(QRect(QPoint(), size), kLake);
        // The index is the cell's number, so the order here is the order on screen. The fourth
        // cell has no entry; the i < 3 test below must stay ahead of figures[i].
        const Figure figures[] = {{"fisherman", "images/game/ribic-sprite.png", QSize(500, 436)},
                                  {"boat", "images/game/ribic-na-camcu-sprite.png", QSize(704, 512)},
                                  {"motor_boat", "images/game/ribic-na-motornom-sprite.png", QSize(769, 474)}};
        const QSizeF cell(size.width() / 2.0, size.height() / 2.0);
        for (int i = 0; i < 4; ++i) {
            // Paired with the restore() at the loop's end; without it the next cell's shift and
            // scale would pile up on this one's.
            p.save();
            p.translate((i % 2) * cell.width(), (i / 2) * cell.height());
            p.setClipRect(QRectF(QPointF(), cell));
            // Fits 3008 by 2048 map units into the cell: a cell of 752 by 512 gives 0.25 both
            // ways. The red pen of 8 and the text of 60 are then 2 and 15 pixels.
            const double scale = std::min(cell.width() / 3008, cell.height() / 2048);
            p.scale(scale, scale);
            p.drawImage(QPointF(0, 0), lake);
            for (const Json& o : objectsOf(map, "object_layer")) {
                const QRectF r(o["x"].get<double>(), o["y"].get<double>(), o["width"].get<double>(), o["height"].get<double>());
                const std::string name = o["name"].get<std::string>();
                // One scene a panel; the last shows the three rectangles.
                if (i < 3 && name == figures[i].object) p.drawImage(r.topLeft(), frameOf(still(figures[i].sheet), figures[i].frame, 0));
                if (i == 3) {
                    p.setPen(QPen(Qt::red, 8));
                    p.setBrush(Qt::NoBrush);
                    p.drawRect(r);
                    label(p, r.topLeft() + QPointF(10, 60), QString::fromStdString(name), 60, Qt::red);
                }
            }
            p.restore();
        }
    });
    widget->setWindowTitle("The lake: the fisherman, the rowing boat and the motor boat on their rectangles");
    return std::unique_ptr<QWidget>(std::move(widget));
}});

const SceneRegistration kShipsScene({"world_ships_by_heading", false, [](SceneContext&) {
    // Paths the manifest lists, looked up while painting so that a heading without a picture
    // leaves its cell blank and is not loaded.
    QSet<QString> shipped;
    for (const ManifestFile& f : manifestFiles())
        if (f.path.startsWith("images/game/ships/")) shipped.insert(f.path);
    auto widget = std::make_unique<Painted>([shipped](QPainter& p, QSize size) {
        p.fillRect(QRect(QPoint(), size), kSea);
        const QStringList rows{"r-", "l-", "p-r-", "p-l-"};
        // Keeps 60 pixels at the left for row names and 30 at the top for headings. A window of
        // 1260 by 830 gives cells of 100 by 200.
        const double cellW = (size.width() - 60) / 12.0, cellH = (size.height() - 30) / 4.0;
        for (int h = 1; h <= 12; ++h) label(p, QPointF(60 + (h - 1) * cellW + cellW / 2 - 8, 20), QString::number(h), 16);
        for (int row = 0; row < rows.size(); ++row) {
            label(p, QPointF(6, 30 + row * cellH + cellH / 2), rows[row].toUpper(), 16);
            for (int h = 1; h <= 12; ++h) {
                const QString path = QString("images/game/ships/%1%2.png").arg(rows[row]).arg(h);
                if (!shipped.contains(path)) continue;  // no boat ever faces that way
                const QImage ship = still(path);
                // One fixed factor, not a fit to the cell, keeps the ships' sizes comparable with
                // each other.
                const QSizeF shown = QSizeF(ship.size()) * 1.6;
                p.drawImage(QRectF(QPointF(60 + (h - 1) * cellW + (cellW - shown.width()) / 2,
                                           30 + row * cellH + (cellH - shown.height()) / 2),
                                   shown),
                            ship);
            }
        }
    });
    widget->setWindowTitle("The 36 ships by heading: plain right and left facing, then the pirate livery");
    return std::unique_ptr<QWidget>(std::move(widget));
}});

const SceneRegistration kSheetsScene({"world_sheet_frames", false, [](SceneContext&) {
    std::vector<ManifestFile> sheets;
    for (const ManifestFile& f : manifestFiles())
        if (isMapFile(f.path) && f.kind == "sheet") sheets.push_back(f);
    auto widget = std::make_unique<Painted>([sheets](QPainter& p, QSize size) {
        p.fillRect(QRect(QPoint(), size), kPanelFill);
        const double rowH = double(size.height()) / double(sheets.size());
        for (size_t i = 0; i < sheets.size(); ++i) {
            const ManifestFile& f = sheets[i];
            const QImage sheet = still(f.path);
            // Takes the row's height or the width right of the names, whichever is tighter. The
            // 0.9 leaves slack for the 3 pixel gaps between frames, which are not scaled.
            const double scale = std::min((rowH - 4) / f.frame.height(), (size.width() - 220.0) / f.size.width() * 0.9);
            label(p, QPointF(4, i * rowH + rowH / 2 + 5), f.path.section('/', -1), 12, Qt::black);
            for (int k = 0; k < f.frames; ++k)
                p.drawImage(QRectF(QPointF(220 + k * (f.frame.width() * scale + 3), i * rowH + 2), QSizeF(f.frame) * scale),
                            frameOf(sheet, f.frame, k));
        }
    });
    widget->setWindowTitle("Every sheet of the maps, frame by frame");
    return std::unique_ptr<QWidget>(std::move(widget));
}});

const SceneRegistration kSmallMapsScene({"world_small_maps", false, [](SceneContext&) {
    auto widget = std::make_unique<Painted>([](QPainter& p, QSize size) {
        p.fillRect(QRect(QPoint(), size), kPanelFill);
        const QImage base = still("images/game/mala-mapa.png");
        const QStringList codes{"al", "cu", "fe", "ti"};
        // The base map with every overlay, then each overlay alone on it.
        const QRectF big(10, 10, 600, 600.0 * 512 / 752);
        // Base and overlays share one rectangle, so they line up only if the pictures have the
        // same proportions; the base goes first or it would hide them.
        p.drawImage(big, base);
        for (const QString& c : codes) p.drawImage(big, still("images/game/mala-mapa-" + c + ".png"));
        for (int i = 0; i < codes.size(); ++i) {
            // Two columns and two rows: i = 3 lands at x 860, y 180. A picture is about 150 high,
            // so the row step of 170 leaves about 20 for the label below it.
            const QRectF small(630 + (i % 2) * 230, 10 + (i / 2) * 170, 220, 220.0 * 512 / 752);
            p.drawImage(small, base);
            p.drawImage(small, still("images/game/mala-mapa-" + codes[i] + ".png"));
            label(p, small.bottomLeft() + QPointF(0, 14), codes[i].toUpper(), 13, Qt::black);
        }
    });
    widget->setWindowTitle("The small map with the four city overlays");
    return std::unique_ptr<QWidget>(std::move(widget));
}});

}  // namespace scenes_world
}  // namespace
}  // namespace tlk::test
