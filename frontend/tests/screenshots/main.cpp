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
// (more than half painted over) or clipped (wholly). A scene also fails on
// a layout fault (layoutFaults below) or one its own check finds.
// Exit code 1 when any scene failed. The platform is the caller's (offscreen or xcb).
#include "app_fonts.h"
#include "screenshots/scene.h"
#include "support/grab.h"
#include "support/paths.h"
#include "support/text_contrast.h"
#include "support/tooltip_contrast.h"
#include "widgets/common_widgets/custom_snackbar.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/game_tooltip.h"
#include "widgets/common_widgets/sticky_section_list.h"
#include "widgets/common_widgets/tile_grid.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>

#include <algorithm>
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

namespace cw = widgets::common_widgets;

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

// How far a dialog's text keeps from its buttons (its letters), and a
// toast's lines from the window's edges (the room the font sets them in,
// ascent and descent), at least.
constexpr int kTextClearance = 8;
constexpr int kToastMargin = 5;

QRect inRoot(const QWidget* w, const QWidget& root) { return {w->mapTo(&root, QPoint()), w->size()}; }

bool drawnBy(const DrawnText& text, const QWidget* w) {
    return text.widget && (text.widget == w || w->isAncestorOf(text.widget));
}

QString quoted(const DrawnText& text) { return "\"" + text.text.left(40) + "\""; }

bool holds(QLayout* layout, const QWidget* w) {
    for (int i = 0; layout && i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == w || holds(item->layout(), w)) return true;
    }
    return false;
}

// Whether layouts place `w` within `ancestor`, at every step up to it.
bool laidOutIn(const QWidget* w, const QWidget* ancestor) {
    for (; w && w != ancestor; w = w->parentWidget())
        if (!w->parentWidget() || !holds(w->parentWidget()->layout(), w)) return false;
    return w == ancestor;
}

// A dialog's texts keep clear of the buttons their layouts set beside them
// (not of those placed by hand: a card's corner button, a radial menu's
// items flying over its middle while it opens).
void textsClearButtons(QWidget& root, const TextRendering& rendering, QStringList& faults) {
    for (const auto* dialog : root.findChildren<cw::OverlayDialog*>()) {
        if (!dialog->isVisible()) continue;
        for (const auto* button : dialog->findChildren<QAbstractButton*>()) {
            if (!button->isVisible()) continue;
            const QRect keep = inRoot(button, root);
            for (const DrawnText& text : rendering.texts) {
                if (!drawnBy(text, dialog) || drawnBy(text, button)) continue;
                const QWidget* common = text.widget->parentWidget();
                while (common && !common->isAncestorOf(button)) common = common->parentWidget();
                if (!laidOutIn(text.widget, common) || !laidOutIn(button, common)) continue;
                const QRect around =
                    text.ink.adjusted(-kTextClearance, -kTextClearance, kTextClearance, kTextClearance);
                if (around.intersects(keep))
                    faults << QString("%1 %2 comes within %3 px of the button %4")
                                  .arg(text.painter, quoted(text))
                                  .arg(kTextClearance)
                                  .arg(button->objectName());
            }
        }
    }
}

// A toast's lines keep inside the window.
void toastsInsideTheWindow(QWidget& root, const TextRendering& rendering, QStringList& faults) {
    const QRect inside = root.rect().adjusted(kToastMargin, kToastMargin, -kToastMargin, -kToastMargin);
    for (const auto* toast : root.findChildren<cw::CustomSnackbar*>()) {
        if (!toast->isVisible()) continue;
        for (const DrawnText& text : rendering.texts)
            if (drawnBy(text, toast) && !inside.contains(text.line))
                faults << QString("toast line %1 comes within %2 px of the window's edge")
                              .arg(quoted(text))
                              .arg(kToastMargin);
    }
}

// Scrolled to its end, no tile of a sticky list lies partly under a pinned
// bar and partly in sight (on the way there, rows pass under the bars).
void noTileCutByABar(QWidget& root, QStringList& faults) {
    for (const auto* list : root.findChildren<cw::StickySectionList*>()) {
        const QScrollBar* scroll = list->verticalScrollBar();
        if (!list->isVisible() || scroll->maximum() == 0 || scroll->value() != scroll->maximum()) continue;
        const QRect view = inRoot(list->viewport(), root);
        QList<QRect> bars;
        for (const auto* bar : list->widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (bar->isVisible() && bar->objectName().startsWith("bar:")) bars << (inRoot(bar, root) & view);
        for (const auto* grid : list->widget()->findChildren<cw::TileGrid*>()) {
            if (!grid->isVisible()) continue;
            for (const QWidget* tile : grid->tiles()) {
                const QRect seen = inRoot(tile, root) & view;
                if (seen.isEmpty()) continue;
                // Bars span the list's width: count the tile's rows of
                // pixels under them.
                int covered = 0;
                for (int y = seen.top(); y <= seen.bottom(); ++y)
                    covered += std::any_of(bars.begin(), bars.end(),
                                           [y](const QRect& b) { return b.top() <= y && y <= b.bottom(); });
                if (covered > 0 && covered < seen.height())
                    faults << QString("tile %1 is cut by a pinned bar of %2 (%3 of its %4 rows in sight hidden)")
                                  .arg(tile->objectName(), list->objectName())
                                  .arg(covered)
                                  .arg(seen.height());
            }
        }
    }
}

// The layout faults every scene is checked for, one a line ("" when none):
// a dialog's text that touches one of its buttons, a toast whose lines reach
// the window's edge, a row of tiles cut by a sticky list's pinned bar.
QString layoutFaults(QWidget& root, const TextRendering& rendering) {
    QStringList faults;
    textsClearButtons(root, rendering, faults);
    toastsInsideTheWindow(root, rendering, faults);
    noTileCutByABar(root, faults);
    return faults.join("\n  ");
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
        if (QString faults = layoutFaults(*widget, rendering); !faults.isEmpty()) return faults;
        if (scene.check)
            if (QString faults = scene.check(*widget); !faults.isEmpty()) return faults;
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

QString closeButtonsInsideTheirPanels(QWidget& root) {
    QStringList faults;
    for (const auto* dialog : root.findChildren<cw::OverlayDialog*>()) {
        if (!dialog->isVisible()) continue;
        const auto* close = dialog->findChild<QPushButton*>("closeButton");
        if (!close) {
            faults << dialog->objectName() + " has no close button";
            continue;
        }
        if (!inRoot(dialog->panel(), root).contains(inRoot(close, root)))
            faults << QString("the close button of %1 sticks out of its panel").arg(dialog->objectName());
    }
    return faults.join("\n  ");
}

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
