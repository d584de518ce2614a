// Review scenes: each builds one window or dialog in a given state against
// the scripted fake backend, for tlk_screenshots to render. A scene file
// registers its scenes with a static TLK_SCENE(...) object; each frontend
// area adds a file of its own.
#pragma once

#include "api/backend.h"
#include "app_layout.h"
#include "support/fake_backend.h"
#include "widgets/common_widgets/dialog_host.h"

#include <QBuffer>
#include <QDateTime>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace tlk::test {

struct SceneContext {
    FakeBackend& fake;        // reset, serving backend/assets; script it before building
    QDateTime now;            // the fixed "now" of every scene
    QRandomGenerator random;  // seeded the same way on every run
};

struct Scene {
    QString name;  // file name: lower case, no blanks
    // Main windows are also rendered at 1920 by 1080.
    bool mainWindow = false;
    std::function<std::unique_ptr<QWidget>(SceneContext&)> build;
    QSize size{1100, 650};  // the first size it is rendered at
    // Checks of its own beyond every scene's, at each size: answers the
    // faults found ("" when none).
    std::function<QString(QWidget&)> check = {};
};

std::vector<Scene>& registeredScenes();

// A scene check: every open dialog's close button lies wholly inside its
// panel.
QString closeButtonsInsideTheirPanels(QWidget& root);

struct SceneRegistration {
    explicit SceneRegistration(Scene scene) { registeredScenes().push_back(std::move(scene)); }
};

// A widget that paints itself with a function: the picture scenes' canvas.
class Painted : public QWidget {
public:
    explicit Painted(std::function<void(QPainter&, QSize)> paint) : paint_(std::move(paint)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        paint_(p, size());
    }

private:
    std::function<void(QPainter&, QSize)> paint_;
};

// A screen behind the dialogs and pages: the game's own sea, so that barrier
// and shadows show and texts are read against what the game draws.
class Backdrop : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        frontend::paintSea(p, rect());
    }
};

// A 1100 by 650 backdrop that is the application's window for dialogs.
inline std::unique_ptr<QWidget> backdrop(const QString& title) {
    auto window = std::make_unique<Backdrop>();
    window->setWindowTitle(title);
    window->resize(1100, 650);
    widgets::common_widgets::DialogHost::setApplicationWindow(window.get());
    return window;
}

// A built-in file as the backend serves it ("" when it cannot).
inline QByteArray servedAsset(const QString& path) {
    return api::Backend::instance().game().getImageResource(path).value_or(QByteArray());
}

// Every frame of a served picture (one for a still picture).
inline QList<QImage> assetFrames(const QString& path) {
    QByteArray bytes = servedAsset(path);
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    QList<QImage> out;
    for (QImage image = reader.read(); !image.isNull(); image = reader.read()) out << image;
    return out;
}

}  // namespace tlk::test
