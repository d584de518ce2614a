// The .flr parser and frame painter: the tree's two animations, filling and
// centring, the loop, a table of bad documents, and seeded mutations.
#include "helper/flr_animation.h"
#include "support/paths.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QPainter>
#include <QRandomGenerator>

namespace tlk::test {
namespace {
namespace flr_animation_test {

using frontend::helper::FlrDocument;
using frontend::helper::parseFlr;

// A file that cannot be opened gives an empty array, not a failure. Callers must notice it
// themselves, through a parse that fails or a check for emptiness.
QByteArray treeFile(const char* path) {
    QFile f(QString::fromStdString((generatedAssetsDir() / path).string()));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The name must exist in the document, because the result of find is dereferenced unchecked. The
// frame is painted on a transparent ground, so alpha tells drawn pixels from untouched ones. The
// time t is in milliseconds.
QImage frame(const FlrDocument& doc, const QString& name, double t, QSize size = {550, 325}) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    frontend::helper::paintFlrFrame(p, QRectF(QPointF(), QSizeF(size)), doc, *doc.find(name), t);
    return image;
}

// Pixels whose channels differ by more than a faint antialiasing step.
int differingPixels(const QImage& a, const QImage& b) {
    // A pixel counts once however many of its channels differ, and a difference of exactly 40 does
    // not count.
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            n += std::abs(qRed(p) - qRed(q)) > 40 || std::abs(qGreen(p) - qGreen(q)) > 40 ||
                 std::abs(qBlue(p) - qBlue(q)) > 40 || std::abs(qAlpha(p) - qAlpha(q)) > 40;
        }
    return n;
}

// The mean difference of all channels of all pixels, 0 to 255.
double meanDifference(const QImage& a, const QImage& b) {
    // The sum runs over four channels, hence the division by 4. If one channel is off by 4 in
    // every pixel and the others agree, the result is 1. Small differences spread over the picture
    // show here, though differingPixels would miss them.
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) +
                   std::abs(qAlpha(p) - qAlpha(q));
        }
    return sum / (4.0 * a.width() * a.height());
}

TEST(FlrAnimation, TheTreesAnimationsMoveAndLoopWithoutAJump) {
    // The first entry spells out std::pair so that the list's element type can be deduced; the
    // second then needs only braces.
    for (const auto& [file, name] : {std::pair{"animations/splash.flr", "splash"}, {"animations/fishit.flr", "fishit"}}) {
        SCOPED_TRACE(file);
        auto doc = parseFlr(treeFile(file), name);
        ASSERT_TRUE(doc.has_value()) << doc.error().message();
        const auto* anim = doc->find(name);
        EXPECT_TRUE(anim->loop);
        EXPECT_FALSE(anim->shapes.empty());
        // The frame at t = d must equal the one at 0 exactly, since the loop wraps there. Halfway
        // through, more than 100 pixels must have changed, or a still picture would pass. One
        // millisecond before the end, fewer than 893 of the 550 by 325 pixels may differ, which is
        // where a jump would show.
        const int d = anim->durationMs;
        const QImage start = frame(*doc, name, 0);
        EXPECT_GT(differingPixels(start, frame(*doc, name, d / 2.0)), 100);
        EXPECT_EQ(frame(*doc, name, d), start);
        // The last frame before the loop closes is next to the first.
        EXPECT_LT(differingPixels(frame(*doc, name, d - 1), start), start.width() * start.height() / 200);
    }
}

TEST(FlrAnimation, FillsAndCentresAtEveryWindowSize) {
    auto doc = parseFlr(treeFile("animations/splash.flr"), "splash");
    ASSERT_TRUE(doc.has_value());
    // Windows wider and taller than one another in proportion, so that the scaling is tried with
    // different sides deciding it.
    for (QSize window : {QSize(1100, 650), QSize(1920, 1080), QSize(800, 1000)}) {
        const QRectF target(0, 0, window.width(), window.height());
        const QRectF mapped = frontend::helper::flrFillTransform(doc->size, target).mapRect(QRectF(QPointF(), doc->size));
        // The mapped document is grown by 0.01 on each side before the test, so that rounding does
        // not count as a gap at the window's edge.
        EXPECT_TRUE(mapped.adjusted(-0.01, -0.01, 0.01, 0.01).contains(target)) << window.width();
        EXPECT_NEAR(mapped.center().x(), target.center().x(), 0.01);
        EXPECT_NEAR(mapped.center().y(), target.center().y(), 0.01);
        // Covering the window is not enough: one side must also match it, or the scale is larger
        // than needed. A document of 100 by 50 in a window of 800 by 1000 has ratios 8 and 20; it
        // must use 20, giving 2000 by 1000 with the height matching.
        EXPECT_TRUE(std::abs(mapped.width() - target.width()) < 0.01 || std::abs(mapped.height() - target.height()) < 0.01);
        // The logo lies about the middle of the painted frame.
        const QImage image = frame(*doc, "splash", 1500, window);
        // Collects the bounding box of the clearly opaque pixels, looking at every second one in
        // both directions. That is fine enough for the tolerances below, which at 1100 by 650 are
        // 110 pixels across and 130 down.
        QRect painted;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2)
                if (qAlpha(image.pixel(x, y)) > 128) painted |= QRect(x, y, 1, 1);
        ASSERT_FALSE(painted.isEmpty());
        EXPECT_NEAR(painted.center().x(), window.width() / 2.0, window.width() * 0.1);
        EXPECT_NEAR(painted.center().y(), window.height() / 2.0, window.height() * 0.2);
    }
}

