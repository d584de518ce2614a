// The trading and player screens' pictures as the real library serves them:
// every picture path those screens name, the round buttons and ring icons
// clear outside their circle, dimmed twins, the coin dialog's four
// fractions, and the info cards' strip that fades out to the right.
#include "support/asset_manifest.h"
#include "support/served_assets.h"
#include "support/trading_pictures.h"

#include <gtest/gtest.h>
#include <QImage>
#include <QSet>

#include <cmath>

namespace tlk::test {
namespace {
namespace trading_pictures_test {

// As the screens spell them: the image cache strips "assets/", the export
// lower-cases.
QString servedPathOf(QString path) {
    // The seven characters are the length of "assets/"; a name without that prefix is left as it
    // is. "assets/icons/CU.png" becomes "icons/cu.png".
    if (path.startsWith("assets/")) path.remove(0, 7);
    return path.toLower();
}

TEST(TradingPictures, EveryPathTheScreensNameIsListedAndServed) {
    // Names stand as the screens write them, some without the prefix and some differing only in
    // case. CU.png and Cu.png must both lead to the same served picture.
    QStringList named{
        "assets/achievement/36-level-up.png", "assets/achievement/star-illumination-background.png",
        "assets/achievement/stars.png", "achievement/won-a-lottery.png", "assets/buttons/back.png",
        "assets/buttons/bid.png", "assets/buttons/cancel.png", "assets/buttons/close-x-red.png",
        "assets/buttons/close-x.png", "assets/buttons/close.png", "assets/buttons/confirm.png", "assets/buttons/copy.png",
        "assets/buttons/information-background.png", "assets/buttons/information-i.png", "assets/buttons/no.png",
        "assets/buttons/open-in-browser.png", "assets/buttons/plus-non-active.png", "assets/buttons/plus.png",
        "assets/buttons/yes.png", "assets/constructs/13-fishing-boat.png", "assets/constructs/13-pirate-boat.png",
        "assets/icons/Al.png", "assets/icons/CU.png", "assets/icons/Cu.png", "assets/icons/FE.png", "assets/icons/Fe.png",
        "assets/icons/TI.png", "assets/icons/Ti.png", "assets/icons/CanEmbarkAlderon.png",
        "assets/icons/CanEmbarkCudworth.png", "assets/icons/CanEmbarkFengxiang.png", "assets/icons/CanEmbarkTijuana.png",
        "assets/icons/add-new-token.png", "assets/icons/auto-release-active.png", "assets/icons/auto-release.png",
        "assets/icons/bidding-active.png", "assets/icons/bidding-non-active.png",
        "assets/icons/bitcoin-cash-for-transfer.png", "assets/icons/bitcoin-cash.png", "assets/icons/buy.png",
        "assets/icons/canupgrade.png", "assets/icons/chat.png", "assets/icons/drop-active.png",
        "assets/icons/level-up-arrow.png", "assets/icons/listing-active.png", "assets/icons/listing-non-active.png",
        "assets/icons/meld-active.png", "assets/icons/mnemonic-string.png", "assets/icons/payment-addresses.png",
        "assets/icons/recycle.png", "assets/icons/token-sell.png", "assets/icons/tranfer-quarter.png",
        "assets/icons/transfer-all.png", "assets/icons/transfer-half.png", "assets/icons/transfer-three-quarters.png",
        "assets/icons/wallet-reinitialize.png", "assets/images/game/mala-mapa.png", "assets/images/game/mala-mapa-AL.png",
        "assets/images/game/mala-mapa-CU.png", "assets/images/game/mala-mapa-FE.png",
        "assets/images/game/mala-mapa-TI.png", "constructs/08-share.png"};
    // Adds 21 names: three kinds of building with levels 1 to 7.
    for (const char* kind : {"mine", "factory", "research-centre"})
        for (int n = 1; n <= 7; ++n) named << QString("assets/constructs/%1-lvl-%2.png").arg(kind).arg(n);
    QHash<QString, QSize> listed;
    for (const ManifestFile& f : manifestFiles()) listed.insert(f.path, f.size);
    QSet<QString> paths;
    for (const QString& name : named) {
        const QString path = servedPathOf(name);
        SCOPED_TRACE(name.toStdString());
        // Stops the test at the first unlisted name, since without a listed size the next
        // comparison would have nothing to go by.
        ASSERT_TRUE(listed.contains(path)) << "not in the asset manifest";
        EXPECT_EQ(servedImage(path).size(), listed.value(path));
        // Spellings that lead to one path fall together here. The set is then used the other way
        // round, to find pictures in the support table that no screen names.
        paths.insert(path);
    }
    // And no picture drawn for these screens that they do not name.
    for (const TradingPicture& t : tradingPictures()) EXPECT_TRUE(paths.contains(t.path)) << t.path.toStdString();
    // The count is fixed on purpose: adding a picture to the table means changing it here and, for
    // a round one, in the count of the circle test below.
    EXPECT_EQ(tradingPictures().size(), 28u);
}

// Everything but these three is held to be round, so a new picture of another shape must be added
// here or the circle test will refuse it. With 28 pictures, that leaves the 25 counted there.
bool isRound(const QString& path) {
    return path != "buttons/information-background.png" && path != "icons/add-new-token.png" &&
           path != "constructs/08-share.png";
}

TEST(TradingPictures, RoundPicturesAreClearOutsideTheirCircle) {
    int round = 0;
    for (const TradingPicture& t : tradingPictures()) {
        if (!isRound(t.path)) continue;
        SCOPED_TRACE(t.path.toStdString());
        const QImage image = servedImage(t.path).convertToFormat(QImage::Format_ARGB32);
        // A null image has no pixels, so without this check it would have no stray ones either and
        // would pass.
        ASSERT_FALSE(image.isNull());
        // The circle is the largest that fits the picture. Distances are taken from pixel centres,
        // with half a pixel of slack for the smoothed edge. At 90 by 90 the radius is 45, and the
        // corner pixel, about 62.9 from the centre, must be fully clear.
        const double cx = image.width() / 2.0, cy = image.height() / 2.0, r = std::min(cx, cy);
        int stray = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) > r + 0.5 && qAlpha(image.pixel(x, y)) != 0) ++stray;
        EXPECT_EQ(stray, 0);
        ++round;
    }
    // Makes sure that the loop really checked the pictures and did not skip them.
    EXPECT_EQ(round, 25);
}

TEST(TradingPictures, OnAndOffLooksDiffer) {
    struct Pair {
        const char* on;
        const char* off;
        bool dimmed;  // the off look is the on look greyed
    };
    // The auto-release pair is not dimmed, so its two looks must merely differ. For the other
    // three the off look must also be less saturated than the on look.
    for (const Pair& pair : {Pair{"buttons/plus.png", "buttons/plus-non-active.png", true},
                             Pair{"icons/listing-active.png", "icons/listing-non-active.png", true},
                             Pair{"icons/bidding-active.png", "icons/bidding-non-active.png", true},
                             Pair{"icons/auto-release-active.png", "icons/auto-release.png", false}}) {
        SCOPED_TRACE(pair.off);
        // Both are brought to one format, because images of different formats compare as unequal
        // even when they look alike.
        const QImage on = servedImage(pair.on).convertToFormat(QImage::Format_ARGB32),
                     off = servedImage(pair.off).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(on.isNull());
        ASSERT_FALSE(off.isNull());
        EXPECT_NE(on, off);
        if (pair.dimmed) {
            EXPECT_LT(meanSaturation(off), meanSaturation(on));
        }
    }
}

// Pixels near the coin's colour: how much of the coin a fraction fills.
int coinPixels(const QImage& image) {
    // The channels are then read without premultiplied alpha, as the fixed limits below expect.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    int n = 0;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb px = argb.pixel(x, y);
            // Adds 1 for a pixel that meets every limit. Only fully opaque pixels count, so the
            // coin's smoothed edges are left out.
            n += qAlpha(px) == 255 && qRed(px) < 90 && qGreen(px) > 170 && qBlue(px) > 120 && qBlue(px) < 200;
        }
    return n;
}

