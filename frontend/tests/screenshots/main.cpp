// tlk_screenshots [output folder]: renders every registered scene to
// <folder>/<scene>.png (main windows also to <scene>@1920x1080.png) and writes
// an index.html that shows them all. A scene fails when it cannot be built,
// renders nothing but transparent pixels, asks the fake for a picture it
// lacks, shows a text that was missing from the string table, shows a
// tooltip that does not read at 4.5:1, or draws a text that does not read
// against what lies behind it (below 4.5:1, 3:1 for large text) or is
// smaller than 8 pt (the least readable tooltip and text are printed). A
// text is measured against what lies under its letters and against the ring
// of pixels around them; the lower figure counts. Per scene and in all, it
// prints how many texts were measured and how many were left out: covered
// (more than half painted over) or clipped (wholly).
// Exit code 1 when any scene failed. The platform is the caller's (offscreen or xcb).
#include "app_fonts.h"
#include "screenshots/scene.h"
#include "support/grab.h"
#include "support/paths.h"
#include "support/text_contrast.h"
#include "support/tooltip_contrast.h"
#include "widgets/common_widgets/game_tooltip.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

namespace tlk::test {

std::vector<Scene>& registeredScenes() {
    static std::vector<Scene> scenes;
    return scenes;
}

namespace {

// Texts a screen shows when its key is missing from the string table begin so.
constexpr QLatin1StringView kMissingText("missing_text in: ");

QString firstMissingText(QWidget& root) {
    QList<QWidget*> widgets = root.findChildren<QWidget*>();
    widgets.prepend(&root);
    for (QWidget* w : widgets) {
        QStringList texts{w->windowTitle(), w->toolTip()};
        if (auto* label = qobject_cast<QLabel*>(w)) texts << label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(w)) texts << button->text();
        if (auto* edit = qobject_cast<QLineEdit*>(w)) texts << edit->text() << edit->placeholderText();
        for (const QString& t : texts)
            if (t.startsWith(kMissingText)) return t;
    }
    return {};
}

struct Rendered {
    QString file;
    QString caption;
};

// The least readable tooltip of the scenes so far.
struct TooltipRecord {
    int shown = 0;
    double lowest = 21;
    QString where;
};

constexpr double kReadableContrast = 4.5;

// Rests the pointer on every visible widget of the scene that has a tooltip
// and measures what it shows; answers the first one that does not read.
QString checkTooltips(const QString& sceneName, QWidget& root, TooltipRecord& record) {
    QList<QWidget*> widgets = root.findChildren<QWidget*>();
    widgets.prepend(&root);
    for (QWidget* w : widgets) {
        if (w->toolTip().isEmpty() || !w->isVisible()) continue;
        const QImage tip = hoverTooltip(w);
        const QString where = QString("%1, %2 \"%3\"").arg(sceneName, w->objectName(), w->toolTip());
        if (tip.isNull()) return "shows no tooltip for " + where;
        const double contrast = tooltipContrast(tip);
        ++record.shown;
        if (contrast < record.lowest) record = {record.shown, contrast, where};
        if (contrast < kReadableContrast)
            return QString("tooltip of %1 reads at %2:1, below %3:1").arg(where).arg(contrast, 0, 'f', 2).arg(kReadableContrast);
    }
    return {};
}

// What the measure of texts saw and left out, in one scene or in all.
struct TextCounts {
    int measured = 0;
    int covered = 0;  // left out: more than half painted over
    int clipped = 0;  // left out: wholly outside their clip