TEST(FlrAnimation, TheSpritePainterDrawsWhatThePathsDraw) {
    auto doc = parseFlr(treeFile("animations/splash.flr"), "splash");
    ASSERT_TRUE(doc) << doc.error().message();
    // One painter serves all sizes and times. The list returns to 550 by 325 after the larger
    // size, so anything the painter keeps from one size must not spoil the next.
    frontend::helper::FlrSpritePainter sprites(*doc, *doc->find("splash"));
    for (QSize size : {QSize(550, 325), QSize(1100, 650), QSize(550, 325)}) {
        for (double t : {0.0, 1700.0, 4300.0}) {
            SCOPED_TRACE(t);
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            sprites.paint(p, QRectF(QPointF(), QSizeF(size)), t);
            // Painting has to be finished before the image is read for the comparison.
            p.end();
            // Only edges resampled from the pictures may differ, by a
            // fraction of a pixel.
            EXPECT_LT(meanDifference(image, frame(*doc, "splash", t, size)), 1.5);
        }
    }
}

TEST(FlrAnimation, ReadsPathDataAndTracks) {
    // The path packs relative and absolute commands, an implicit repeat, signs and exponents as
    // separators into one string. The keys "extra" and "unknown" must be skipped without an error.
    const QByteArray text = R"({"width":100,"height":50,"extra":{"ignored":[1]},"animations":[{"name":"a","duration":1000,
        "loop":false,"shapes":[{"path":"M10 10 l20 0 0 20 z m5 5 C1 2 3 4 5 6 c1,1 2,2 3,3 Q1 1 2 2 q+1 -1 2e0 0Z",
        "fill":"#ff000080","stroke":"#00FF00","strokeWidth":2,"unknown":true,
        "position":[{"t":0,"v":[0,0]},{"t":1000,"v":[100,0],"ease":"inOut"}],
        "opacity":[{"t":500,"v":1}]}]}]})";
    auto doc = parseFlr(text, "a");
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    const auto& s = doc->animations[0].shapes[0];
    // Alpha comes last in the file's colours, so the final 80 is 128. Qt's own reading of eight
    // digits takes alpha first and would give another colour.
    EXPECT_EQ(s.fill, QColor(255, 0, 0, 128));
    EXPECT_EQ(s.stroke, QColor(0, 255, 0));
    // Element 0 is the move to (10,10). The line by (20,0) ends at (30,10), the repeated one by
    // (0,20) at (30,30), and closing adds a line back to (10,10) as element 3. The relative move
    // then starts from there, which puts element 4 at (15,15).
    const QPainterPath& path = s.path;
    EXPECT_EQ(path.elementAt(1), QPointF(30, 10));   // relative line
    EXPECT_EQ(path.elementAt(2), QPointF(30, 30));   // implicit repeat
    EXPECT_EQ(path.elementAt(4), QPointF(15, 15));   // relative move after close
    EXPECT_EQ(path.currentPosition(), QPointF(15, 15));  // the last Z
    EXPECT_EQ(s.position[1].ease, frontend::helper::FlrEase::InOut);
}

