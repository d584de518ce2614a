// Review scenes: each builds one window or dialog in a given state against
// the scripted fake backend, for tlk_screenshots to render. A scene file
// registers its scenes with a static TLK_SCENE(...) object; each frontend
// area adds a file of its own.
#pragma once

#include "support/fake_backend.h"

#include <QDateTime>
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
};

std::vector<Scene>& registeredScenes();

struct SceneRegistration {
    explicit SceneRegistration(Scene scene) { registeredScenes().push_back(std::move(scene)); }
};

}  // namespace tlk::test