    TextCounts& operator+=(const TextCounts& other) {
        measured += other.measured;
        covered += other.covered;
        clipped += other.clipped;
        return *this;
    }
    QString said() const {
        return QString("%1 texts measured, %2 left out as covered, %3 as clipped")
            .arg(measured)
            .arg(covered)
            .arg(clipped);
    }
};

// The least readable text of the scenes so far.
struct TextRecord {
    TextCounts counts;
    double lowest = 21;
    QString where;
};

// Measures every text the scene draws at its current size; answers the
// texts that do not read or are too small, one a line.
QString checkTexts(const QString& sceneName, QWidget& root, const TextRendering& rendering, TextRecord& record,
                   TextCounts& scene) {
    scene.covered += rendering.covered;
    scene.clipped += rendering.clipped;
    QStringList unread;
    for (const DrawnText& t : rendering.texts) {
        // A review sheet's captions are the scene's own, not the game's.
        if (dynamic_cast<Painted*>(t.widget.data())) continue;
        const double required = requiredContrast(t);
        const QString where = QString("%1 (%2 x %3), %4 \"%5\" at %6 pt%7")
                                  .arg(sceneName)
                                  .arg(root.width())
                                  .arg(root.height())
                                  .arg(t.painter, t.text.left(40))
                                  .arg(t.points, 0, 'f', 1)
                                  .arg(t.bold ? " bold" : "");
        // Both figures: under its letters, and around them.
        const QString figures = QString("%1:1 under its letters, %2:1 around them")
                                    .arg(t.underLetters, 0, 'f', 2)
                                    .arg(t.aroundLetters, 0, 'f', 2);
        ++scene.measured;
        if (t.contrast < record.lowest) {
            record.lowest = t.contrast;
            record.where = QString("%1, which must reach %2:1; %3").arg(where).arg(required).arg(figures);
        }
        if (t.contrast < required)
            unread << QString("text of %1 reads at %2:1, below %3:1 (%4)")
                          .arg(where)
                          .arg(t.contrast, 0, 'f', 2)
                          .arg(required)
                          .arg(figures);
        if (t.points < kSmallestPoints) unread << QString("text of %1 is below %2 pt").arg(where).arg(kSmallestPoints);
    }
    return unread.join("\n  ");
}

// Renders one scene at each of its sizes; answers the failure, if any.
QString render(const Scene& scene, FakeBackend& fake, const QDir& out, QList<Rendered>& rendered,
               TooltipRecord& tooltips, TextRecord& texts, TextCounts& sceneTexts) {
    fake.reset();
    fake.serveAssets();
    SceneContext ctx{fake, QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC), QRandomGenerator(20260601)};
    std::unique_ptr<QWidget> widget;
    try {
        widget = scene.build(ctx);
    } catch (const std::exception& e) {
        return QString("failed to build: %1").arg(e.what());
    }
    if (!widget) return "failed to build";
    QList<QSize> sizes{scene.size};
    if (scene.mainWindow) sizes << QSize(1920, 1080);
    for (const QSize& size : sizes) {
        widget->resize(size);
        widget->show();
        QCoreApplication::processEvents();
        QString file =
            scene.name + (size == sizes.front() ? "" : QString("@%1x%2").arg(size.width()).arg(size.height())) + ".png";
        QImage image = widget->grab().toImage();
        if (!image.save(out.filePath(file))) return "cannot write " + out.filePath(file);
        rendered.append({file, QString("%1 (%2 x %3): %4")
                                   .arg(scene.name)
                                   .arg(size.width())
                                   .arg(size.height())
                                   .arg(widget->windowTitle())});
        if (!hasVisiblePixels(image)) return "renders nothing but transparent pixels";
        const TextRendering rendering = renderTexts(*widget);
        if (QString unread = checkTexts(scene.name, *widget, rendering, texts, sceneTexts); !unread.isEmpty())
            return unread;
        // Once, at the scene's own size: a tooltip's look does not follow it.
        if (size == sizes.front())
            if (QString unread = checkTooltips(scene.name, *widget, tooltips); !unread.isEmpty()) return unread;
    }
    if (auto misses = fake.assetMisses(); !misses.empty())
        return QString("misses the picture %1").arg(QString::fromStdString(misses.front()));
    if (QString missing = firstMissingText(*widget); !missing.isEmpty()) return "shows \"" + missing + "\"";
    return {};
}

void writeIndex(const QDir& out, const QList<Rendered>& rendered) {
    QString html =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>TideLurker screens</title></head>\n"
        "<body style=\"background:#888;font-family:sans-serif\">\n";
    for (const Rendered& r : rendered)
        html += QString("<figure><img src=\"%1\" alt=\"%2\"><figcaption>%2</figcaption></figure>\n")
                    .arg(r.file.toHtmlEscaped(), r.caption.toHtmlEscaped());
    html += "</body></html>\n";
    QFile index(out.filePath("index.html"));
    if (index.open(QIODevice::WriteOnly | QIODevice::Truncate)) index.write(html.toUtf8());
}

}  // namespace
}  // namespace tlk::test

int main(int argc, char** argv) {
    using namespace tlk::test;
    setenv("TLK_BACKEND_LIB", fakeLibraryPath().c_str(), 0);
    QApplication app(argc, argv);
    tlk::frontend::registerAppFonts();
    tlk::widgets::common_widgets::installGameTooltips();
    QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1])
                      : QString::fromStdString((binaryDir() / "screenshots").string()));
    std::filesystem::create_directories(out.absolutePath().toStdString());

    FakeBackend fake;
    QList<Rendered> rendered;
    TooltipRecord tooltips;
    TextRecord texts;
    int failed = 0;
    for (const Scene& scene : registeredScenes()) {
        TextCounts sceneTexts;
        QString failure = render(scene, fake, out, rendered, tooltips, texts, sceneTexts);
        texts.counts += sceneTexts;
        std::printf("scene %s: %s\n", qPrintable(scene.name), qPrintable(sceneTexts.said()));
        if (!failure.isEmpty()) {
            ++failed;
            std::fprintf(stderr, "scene %s: %s\n", qPrintable(scene.name), qPrintable(failure));
        }
    }
    writeIndex(out, rendered);
    std::printf("%d tooltips shown, the least readable at %.2f:1 (%s)\n", tooltips.shown, tooltips.lowest,
                qPrintable(tooltips.where));
    std::printf("%s; the least readable at %.2f:1 (%s)\n", qPrintable(texts.counts.said()), texts.lowest,
                qPrintable(texts.where));
    std::printf("%lld scenes, %d failed: %s\n", static_cast<long long>(registeredScenes().size()), failed,
                qPrintable(out.filePath("index.html")));
    return failed == 0 ? 0 : 1;
}
