// Scenes of the built-in pictures: contact sheets of every picture at the
// size the screens show it, on the panels' fill and on the sea blue; the
// achievement badges; the start-up animation at four times and filling a
// window; the wait spinner's frames.
#include "api/backend.h"
#include "helper/flr_animation.h"
#include "screenshots/scene.h"
#include "support/asset_manifest.h"

#include <QPainter>
#include <QRegularExpression>

#include <algorithm>

namespace tlk::test {
namespace {

const QColor kPanelFill(0xE0, 0xF7, 0xFA);
const QColor kSea(0x00, 0xA1, 0xFF);
const QColor kPlasmaBlue(0x0B, 0x3C, 0x8C);  // stands in for the animated plasma behind the splash

bool isCatalogueBadge(const QString& path) {
    static const QRegularExpression badge("^achievement/\\d\\d-");
    return badge.match(path).hasMatch() && path != "achievement/36-level-up.png";
}

struct Shown {
    QImage image;
    QSize size;  // half the drawn size: what a screen shows
};

// Every picture of the shell, tallest first, as a screen shows it.
std::vector<Shown> shellPictures() {
    std::vector<Shown> out;
    for (const ManifestFile& f : manifestFiles()) {
        if (f.path.endsWith(".flr") || isCatalogueBadge(f.path) || isMapFile(f.path)) continue;
        QList<QImage> images = assetFrames(f.path);
        if (!images.isEmpty()) out.push_back({images.front(), f.size / 2});
    }
    std::stable_sort(out.begin(), out.end(), [](const Shown& a, const Shown& b) { return a.size.height() > b.size.height(); });
    return out;
}

// Lays the pictures out in rows, left to right, 10 apart.
void paintSheet(QPainter& p, QSize area, const QColor& background, const std::vector<Shown>& pictures) {
    p.fillRect(QRect(QPoint(), area), background);
    int x = 10, y = 10, rowHeight = 0;
    for (const Shown& s : pictures) {
        if (x + s.size.width() > area.width() - 10) {
            x = 10;
            y += rowHeight + 10;
            rowHeight = 0;
        }
        p.drawImage(QRect(QPoint(x, y), s.size), s.image);
        x += s.size.width() + 10;
        rowHeight = std::max(rowHeight, s.size.height());
    }
}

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
    for (const ManifestFile& f : manifestFiles())
        if (isCatalogueBadge(f.path)) badges.push_back({assetFrames(f.path).value(0), QSize(96, 96)});
    auto widget = std::make_unique<Painted>([badges](QPainter& p, QSize size) { paintSheet(p, size, kPanelFill, badges); });
    widget->setWindowTitle("The achievement catalogue's badges, each active then greyed");
    return std::unique_ptr<QWidget>(std::move(widget));
}});

std::optional<frontend::helper::FlrDocument> splash() {
    auto doc = frontend::helper::parseFlr(servedAsset("animations/splash.flr"), "splash");
    if (!doc) return std::nullopt;
    return *doc;
}

const SceneRegistration kSplashTimes({"pictures_splash_four_times", false, [](SceneContext&) {
    auto widget = std::make_unique<Painted>([doc = splash()](QPainter& p, QSize size) {
        if (!doc) return;
        const int duration = doc->find("splash")->durationMs;
        for (int i = 0; i < 4; ++i) {
            const QRectF cell(size.width() / 2.0 * (i % 2), size.height() / 2.0 * (i / 2), size.width() / 2.0,
                              size.height() / 2.0);
            p.fillRect(cell, kPlasmaBlue);
            const double t = duration * i / 4.0;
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
        if (doc) frontend::helper::paintFlrFrame(p, QRectF(QPointF(), QSizeF(size)), *doc, *doc->find("splash"), 1500);
    });
    widget->setWindowTitle("The start-up animation filling the window");
    return std::unique_ptr<QWidget>(std::move(widget));
}});

const SceneRegistration kSpinner({"pictures_spinner_frames", false, [](SceneContext&) {
    std::vector<Shown> shown, large;
    for (const QImage& f : assetFrames("animations/double_ring_spinner.gif")) {
        shown.push_back({f, QSize(60, 60)});
        large.push_back({f, f.size()});
    }
    auto widget = std::make_unique<Painted>([shown, large](QPainter& p, QSize size) {
        paintSheet(p, QSize(size.width(), 170), kPanelFill, shown);
        p.translate(0, 170);
        paintSheet(p, QSize(size.width(), size.height() - 170), kPanelFill, large);
    });
    widget->setWindowTitle("The wait spinner's frames at the shown and the drawn size");
    return std::unique_ptr<QWidget>(std::move(widget));
}});

}  // namespace
}  // namespace tlk::test
