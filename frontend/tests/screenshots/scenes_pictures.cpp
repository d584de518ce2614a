// Scenes of the built-in pictures: contact sheets of every picture at the
// size the screens show it, on the panels' fill and on the sea blue; the
// achievement badges; the start-up animation at four times and filling a
// window; the wait spinner's frames; the world views' pictures, their radial
// icons in mock rings, and the asset types' pictures by tier and family; the
// trading and player screens' pictures, the inventory's ring, and the
// dialogs' boat pair and facility levels.
#include "api/backend.h"
#include "helper/flr_animation.h"
#include "helper/outbound_arrow.h"
#include "screenshots/scene.h"
#include "support/asset_manifest.h"
#include "support/paths.h"
#include "support/trading_pictures.h"
#include "support/world_pictures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <map>

namespace tlk::test {
namespace {
namespace scenes_pictures {

const QColor kPanelFill(0xE0, 0xF7, 0xFA);
const QColor kSea(0x00, 0xA1, 0xFF);
const QColor kPlasmaBlue(0x0B, 0x3C, 0x8C);  // stands in for the animated plasma behind the splash

// A catalogue badge has two digits and a hyphen after the folder, as in "achievement/01-...". The
// level-up picture fits that pattern but is excluded, so it appears on the shell sheets and not
// among the badges.
bool isCatalogueBadge(const QString& path) {
    static const QRegularExpression badge("^achievement/\\d\\d-");
    return badge.match(path).hasMatch() && path != "achievement/36-level-up.png";
}

// A picture with the size to paint it at. The size is kept apart from the image, so the painter
// scales a larger drawing down to what a screen shows.
struct Shown {
    QImage image;
    QSize size;  // half the drawn size: what a screen shows
};

// Every picture of the shell, tallest first, as a screen shows it.
std::vector<Shown> shellPictures() {
    std::vector<Shown> out;
    for (const ManifestFile& f : manifestFiles()) {
        // Animation documents cannot be shown as a still, and badges, map files, world pictures
        // and trading pictures are not part of the shell set. A new picture that matches none of
        // these tests lands on the shell sheets by itself.
        if (f.path.endsWith(".flr") || isCatalogueBadge(f.path) || isMapFile(f.path) || isWorldPicture(f.path) ||
            isTradingPicture(f.path))
            continue;
        QList<QImage> images = assetFrames(f.path);
        // A picture without frames is left out, and an animated one is represented by its first
        // frame. Halving a QSize rounds to the nearest whole number, so 25 becomes 13.
        if (!images.isEmpty()) out.push_back({images.front(), f.size / 2});
    }
    // Sorting by height puts pictures of like height in the same row, which wastes little space.
    // The stable sort keeps the manifest's order among equal heights, so the sheet doesn't shuffle
    // between runs.
    std::stable_sort(out.begin(), out.end(), [](const Shown& a, const Shown& b) { return a.size.height() > b.size.height(); });
    return out;
}

// Lays the pictures out in rows, left to right, 10 apart.
void paintSheet(QPainter& p, QSize area, const QColor& background, const std::vector<Shown>& pictures) {
    p.fillRect(QRect(QPoint(), area), background);
    int x = 10, y = 10, rowHeight = 0;
    for (const Shown& s : pictures) {
        // Wraps before drawing if the picture would cross the right margin. In an area 200 wide
        // with pictures of 96 by 96, the first sits at x 10; the second would end at 116 + 96 =
        // 212, beyond 190, so it goes to x 10, y 116.
        if (x + s.size.width() > area.width() - 10) {
            x = 10;
            // The step down uses the tallest picture of the row just finished. The height is then
            // reset, so that a tall row does not stretch the rows after it.
            y += rowHeight + 10;
            rowHeight = 0;
        }
        p.drawImage(QRect(QPoint(x, y), s.size), s.image);
        x += s.size.width() + 10;
        rowHeight = std::max(rowHeight, s.size.height());
    }
}

// The pictures are loaded once, when the widget is made, and kept in the paint function.
// Repainting or resizing only lays them out again for the new size.
std::unique_ptr<QWidget> sheet(const QColor& background, const QString& title) {
    auto widget = std::make_unique<Painted>([background, pictures = shellPictures()](QPainter& p, QSize size) {
        paintSheet(p, size, background, pictures);
    });
    widget->setWindowTitle(title);
    return widget;
}

const SceneRegistration kOnPanel({"pictures_on_panel", false, [](SceneContext&) {
                                      return sheet(kPanelFill, "Every shell picture on the panel fill");
                                  }});

const SceneRegistration kOnSea({"pictures_on_sea", false, [](SceneContext&) {
                                    return sheet(kSea, "Every shell picture on the sea blue");
                                }});

const SceneRegistration kBadges({"pictures_achievement_badges", false, [](SceneContext&) {
    std::vector<Shown> badges;
    // A badge whose frames are missing becomes an empty image here and keeps its 96 by 96 place,
    // so it shows as a gap. shellPictures instead drops such a picture.
    for (const ManifestFile& f : manifestFiles())
        if (isCatalogueBadge(f.path)) badges.push_back({assetFrames(f.path).value(0), QSize(96, 96)});
    auto widget = std::make_unique<Painted>([badges](QPainter& p, QSize size) { paintSheet(p, size, kPanelFill, badges); });
    widget->setWindowTitle("The achievement catalogue's badges, each active then greyed");
    return std::unique_ptr<QWidget>(std::move(widget));
}});

// Reads and parses the start-up animation. A failed parse gives no value, and both splash scenes
// then skip the frame painting.
std::optional<frontend::helper::FlrDocument> splash() {
    auto doc = frontend::helper::parseFlr(servedAsset("animations/splash.flr"), "splash");
    if (!doc) return std::nullopt;
    return *doc;
}

const SceneRegistration kSplashTimes({"pictures_splash_four_times", false, [](SceneContext&) {
    auto widget = std::make_unique<Painted>([doc = splash()](QPainter& p, QSize size) {
        if (!doc) return;
        // The document must contain an animation named "splash", since the result of the lookup is
        // dereferenced here and again for each frame.
        const int duration = doc->find("splash")->durationMs;
        for (int i = 0; i < 4; ++i) {
            // The remainder picks the column and the whole-number division picks the row: i = 2
            // gives column 0, row 1, the lower left cell.
            const QRectF cell(size.width() / 2.0 * (i % 2), size.height() / 2.0 * (i / 2), size.width() / 2.0,
                              size.height() / 2.0);
            p.fillRect(cell, kPlasmaBlue);
            // Takes the start of each quarter, so the end of the animation is not among the
            // samples. A duration of 2000 ms would give 0, 500, 1000 and 1500.
            const double t = duration * i / 4.0;
            // The frame is inset by 2 on each side, so neighbouring cells stay apart by a strip of
            // the blue fill.
            frontend::helper::paintFlrFrame(p, cell.adjusted(2, 2, -2, -2), *doc, *doc->find("splash"), t);
            p.setPen(Qt::white);
            p.drawText(cell.adjusted(8, 4, 0, 0), Qt::AlignLeft | Qt::AlignTop, QString("t = %1 ms").arg(t));
        }
    });
    widget->setWindowTitle("The start-up animation at four times");
    return std::unique_ptr<QWidget>(std::move(widget));
}});

const SceneRegistration kSplashWindow({"pictures_splash_window", true, [](SceneContext&) {
    auto widget = std::make_unique<Painted>([doc = splash()](QPainter& p, QSize size) {
        p.fillRect(QRect(QPoint(), size), kPlasmaBlue);
        // Shows one fixed moment, 1500 ms, so the picture is the same on each run. Without a
        // document the window is plain blue.
        if (doc) frontend::helper::paintFlrFrame(p, QRectF(QPointF(), QSizeF(size)), *doc, *doc->find("splash"), 1500);
    });
    widget->setWindowTitle("The start-up animation filling the window");
    return std::unique_ptr<QWidget>(std::move(widget));
}});

const SceneRegistration kSpinner({"pictures_spinner_frames", false, [](SceneContext&) {
    std::vector<Shown> shown, large;
    // Each frame is kept twice: at 60 by 60 for the upper strip and at its own pixel size for the
    // lower one.
    for (const QImage& f : assetFrames("animations/double_ring_spinner.gif")) {
        shown.push_back({f, QSize(60, 60)});
        large.push_back({f, f.size()});
    }
    auto widget = std::make_unique<Painted>([shown, large](QPainter& p, QSize size) {
        // The strip of 170 has room for two rows of 60, which end at 140. paintSheet uses the
        // area's height only for the fill and does not clip, so a third row would run on under the
        // lower sheet.
        paintSheet(p, QSize(size.width(), 170), kPanelFill, shown);
        // paintSheet starts from the origin, so the painter is moved down for the second sheet,
        // and its height is reduced by the same 170.
        p.translate(0, 170);
        paintSheet(p, QSize(size.width(), size.height() - 170), kPanelFill, large);
    });
    widget->setWindowTitle("The wait spinner's frames at the shown and the drawn size");
    return std::unique_ptr<QWidget>(std::move(widget));
}});

const SceneRegistration kWorldNamed({"pictures_world_named", false, [](SceneContext&) {
    std::vector<Shown> pictures;
    // The shown size comes from the world picture list, not from the file's own size as on the
    // shell sheets.
    for (const WorldPicture& w : worldPictures()) pictures.push_back({assetFrames(w.path).value(0), w.shown});
    auto widget = std::make_unique<Painted>([pictures](QPainter& p, QSize size) { paintSheet(p, size, kPanelFill, pictures); });
    widget->setWindowTitle("The world views' named pictures at the size their cards and menus show them");
    return std::unique_ptr<QWidget>(std::move(widget));
}});

// Icons 60 wide round a circle, the first at the top, as a radial menu lays
// them out (the world views' menus on a radius of 75).
void paintRing(QPainter& p, QPointF centre, const QStringList& icons, double radius = 75) {
    p.setPen(QPen(QColor(255, 255, 255, 120), 2, Qt::DashLine));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, radius, radius);
    for (int i = 0; i < icons.size(); ++i) {
        // The angle starts at minus a quarter turn, which is straight up because y grows
        // downwards, and then goes clockwise. With six icons and radius 75 the first is at (0,
        // -75) from the centre and the second about (65, -37.5). An empty list never reaches the
        // division.
        const double a = -M_PI / 2 + i * 2 * M_PI / icons.size();
        const QPointF at = centre + QPointF(radius * std::cos(a), radius * std::sin(a));
        p.drawImage(QRectF(at - QPointF(30, 30), QSizeF(60, 60)), assetFrames(icons[i]).value(0));
    }
}

const SceneRegistration kWorldRings({"pictures_world_rings", false, [](SceneContext&) {
    auto icons = [](QStringList names) {
        for (QString& n : names) n = "icons/" + n + ".png";
        return names;
    };
    // The order of the lists sets their place: even entries go to the left and odd ones to the
    // right. Each enabled ring must therefore be followed by its disabled partner, the boat's pair
    // first and the facility's second.
    const QList<QStringList> rings{
        icons({"canequip", "inventory-non-active", "canrepair", "canpayforrepair", "transfer-inventory", "canembarklighthouse"}),
        icons({"canequip-non-active", "caninventory-disabled", "canrepair-non-active", "canpayforrepair-non-active",
               "transfer-inventory-disabled", "canembarkbeachbar"}),
        icons({"candismantle", "canupgrade", "canassignnewwork", "cancancelwork", "isautoworkset", "canaddmine"}),
        icons({"candismantle-non-active", "canupgrade-non-active", "canassignnewwork-non-active",
               "cancancelwork-non-active", "cansetautowork-non-active", "canaddmine-non-active"}),
    };
    auto widget = std::make_unique<Painted>([rings](QPainter& p, QSize size) {
        p.fillRect(QRect(QPoint(), size), kSea);
        // The factors 1 and 3 put the centres at one and three quarters of the window. At a width
        // of 800 they fall at x 200 and 600.
        for (int i = 0; i < rings.size(); ++i)
            paintRing(p, QPointF(size.width() / 4.0 * (1 + 2 * (i % 2)), size.height() / 4.0 * (1 + 2 * (i / 2))), rings[i]);
    });
    widget->setWindowTitle("Radial menus: the boat's and a facility's icons, enabled (left) and disabled (right)");
    return std::unique_ptr<QWidget>(std::move(widget));
}});

const QColor kDarkTeal(0x00, 0x4D, 0x4A);
const QColor kTeal(0x00, 0x89, 0x7B);

// The first frame of a picture, or an empty image if it has none, so callers can draw the result
// without checking a list.
QImage stillImage(const QString& path) { return assetFrames(path).value(0); }

// The game dialogs' and cards' panel: rounded, bordered, shadowed.
void paintPanel(QPainter& p, QRectF box, const QColor& fill = kPanelFill) {
    p.setPen(Qt::NoPen);
    p.setBrush(kTeal);
    p.drawRoundedRect(box.translated(4, 4), 30, 30);
    p.setPen(QPen(kDarkTeal, 2));
    p.setBrush(fill);
    p.drawRoundedRect(box, 30, 30);
}

// The point is the left end of the text's baseline, not its top, so the letters rise above it. The
// pen stays dark teal afterwards.
void caption(QPainter& p, QPointF at, const QString& text) {
    p.setPen(kDarkTeal);
    p.drawText(at, text);
}

// An info card as the info bars draw it: the strip fitted to the card's
// height at its left edge, the text beside it, the close button over the
// top right corner.
void paintInfoCard(QPainter& p, QRectF card) {
    paintPanel(p, card);
    const QImage strip = stillImage("buttons/information-background.png");
    // One factor scales both sides, so the strip keeps its proportions and its width follows the
    // card's height. On the card 320 high it is 1.6 times as wide as on the one 200 high, and the
    // text moves right with it.
    const double k = card.height() / strip.height();
    p.drawImage(QRectF(card.topLeft(), QSizeF(strip.width() * k, card.height())), strip);
    caption(p, card.topLeft() + QPointF(strip.width() * k + 6, 30), QString("A card %1 high").arg(card.height()));
    // Starting 20 inside the right edge and 10 above the top, the button of 30 by 30 sticks out by
    // 10 on both sides of the corner.
    p.drawImage(QRectF(card.right() - 20, card.top() - 10, 30, 30), stillImage("buttons/close-x.png"));
}

const SceneRegistration kTradingNamed({"pictures_trading_named", false, [](SceneContext&) {
    std::vector<Shown> pictures;
    // The information strip is left out of the sheet because the two info cards below show it
    // fitted to their heights.
    for (const TradingPicture& t : tradingPictures())
        if (t.path != "buttons/information-background.png") pictures.push_back({stillImage(t.path), t.shown});
    auto widget = std::make_unique<Painted>([pictures](QPainter& p, QSize size) {
        paintSheet(p, QSize(size.width(), 230), kPanelFill, pictures);
        // Painted after the sheet, so the lower part starts as a clean panel fill from y 230 down,
        // whatever the sheet drew there.
        p.fillRect(QRect(0, 230, size.width(), size.height() - 230), kPanelFill);
        paintInfoCard(p, QRectF(15, 260, 330, 200));
        paintInfoCard(p, QRectF(375, 260, 330, 320));
        // The wallet table's direction cells: sent (red), received (turned, green).
        const QPainterPath arrow = helper::outboundArrowPath(20);
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 2; ++i) {
            const QRectF row(740, 260 + i * 34, 340, 30);
            p.setBrush(Qt::white);
            p.drawRoundedRect(row, 6, 6);
            // The move and the half turn apply to the arrow alone. Without the restore, the
            // caption and the two buttons would be shifted and, in the second row, upside down.
            p.save();
            p.translate(row.left() + 8, row.top() + 5);
            // Turns the arrow about (10, 10), the middle of its 20 by 20 box, so it stays in
            // place: the point (20, 10) goes to (0, 10). Turning about the origin would swing it
            // out of the row.
            if (i == 1) p.translate(10, 10), p.rotate(180), p.translate(-10, -10);
            p.setBrush(i == 0 ? QColor(0xE2, 0x3D, 0x3D) : QColor(0x7C, 0xD9, 0x7E));
            p.drawPath(arrow);
            p.restore();
            caption(p, row.topLeft() + QPointF(40, 20), i == 0 ? "SEND" : "RECEIVE");
            p.drawImage(QRectF(row.right() - 70, row.top(), 30, 30), stillImage("buttons/information-i.png"));
            p.drawImage(QRectF(row.right() - 35, row.top(), 30, 30), stillImage("buttons/open-in-browser.png"));
        }
    });
    widget->setWindowTitle("The trading and player screens' pictures at their shown size, two info cards, the direction arrows");
    return std::unique_ptr<QWidget>(std::move(widget));
}});

// The inventory's ring: seven icons 60 wide on a circle of radius 120
// round a tile, over the dimmed screen.
void paintItemRing(QPainter& p, QPointF centre, const QStringList& icons) {
    // The tile reaches 40 above the centre, while the top icon of the ring spans 90 to 150 above
    // it, so the two do not touch.
    const QRectF tile(centre - QPointF(80, 40), QSizeF(160, 80));
    paintPanel(p, tile, Qt::white);
    p.drawImage(QRectF(tile.center() - QPointF(30, 30), QSizeF(60, 60)), stillImage("fishes/15-salmon.png"));
    QStringList paths;
    for (const QString& name : icons) paths << "icons/" + name + ".png";
    paintRing(p, centre, paths, 120);
}

const SceneRegistration kInventoryRing({"pictures_inventory_ring", false, [](SceneContext&) {
    auto widget = std::make_unique<Painted>([](QPainter& p, QSize size) {
        p.fillRect(QRect(QPoint(), size), kPanelFill);
        // A half-transparent black over the panel fill gives the dimmed screen. It has to come
        // before the rings, which would otherwise be darkened too.
        p.fillRect(QRect(QPoint(), size), QColor(0, 0, 0, 150));
        paintItemRing(p, QPointF(size.width() * 0.25, 240),
                      {"meld-active", "listing-active", "drop-active", "auto-release-active", "recycle", "canupgrade",
                       "bidding-active"});
        // Same order as the left ring, so icons can be compared place by place. Only the second,
        // fourth and seventh differ: listing, auto-release and bidding.
        paintItemRing(p, QPointF(size.width() * 0.75, 240),
                      {"meld-active", "listing-non-active", "drop-active", "auto-release", "recycle", "canupgrade",
                       "bidding-non-active"});
        // The badges over the corners: auto-release on its settings card,
        // meld on a meld tile.
        const QRectF card(size.width() * 0.25 - 60, 470, 120, 120), meld(size.width() * 0.75 - 60, 470, 120, 120);
        paintPanel(p, card, Qt::white);
        p.drawImage(QRectF(card.center() - QPointF(35, 35), QSizeF(70, 70)), stillImage("fishes/15-salmon.png"));
        // This badge of 30 sticks out of the corner by 8 to the right and above. The meld badge
        // below is 36 wide and sticks out by 12.
        p.drawImage(QRectF(card.right() - 22, card.top() - 8, 30, 30), stillImage("icons/auto-release-active.png"));
        paintPanel(p, meld, Qt::white);
        p.drawImage(QRectF(meld.center() - QPointF(35, 35), QSizeF(70, 70)), stillImage("icons/meld-header-icon.png"));
        p.drawImage(QRectF(meld.right() - 24, meld.top() - 12, 36, 36), stillImage("icons/meld-active.png"));
    });
    widget->setWindowTitle("The inventory's ring: every action possible (left), listing, auto-release and bid off (right); the corner badges");
    return std::unique_ptr<QWidget>(std::move(widget));
}});

const SceneRegistration kPlayerDialogs({"pictures_player_dialogs", false, [](SceneContext&) {
    auto widget = std::make_unique<Painted>([](QPainter& p, QSize size) {
        p.fillRect(QRect(QPoint(), size), kPanelFill);
        // The battle dialog: the player's boat, "V.S.", the opponent's mirrored.
        const QImage fishing = stillImage("constructs/13-fishing-boat.png");
        const QImage pirate = stillImage("constructs/13-pirate-boat.png");
        // The second pass swaps the roles, so each boat is seen both as the player's and,
        // mirrored, as the opponent's. A pair is 260 wide and the pairs start 300 apart, which
        // leaves 40 between them.
        for (int i = 0; i < 2; ++i) {
            const QImage& mine = i == 0 ? fishing : pirate;
            const QImage& theirs = i == 0 ? pirate : fishing;
            const double x = 10 + i * 300;
            p.drawImage(QRectF(x, 10, 90, 90), mine);
            caption(p, QPointF(x + 118, 60), "V.S.");
            // Flips left to right only, so the two boats of a pair point in opposite directions
            // and stay upright.
            p.drawImage(QRectF(x + 170, 10, 90, 90), theirs.mirrored(true, false));
        }
        // The facilities level by level, 80 wide, as the upgrade dialog shows two of them.
        const char* kinds[] = {"mine", "factory", "research-centre"};
        // One row for each kind, 90 apart, and one column for each level, 86 apart. Factory level
        // 3 is at x 10 + 2 * 86 = 182 and y 120 + 90 = 210. The levels start at 1 because they are
        // part of the file names.
        for (int k = 0; k < 3; ++k)
            for (int level = 1; level <= 7; ++level)
                p.drawImage(QRectF(10 + (level - 1) * 86, 120 + k * 90, 80, 80),
                            stillImage(QString("constructs/%1-lvl-%2.png").arg(kinds[k]).arg(level)));
    });
    // The home-city dialog's map with its overlays is the scene world_small_maps.
    widget->setWindowTitle("The battle dialog's boats (the opponent's mirrored) and the facilities by level");
    return std::unique_ptr<QWidget>(std::move(widget));
}});

// Pictures drawn together. The fishes sheet prints the title, while the constructs sheet uses it
// only as the key for finding a family's group.
struct Group {
    QString title;
    std::vector<QImage> pictures;
};

// Groups of 50-point pictures in rows. A titled group starts a row of its
// own with its title at the left; untitled groups share rows, 14 apart.
void paintGroups(QPainter& p, QSize area, const std::vector<Group>& groups, bool titled) {
    p.fillRect(QRect(QPoint(), area), kPanelFill);
    p.setPen(QColor(0x00, 0x4D, 0x4A));
    const int left = titled ? 60 : 10;
    int x = left, y = 8;
    bool first = true;
    for (const Group& g : groups) {
        // An untitled group moves to a new row if it doesn't fit whole in the rest of this one. In
        // an area 500 wide, a first group of four leaves x at 10 + 216 + 14 = 240; a group of five
        // needs 270 more and would reach 510, beyond 490. The first group is exempt, so the sheet
        // has no blank row at the top.
        if (!first && (titled || x + int(g.pictures.size()) * 54 > area.width() - 10)) {
            x = left;
            y += 56;
        }
        first = false;
        if (titled) p.drawText(QRect(6, y, left - 10, 50), Qt::AlignVCenter | Qt::AlignLeft, g.title);
        for (const QImage& image : g.pictures) {
            // A group longer than a full row is broken here. In a titled group the next row starts
            // at the same indent, so the pictures stay clear of the title column.
            if (x + 50 > area.width() - 10) {
                x = left;
                y += 54;
            }
            p.drawImage(QRect(x, y, 50, 50), image);
            x += 54;
        }
        x += 14;
    }
}

// Reads the backend's own catalogue, so new asset types turn up on the sheets without a change
// here. Text that does not parse as a JSON array gives an empty array and so an empty sheet.
QJsonArray assetTypes() {
    return QJsonDocument::fromJson(QByteArray::fromStdString(readSourceFile("backend/src/tdb/catalogue/asset_types.json")))
        .array();
}

// Drops the seven characters of "assets/" and lowers the case: "assets/fishes/01-Rudd.png" becomes
// "fishes/01-rudd.png". Callers pass only rows whose path starts with that folder.
QImage catalogueImage(const QJsonValue& row) { return assetFrames(row["img"].toString().mid(7).toLower()).value(0); }

const SceneRegistration kCatalogueFishes({"pictures_catalogue_fishes", false, [](SceneContext&) {
    // The map puts the tiers in ascending order whatever the catalogue's order is. Within a tier
    // the fishes keep the catalogue's order.
    std::map<int, Group> tiers;
    for (const QJsonValue& row : assetTypes()) {
        if (!row["img"].toString().startsWith("assets/fishes/")) continue;
        Group& g = tiers[row["tier"].toInt()];
        g.title = QString("Tier %1").arg(row["tier"].toInt());
        g.pictures.push_back(catalogueImage(row));
    }
    std::vector<Group> groups;
    for (auto& [tier, g] : tiers) groups.push_back(std::move(g));
    auto widget = std::make_unique<Painted>([groups](QPainter& p, QSize size) { paintGroups(p, size, groups, true); });
    widget->setWindowTitle("The catalogue's fishes and catches by tier, at 50 points");
    return std::unique_ptr<QWidget>(std::move(widget));
}});

// A construct's family: its code without level, pack size or grade.
QString familyOf(QString code) {
    code = code.toLower();
    // The level ending has to go first. The next pattern alone would cut "cannon-lvl-2" to
    // "cannon-lvl", which this one no longer matches, and the levels would not join under
    // "cannon".
    code.remove(QRegularExpression("-lvl-\\d+$"));
    code.remove(QRegularExpression("[-_]\\d+$"));
    // Compared after the number is gone, so "fe_100" has become "fe" and joins the other ores.
    if (QStringList{"al", "cu", "fe", "ti"}.contains(code)) return "ores";
    // The matching ending itself is the family name, so "braid-line" and "copolymer-line" both
    // give "-line". "boat" has no hyphen, so the plain code "boat" falls in the same family as
    // longer boat codes.
    for (const char* end : {"-line", "-rod", "-token", "-radar", "-ammo", "boat"})
        if (code.endsWith(end)) return end;
    // Codes that end in "-fish" and the game stock are put with the tokens by returning the same
    // key. Any other code is a family of its own.
    if (code.endsWith("-fish") || code == "game-stock") return "-token";
    return code;
}

const SceneRegistration kCatalogueConstructs({"pictures_catalogue_constructs", false, [](SceneContext&) {
    std::vector<Group> groups;
    for (const QJsonValue& row : assetTypes()) {
        if (!row["img"].toString().startsWith("assets/constructs/")) continue;
        const QString family = familyOf(row["code"].toString());
        // A linear search in a vector, not a map, keeps the families in the order in which the
        // catalogue first names them.
        auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.title == family; });
        // Adding a group may move the vector's storage, so the iterator is taken from what insert
        // returns.
        if (it == groups.end()) it = groups.insert(groups.end(), Group{family, {}});
        it->pictures.push_back(catalogueImage(row));
    }
    auto widget = std::make_unique<Painted>([groups](QPainter& p, QSize size) { paintGroups(p, size, groups, false); });
    widget->setWindowTitle("The catalogue's constructs by family, at 50 points");
    return std::unique_ptr<QWidget>(std::move(widget));
}});

}  // namespace scenes_pictures
}  // namespace
}  // namespace tlk::test