TEST(FlrAnimation, RefusesBadDocuments) {
    // Several cases below are made from this text. If the file could not be read they would be
    // refused for being empty, and prove nothing.
    const QByteArray real = treeFile("animations/splash.flr");
    ASSERT_FALSE(real.isEmpty());
    auto shapesDoc = [](int n) {
        QByteArray shapes;
        for (int i = 0; i < n; ++i) shapes += QByteArray(i ? "," : "") + R"({"path":"M0 0L1 1"})";
        return R"({"width":10,"height":10,"animations":[{"name":"splash","duration":100,"shapes":[)" + shapes + "]}]}";
    };
    auto withShape = [](const QByteArray& shape) {
        return R"({"width":10,"height":10,"animations":[{"name":"splash","duration":100,"shapes":[)" + shape + "]}]}";
    };
    // Times 0 to 100 make 101 keys. All are in order and within the duration of 100, so their
    // number is the one thing wrong with that case.
    QByteArray keys;
    for (int i = 0; i <= 100; ++i) keys += QByteArray(i ? "," : "") + "{\"t\":" + QByteArray::number(i) + ",\"v\":1}";
    // The control for the 5,000 shapes case: the same builder with 1,000 shapes parses, so the
    // larger document is refused for its count.
    ASSERT_TRUE(parseFlr(shapesDoc(1000), "splash").has_value());
    // Each case has one fault in an otherwise plausible document. The 2 MiB case adds blanks,
    // which JSON allows, so only the size can refuse it. The cases using replace depend on the
    // asset's exact spelling: if "duration":6000 no longer occurs there, nothing is replaced, the
    // document parses and the case fails.
    const std::pair<const char*, QByteArray> cases[] = {
        {"truncated", real.left(real.size() / 2)},
        {"not JSON", "GIF89a this is no animation"},
        {"no splash", QByteArray(real).replace("\"splash\"", "\"other\"")},
        {"NaN coordinate", withShape(R"({"path":"M0 NaN L1 1"})")},
        {"2 MiB", real + QByteArray(2 << 20, ' ')},
        {"5,000 shapes", shapesDoc(5000)},
        {"101 keys", withShape(R"({"path":"M0 0","opacity":[)" + keys + "]}")},
        {"huge number", withShape(R"({"path":"M0 0","position":[{"t":0,"v":[1e7,0]}]})")},
        {"infinite number", withShape(R"({"path":"M0 1e999"})")},
        {"keys out of order", withShape(R"({"path":"M0 0","rotation":[{"t":50,"v":1},{"t":10,"v":2}]})")},
        {"key after the end", withShape(R"({"path":"M0 0","rotation":[{"t":101,"v":1}]})")},
        {"unknown path command", withShape(R"({"path":"M0 0 A1 1 0 0 0 2 2"})")},
        {"coordinates without command", withShape(R"({"path":"0 0"})")},
        {"odd coordinates", withShape(R"({"path":"M0 0 L1"})")},
        {"bad colour", withShape(R"({"path":"M0 0","fill":"red"})")},
        {"fractional duration", QByteArray(real).replace("\"duration\":6000", "\"duration\":6000.5")},
        {"no shapes", R"({"width":10,"height":10,"animations":[{"name":"splash","duration":100}]})"},
        {"empty size", R"({"width":0,"height":10,"animations":[]})"},
        {"not an object", "[1,2,3]"},
        {"deep nesting", QByteArray(5000, '[') + QByteArray(5000, ']')},
    };
    for (const auto& [name, bytes] : cases) EXPECT_FALSE(parseFlr(bytes, "splash").has_value()) << name;
}

// Seeded mutations of the real document: whatever parses must also paint.
TEST(FlrAnimation, SurvivesMutatedDocuments) {
    const QByteArray real = treeFile("animations/splash.flr");
    ASSERT_FALSE(real.isEmpty());
    // A fixed seed repeats the same mutations in every run, so a failure can be reproduced.
    QRandomGenerator random(4902);
    const char alphabet[] = "0123456789.-+eEMLCQZmlcqz,[]{}\":# ";
    QImage canvas(48, 27, QImage::Format_ARGB32_Premultiplied);
    int parsed = 0;
    for (int i = 0; i < 10000; ++i) {
        QByteArray doc = real;
        const int edits = 1 + random.bounded(8);
        // Removals can empty the document, and bounded needs a range above zero, so the loop stops
        // then.
        for (int e = 0; e < edits && !doc.isEmpty(); ++e) {
            const int at = random.bounded(int(doc.size()));
            switch (random.bounded(4)) {
                // sizeof counts the terminating zero, which must not be drawn as a character. The
                // alphabet holds what numbers, paths and JSON are made of, so these edits have a
                // better chance of still parsing than the random bytes in the default case.
                case 0: doc[at] = alphabet[random.bounded(int(sizeof alphabet - 1))]; break;
                case 1: doc.remove(at, 1 + random.bounded(16)); break;
                case 2: doc.insert(at, doc.mid(random.bounded(int(doc.size())), random.bounded(32))); break;
                default: doc[at] = char(random.bounded(256)); break;
            }
        }
        // No animation name is asked for, so a mutation that damages the name does not by itself
        // rule the document out.
        auto result = parseFlr(doc);
        if (!result || result->animations.empty()) continue;
        ++parsed;
        // Painting is slow, so one in twenty parsed documents is painted. The final check asks for
        // at least 101 parsed, which means at least 5 painted.
        if (parsed % 20) continue;
        canvas.fill(Qt::transparent);
        QPainter p(&canvas);
        for (const auto& anim : result->animations) {
            // Times go up to 9999 ms and can lie past an animation's end, so both painters must
            // cope with that too.
            frontend::helper::paintFlrFrame(p, canvas.rect(), *result, anim, random.bounded(10000));
            frontend::helper::FlrSpritePainter(*result, anim).paint(p, canvas.rect(), random.bounded(10000));
        }
    }
    EXPECT_GT(parsed, 100);  // the mutations also reach the painter
}

}  // namespace flr_animation_test
}  // namespace
}  // namespace tlk::test
