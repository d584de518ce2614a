// The world views' pictures as the real library serves them: every picture
// path their menus, cards and dialogs name, every asset type's picture tied
// to its catalogue row, round radial icons, dimmed disabled looks, facility
// pictures that grow with their level, and no two asset types alike.
#include "support/asset_manifest.h"
#include "support/paths.h"
#include "support/served_assets.h"
#include "support/world_pictures.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>

namespace tlk::test {
namespace {
namespace world_pictures_test {

// A screen's picture path as the backend serves it: the image cache strips
// "assets/", the tile kit's paths lie under "images/", the export lower-cases.
QString servedPathOf(QString path) {
    // Seven is the length of "assets/". So "assets/icons/CanEquip.png" ends as
    // "icons/canequip.png", while "game/research.png" gains the prefix and ends as
    // "images/game/research.png", the same path that "assets/images/game/research.png" gives.
    if (path.startsWith("assets/")) path.remove(0, 7);
    else path.prepend("images/");
    // Lower-casing comes last because the prefix test above is case-sensitive. It makes
    // "assets/icons/Fe.png" and "assets/icons/fe.png" one served path, so the list below may hold
    // both spellings.
    return path.toLower();
}

QSet<QString> manifestPaths() {
    QSet<QString> paths;
    for (const ManifestFile& f : manifestFiles()) paths.insert(f.path);
    return paths;
}

// Each path is checked with an expectation, not an assertion, so one run reports every path the
// manifest lacks.
TEST(WorldPictures, EveryPathTheScreensNameIsListed) {
    // As the map, the radial menus, the cards and the dialogs spell them.
    QStringList named{
        "game/hometown-al-fe.png", "game/hometown-cu-ti.png", "game/town-al-fe.png", "game/town-cu-ti.png",
        "game/Factory-sprite-min.png", "game/factory-not-working.png", "game/mine-AL-sprite.png",
        "game/mine-CU-sprite.png", "game/mine-FE-sprite.png", "game/mine-TI-sprite.png", "game/research.png",
        "game/lighthouse-sprite.png", "game/magic_pixel.png", "game/boat-number-background.png",
        "game/control-non-active.png", "game/ships/R-2.png", "game/ships/P-R-2.png",
        "assets/constructs/13-fishing-boat.png", "assets/constructs/13-pirate-boat.png",
        "assets/icons/CanEquip.png", "assets/icons/CanEquip-non-active.png", "assets/icons/inventory-non-active.png",
        "assets/icons/CanInventory-disabled.png", "assets/icons/CanRepair.png", "assets/icons/CanRepair-non-active.png",
        "assets/icons/CanPayForRepair.png", "assets/icons/CanPayForRepair-non-active.png",
        "assets/icons/transfer-inventory.png", "assets/icons/transfer-inventory-disabled.png",
        "assets/icons/CanEmbarkAlderon.png", "assets/icons/CanEmbarkFengxiang.png", "assets/icons/CanEmbarkCudworth.png",
        "assets/icons/CanEmbarkTijuana.png", "assets/icons/CanEmbarkBeachBar.png", "assets/icons/CanEmbarkLighthouse.png",
        "assets/constructs/mixed-cargo.png", "assets/fishes/15-salmon.png", "assets/constructs/fe.png",
        "assets/icons/CanDismantle.png", "assets/icons/CanDismantle-non-active.png", "assets/icons/CanUpgrade.png",
        "assets/icons/CanUpgrade-non-active.png", "assets/icons/CanAssignNewWork.png",
        "assets/icons/CanAssignNewWork-non-active.png", "assets/icons/CanCancelWork.png",
        "assets/icons/CanCancelWork-non-active.png", "assets/icons/IsAutoWorkSet.png", "assets/icons/CanSetAutoWork.png",
        "assets/icons/CanSetAutoWork-non-active.png", "assets/icons/Fe.png", "assets/icons/al.png",
        "assets/icons/cu.png", "assets/icons/ti.png", "assets/icons/level-up-arrow.png",
        "assets/images/game/factory-not-working.png", "assets/images/game/research.png", "assets/buttons/back.png",
        "assets/buttons/forward.png", "assets/buttons/auto.png", "assets/buttons/random.png", "assets/icons/Al.png",
        "assets/icons/fe.png", "assets/icons/CanAddMine.png", "assets/icons/CanAddMine-non-active.png",
        "assets/icons/CanAddFactory.png", "assets/icons/CanAddFactory-non-active.png",
        "assets/icons/CanAddResearchCentre.png", "assets/icons/CanAddResearchCentre-non-active.png",
        "assets/icons/market-non-active.png", "assets/buttons/cancel.png", "assets/buttons/confirm.png",
        "assets/buttons/close-x.png", "assets/constructs/armor-piercing-ammo.png",
        "assets/constructs/anti-infantry-ammo.png", "assets/constructs/res-fish-radar.png",
        "assets/constructs/res-ship-radar.png", "assets/buttons/equip.png", "assets/buttons/close.png"};
    // Adds 21 paths, three kinds by seven levels, from "assets/constructs/factory-lvl-1.png" to
    // "assets/constructs/research-centre-lvl-7.png".
    for (const char* kind : {"factory", "mine", "research-centre"})
        for (int n = 1; n <= 7; ++n) named << QString("assets/constructs/%1-lvl-%2.png").arg(kind).arg(n);
    const QSet<QString> listed = manifestPaths();
    for (const QString& path : named)
        EXPECT_TRUE(listed.contains(servedPathOf(path))) << path.toStdString() << " is not in the asset manifest";
}

// A new asset type fails here until the manifest lists its picture.
TEST(WorldPictures, EveryAssetTypeHasItsPictureAndNoPictureLacksItsType) {
    // Read from the backend's own source file, so a row added there reaches this test without a
    // copy to keep in step.
    const QJsonArray rows =
        QJsonDocument::fromJson(QByteArray::fromStdString(readSourceFile("backend/src/tdb/catalogue/asset_types.json")))
            .array();
    // Text that is not a JSON array also ends up as an empty array here, and the loop over the
    // rows would then check nothing, so the test stops.
    ASSERT_FALSE(rows.isEmpty());
    QMap<QString, QString> owned;  // path -> code
    // Files with an empty catalogue field belong to no asset type and stay out of the comparison.
    for (const ManifestFile& f : manifestFiles())
        if (!f.catalogue.isEmpty()) owned.insert(f.path, f.catalogue);
    // The opposite direction of the map above, filled while the rows are checked and needed for
    // the second loop.
    QMap<QString, QString> pictureOf;  // code -> path
    for (const QJsonValue& row : rows) {
        const QString code = row["code"].toString(), path = servedPathOf(row["img"].toString());
        pictureOf.insert(code, path);
        // For a path the manifest does not tie to a type, value() gives an empty string, so a
        // missing entry and a wrong code both fail here.
        EXPECT_EQ(owned.value(path), code) << path.toStdString() << " is not listed as the picture of " << code.toStdString();
    }
    // The other direction: a manifest code without a row yields an empty path, and one whose row
    // names another picture yields that path. Neither equals the key.
    for (auto it = owned.begin(); it != owned.end(); ++it)
        EXPECT_EQ(pictureOf.value(it.value()), it.key())
            << it.key().toStdString() << " names " << it.value().toStdString() << ", which has another or no row";
    // Both loops would pass if the catalogue held the same row twice, since the maps merge equal
    // keys. The sizes would then differ.
    EXPECT_EQ(owned.size(), rows.size());
}

// Roundness is judged by the four corner pixels alone: a round icon leaves them fully transparent,
// a square one fills them.
TEST(WorldPictures, RadialIconsAreRound) {
    int icons = 0;
    for (const WorldPicture& w : worldPictures()) {
        // The level-up arrow lies among the icons but is not a radial one, so its corners are not
        // held to this rule.
        if (!w.path.startsWith("icons/") || w.path == "icons/level-up-arrow.png") continue;
        // One known format lets pixel() give an alpha value whatever the file's own format. A
        // picture that failed to load stays null through the conversion and is caught next.
        const QImage image = servedImage(w.path).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(image.isNull()) << w.path.toStdString();
        const int r = image.width() - 1, b = image.height() - 1;
        for (const QPoint corner : {QPoint(0, 0), QPoint(r, 0), QPoint(0, b), QPoint(r, b)})
            EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << w.path.toStdString();
        ++icons;
    }
    // An exact count keeps the test from passing on an empty or shortened list. Adding or removing
    // a radial icon means changing this number too.
    EXPECT_EQ(icons, 32);
}

TEST(WorldPictures, DisabledLooksAreDimmedTwins) {
    int pairs = 0;
    for (const WorldPicture& w : worldPictures()) {
        // Taking the suffix off names the enabled look: "icons/canrepair-non-active.png" is
        // compared with "icons/canrepair.png". A path that stays the same has no suffix and is
        // skipped.
        QString twin = w.path;
        twin.remove("-non-active").remove("-disabled");
        if (twin == w.path) continue;
        // Reached from "icons/caninventory-disabled.png". The picture it is compared with serves
        // as the enabled look here, in spite of its own suffix.
        if (twin == "icons/caninventory.png") twin = "icons/inventory-non-active.png";  // the shell's icon
        SCOPED_TRACE(w.path.toStdString() + " against " + twin.toStdString());
        const QImage off = servedImage(w.path), on = servedImage(twin);
        ASSERT_FALSE(off.isNull());
        ASSERT_FALSE(on.isNull());
        // QImage treats pictures of different formats as unequal, so both are converted first and
        // the comparison is about pixels.
        EXPECT_NE(off.convertToFormat(QImage::Format_ARGB32), on.convertToFormat(QImage::Format_ARGB32));
        EXPECT_LT(meanSaturation(off), meanSaturation(on));
        ++pairs;
    }
    // Exact for the same reason as the icon count: a renamed suffix would otherwise drop pairs
    // unnoticed.
    EXPECT_EQ(pairs, 13);
    // Automatic work has three looks, and the loop above pairs only two of them, because
    // "isautoworkset" carries no suffix. The served bytes are compared here, not the decoded
    // pixels.
    const QByteArray autoOn = served("icons/isautoworkset.png"), autoOff = served("icons/cansetautowork.png"),
                     autoNone = served("icons/cansetautowork-non-active.png");
    EXPECT_NE(autoOn, autoOff);
    EXPECT_NE(autoOn, autoNone);
    EXPECT_NE(autoOff, autoNone);
}

// The starting values describe a picture with no opaque pixel, which is also what level 1 is
// compared with.
struct Coverage {
    int opaque = 0;
    int bottom = -1;  // the lowest row with an opaque pixel: the ground line
};

Coverage coverageOf(const QImage& image) {
    Coverage c;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    // Rows run from top to bottom, so the last row written to bottom is the lowest. Alpha must be
    // above 128 of 255, which leaves faint edges out of both the count and the ground line.
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(argb.pixel(x, y)) > 128) {
                ++c.opaque;
                c.bottom = y;
            }
    return c;
}

TEST(WorldPictures, FacilityPicturesGrowWithTheirLevelOnOneGround) {
    for (const char* kind : {"mine", "factory", "research-centre"}) {
        // Begins anew for each kind, so level 1 of a mine is never measured against level 7 of
        // another facility.
        Coverage previous;
        for (int level = 1; level <= 7; ++level) {
            const QString path = QString("constructs/%1-lvl-%2.png").arg(kind).arg(level);
            SCOPED_TRACE(path.toStdString());
            const Coverage c = coverageOf(servedImage(path));
            // Strictly more opaque pixels at each level; for level 1 this means at least one.
            EXPECT_GT(c.opaque, previous.opaque);
            // Level 1 has no picture before it, and the initial bottom of -1 would match no real
            // ground line.
            if (level > 1) {
                EXPECT_EQ(c.bottom, previous.bottom);
            }
            previous = c;
        }
    }
}

TEST(WorldPictures, NoTwoAssetTypesLookAlike) {
    QMap<QByteArray, QString> seen;
    for (const ManifestFile& f : manifestFiles()) {
        if (f.catalogue.isEmpty()) continue;
        const QImage image = servedImage(f.path).convertToFormat(QImage::Format_ARGB32);
        // This constructor copies the bytes, so the map's key stays valid after the image is gone
        // at the end of the round.
        const QByteArray pixels(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
        EXPECT_FALSE(seen.contains(pixels)) << f.path.toStdString() << " looks like " << seen.value(pixels).toStdString();
        seen.insert(pixels, f.path);
    }
    // The map holds one entry for each distinct picture, so this is a lower bound on different
    // looks, and new asset types can be added without touching it.
    EXPECT_GE(seen.size(), 261);
}

}  // namespace world_pictures_test
}  // namespace
}  // namespace tlk::test