TEST(TradingPictures, TheFourFractionsFillMoreOfTheCoinEachAndDiffer) {
    const char* fractions[] = {"icons/tranfer-quarter.png", "icons/transfer-half.png",
                               "icons/transfer-three-quarters.png", "icons/transfer-all.png"};
    QSet<QByteArray> distinct;
    // Each picture must exceed the one before by more than 1000 pixels, so the order of the list
    // matters. Starting from 0, the quarter needs at least 1001 and the whole coin at least 4004.
    int previous = 0;
    for (const char* path : fractions) {
        SCOPED_TRACE(path);
        const QByteArray bytes = served(path);
        // The set keeps the encoded bytes, so two names served with the same file would leave
        // fewer than four entries.
        distinct.insert(bytes);
        const int filled = coinPixels(QImage::fromData(bytes));
        EXPECT_GT(filled, previous + 1000);
        previous = filled;
    }
    EXPECT_EQ(distinct.size(), 4);
}

TEST(TradingPictures, InformationStripIsTallAndFadesOutToTheRight) {
    const QImage strip = servedImage("buttons/information-background.png").convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(strip.isNull());
    EXPECT_GT(strip.height(), 3 * strip.width());
    // The row halfway down stands for the whole strip. Near its left end it must be opaque and in
    // its last column fully clear. The loop that follows lets alpha go up by 1 between neighbours,
    // which leaves room for rounding in the gradient.
    const int mid = strip.height() / 2;
    EXPECT_EQ(qAlpha(strip.pixel(2, mid)), 255);
    EXPECT_EQ(qAlpha(strip.pixel(strip.width() - 1, mid)), 0);
    // Alpha never rises from left to right.
    for (int x = 1; x < strip.width(); ++x)
        EXPECT_LE(qAlpha(strip.pixel(x, mid)), qAlpha(strip.pixel(x - 1, mid)) + 1) << x;
}

}  // namespace trading_pictures_test
}  // namespace
}  // namespace tlk::test
