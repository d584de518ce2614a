// The measure of drawn text that the screenshot scenes apply: what it sees of
// labels and of text a widget paints itself, against what lies behind.
#include "support/text_contrast.h"

#include <gtest/gtest.h>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <functional>

namespace tlk::test {
namespace {
namespace text_contrast_test {

// A widget that paints itself with a function.
class Canvas : public QWidget {
public:
    explicit Canvas(std::function<void(QPainter&, QWidget&)> paint, QWidget* parent = nullptr)
        : QWidget(parent), paint_(std::move(paint)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paint_(p, *this);
    }

private:
    std::function<void(QPainter&, QWidget&)> paint_;
};

QFont points(double size, bool bold = false) {
    QFont font("Baloo");
    font.setPointSizeF(size);
    font.setBold(bold);
    return font;
}

QLabel* plateLabel(const QString& text, QColor letters, QColor plate, const QFont& font, QWidget* parent = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setAutoFillBackground(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, plate);
    palette.setColor(QPalette::WindowText, letters);
    label->setPalette(palette);
    label->setFont(font);
    label->resize(320, 60);
    return label;
}

const DrawnText* find(const TextRendering& r, const QString& text) {
    for (const DrawnText& t : r.texts)
        if (t.text == text) return &t;
    return nullptr;
}

// Labels read as their two colours say, whatever the size; the size is
// the one drawn, whether set in points, in pixels or scaled by the painter.
TEST(TextContrast, LabelsAndPaintedTextReadAsTheirColours) {
    const struct {
        const char* name;
        std::function<QWidget*()> make;
        double contrast;
        double points;
        bool bold;
    } cases[] = {
        {"white on light teal",
         [] { return plateLabel("Tier 0", Qt::white, QColor(0x4D, 0xB6, 0xAC), points(13, true)); }, 2.44, 13, true},
        {"dark blue-green on teal",
         [] { return plateLabel("Market: Alderon", QColor(0x00, 0x4D, 0x55), QColor(0x00, 0x96, 0x88), points(20)); },
         2.61, 20, false},
        {"white on dark teal",
         [] { return plateLabel("Equipment", Qt::white, QColor(0x00, 0x69, 0x5C), points(16, true)); }, 6.61, 16, true},
        {"letters the colour of their plate",
         [] { return plateLabel("unseen", Qt::white, Qt::white, points(12)); }, 1, 12, false},
        {"painted, a pixel size",
         [] {
             return new Canvas([](QPainter& p, QWidget& w) {
                 p.fillRect(w.rect(), QColor(0x00, 0x38, 0x3D));
                 QFont font("Baloo");
                 font.setPixelSize(16);
                 p.setFont(font);
                 p.setPen(QColor(0xE5, 0x39, 0x35));
                 p.drawText(w.rect(), Qt::AlignCenter, "---,----");
             });
         },
         3.04, 12, false},
        {"painted, scaled up",
         [] {
             return new Canvas([](QPainter& p, QWidget& w) {
                 p.fillRect(w.rect(), Qt::white);
                 p.scale(2, 2);
                 p.setFont(points(6));
                 p.setPen(QColor(0x75, 0x75, 0x75));
                 p.drawText(QRect(0, 0, w.width() / 2, w.height() / 2), Qt::AlignCenter, "12:00");
             });
         },
         4.61, 12, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QWidget> widget(c.make());
        widget->resize(320, 60);
        const TextRendering r = renderTexts(*widget);
        ASSERT_EQ(r.texts.size(), 1u);
        EXPECT_NEAR(r.texts[0].contrast, c.contrast, 0.02);
        EXPECT_NEAR(r.texts[0].points, c.points, 0.01);
        EXPECT_EQ(r.texts[0].bold, c.bold);
        EXPECT_FALSE(r.texts[0].painter.isEmpty());
    }
}

// Text across two plates, as a bar's label across its fill, reads as the
// worse of them.
TEST(TextContrast, TextAcrossTwoPlatesReadsAsTheWorse) {
    const QColor blue(0x1E, 0x88, 0xE5), dark(0x00, 0x38, 0x3D);
    const auto bar = [&](double filled) {
        return std::make_unique<Canvas>([=](QPainter& p, QWidget& w) {
            p.fillRect(w.rect(), dark);
            p.fillRect(QRectF(0, 0, w.width() * filled, w.height()), blue);
            p.setFont(points(14, true));
            p.setPen(Qt::white);
            p.drawText(w.rect(), Qt::AlignCenter, "45.0 %");
        });
    };
    const double onBlue = contrastRatio(qRgb(255, 255, 255), blue.rgb());
    const double onDark = contrastRatio(qRgb(255, 255, 255), dark.rgb());
    for (const auto& [filled, expected] : {std::pair(0.5, onBlue), std::pair(0.0, onDark), std::pair(1.0, onBlue)}) {
        SCOPED_TRACE(filled);
        auto widget = bar(filled);
        widget->resize(200, 24);
        const TextRendering r = renderTexts(*widget);
        ASSERT_EQ(r.texts.size(), 1u);
        EXPECT_NEAR(r.texts[0].contrast, expected, 0.02);
    }
}

// A text reads against what surrounds its letters too: white letters on a
// dark shape of their own over a light picture do not read; with a dark
// shade round them they do. Beyond its clip, nothing is around a text.
TEST(TextContrast, TextReadsAgainstTheRingAroundItsLetters) {
    const QColor light(0xE0, 0xE0, 0xE0), dark(0x00, 0x38, 0x3D);
    const QFont font = points(16, true);
    const QPointF at(20, 40);
    enum class Behind { OwnShape, Shade, ClippedPlate };
    const auto canvas = [&](Behind behind) {
        return std::make_unique<Canvas>([=](QPainter& p, QWidget& w) {
            p.fillRect(w.rect(), light);
            if (behind == Behind::ClippedPlate) {
                // The clip cuts the letters halfway; the plate ends with it.
                p.setClipRect(QRect(0, 0, w.width(), 34));
                p.fillRect(w.rect(), dark);
            } else {
                QPainterPath shape;
                shape.addText(at, font, "Rate: 12");
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(QPen(dark, behind == Behind::Shade ? 7 : 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                p.setBrush(dark);
                p.drawPath(shape);
            }
            p.setFont(font);
            p.setPen(Qt::white);
            p.drawText(at, "Rate: 12");
        });
    };
    const double onDark = contrastRatio(qRgb(255, 255, 255), dark.rgb());
    const double onLight = contrastRatio(qRgb(255, 255, 255), light.rgb());
    const struct {
        const char* name;
        Behind behind;
        double around;
    } cases[] = {
        {"on a shape of its own", Behind::OwnShape, onLight},
        {"in a shade", Behind::Shade, onDark},
        {"cut by its clip", Behind::ClippedPlate, onDark},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto widget = canvas(c.behind);
        widget->resize(200, 60);
        const TextRendering r = renderTexts(*widget);
        ASSERT_EQ(r.texts.size(), 1u);
        EXPECT_GT(r.texts[0].underLetters, 0.9 * onDark);
        EXPECT_NEAR(r.texts[0].aroundLetters, c.around, 0.1 * c.around);
        EXPECT_EQ(r.texts[0].contrast, std::min(r.texts[0].underLetters, r.texts[0].aroundLetters));
    }
}

// What is painted over a text later hides it: an opaque sibling, or the
// translucent barrier of a dialog; so does a clip that lets none of it
// through (a line scrolled out of its view). A text faded by its parent's
// opacity effect is measured as it shows, faded over what lies behind the
// parent.
TEST(TextContrast, HiddenTextsAreLeftOutFadedTextsReadFaded) {
    QWidget root;
    root.resize(400, 300);
    root.setAutoFillBackground(true);
    QPalette black = root.palette();
    black.setColor(QPalette::Window, Qt::black);
    root.setPalette(black);
    auto* hidden = plateLabel("under a sibling", Qt::black, Qt::white, points(12), &root);
    hidden->setGeometry(0, 0, 200, 40);
    auto* cover = new QWidget(&root);
    cover->setAutoFillBackground(true);
    cover->setGeometry(0, 0, 200, 40);
    auto* dimmed = plateLabel("under a barrier", Qt::black, Qt::white, points(12), &root);
    dimmed->setGeometry(0, 50, 200, 40);
    auto* barrier = new Canvas([](QPainter& p, QWidget& w) { p.fillRect(w.rect(), QColor(0, 0, 0, 153)); }, &root);
    barrier->setGeometry(0, 50, 200, 40);
    auto* clipped = new Canvas(
        [](QPainter& p, QWidget& w) {
            p.setClipRect(QRect(0, 0, w.width(), 10));
            p.setPen(Qt::black);  // on black: it would not read
            p.drawText(QRect(0, 20, w.width(), 20), Qt::AlignLeft, "below the clip");
        },
        &root);
    clipped->setGeometry(200, 0, 200, 40);
    const QColor ink(0x00, 0x4D, 0x55);
    auto* tile = new QWidget(&root);
    tile->setGeometry(0, 100, 200, 60);
    auto* faded = plateLabel("faded", ink, Qt::white, points(12), tile);
    faded->setGeometry(0, 0, 200, 60);
    auto* effect = new QGraphicsOpacityEffect(tile);
    effect->setOpacity(0.5);
    tile->setGraphicsEffect(effect);

    const TextRendering r = renderTexts(root);
    EXPECT_EQ(find(r, "under a sibling"), nullptr);
    EXPECT_EQ(find(r, "under a barrier"), nullptr);
    EXPECT_EQ(find(r, "below the clip"), nullptr);
    // Qt does not paint what an opaque sibling hides at all.
    EXPECT_EQ(r.covered, 1);
    EXPECT_EQ(r.clipped, 1);
    const DrawnText* text = find(r, "faded");
    ASSERT_NE(text, nullptr);
    // Half the letters' colour and half the white plate, each over black.
    const QRgb letters = qRgb(ink.red() / 2.0 + 0.5, ink.green() / 2.0 + 0.5, ink.blue() / 2.0 + 0.5);
    EXPECT_NEAR(text->contrast, contrastRatio(letters, qRgb(128, 128, 128)), 0.05);
    EXPECT_LT(text->contrast, 4.5);  // unfaded, 9:1
    EXPECT_TRUE(effect->isEnabled());
}

// The measuring engine draws what the raster engine draws: scrolled,
// clipped and styled widgets come out pixel for pixel as grab() shows them.
TEST(TextContrast, MeasuredPictureIsTheGrab) {
    QWidget root;
    root.resize(360, 240);
    root.setStyleSheet("QPushButton { background: #00695C; color: white; border-radius: 8px; padding: 4px; }");
    auto* column = new QVBoxLayout(&root);
    auto* button = new QPushButton("Confirm");
    column->addWidget(button);
    auto* edit = new QLineEdit;
    edit->setPlaceholderText("Select city");
    column->addWidget(edit);
    auto* scroll = new QScrollArea;
    auto* inner = new QWidget;
    auto* rows = new QVBoxLayout(inner);
    for (int i = 0; i < 12; ++i) rows->addWidget(new QLabel(QString("Row %1").arg(i)));
    scroll->setWidget(inner);
    scroll->verticalScrollBar()->setValue(40);
    column->addWidget(scroll, 1);
    auto* bar = new Canvas([](QPainter& p, QWidget& w) {
        QPainterPath round;
        round.addEllipse(QRectF(w.rect()));
        p.setClipPath(round);
        p.fillRect(w.rect(), QColor(0x7C, 0x4D, 0xFF));
        p.save();
        p.translate(10, 0);
        p.setClipRect(QRect(0, 0, 40, w.height()), Qt::IntersectClip);
        p.fillRect(w.rect(), Qt::yellow);
        p.restore();
        p.setPen(Qt::white);
        p.drawText(w.rect(), Qt::AlignCenter, "3/10");
    });
    bar->setMinimumHeight(40);
    column->addWidget(bar);
    root.show();
    QCoreApplication::processEvents();

    const QImage grabbed = root.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const TextRendering r = renderTexts(root);
    ASSERT_EQ(r.picture.size(), grabbed.size());
    EXPECT_TRUE(r.picture == grabbed);
    EXPECT_NE(find(r, "Confirm"), nullptr);
    EXPECT_NE(find(r, "Select city"), nullptr);
    EXPECT_NE(find(r, "3/10"), nullptr);
}

}  // namespace text_contrast_test
}  // namespace
}  // namespace tlk::test
