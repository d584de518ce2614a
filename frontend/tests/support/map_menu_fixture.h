// What the map menus' tests share: the fake backend serving the built
// assets, a manual clock, an 1100 by 650 window with a column layout for a
// sea map, the registered dialogs' record, and the ring that a tap on a
// decoration opens, found and clicked as a player does.
#pragma once

#include "later_screens.h"
#include "models/providers/error_provider.h"
#include "platform/tilekit/image_store.h"
#include "support/fake_backend.h"
#include "support/manual_scheduler.h"
#include "support/test_state.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/radial_menu/radial_menu_detail.h"
#include "widgets/game/sea_map.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tlk::test {

class MapMenuFixture : public testing::Test {
protected:
    // A dialog of the registry, as the tests see it.
    struct Opened {
        QString name;
        QVariantList args;
        QPointer<widgets::common_widgets::OverlayDialog> dialog;
    };

    void SetUp() override {
        fake.reset();
        fake.serveAssets();
        fake.setDefault("M57", "FALSE");
        platform::tilekit::ImageStore::instance().clear();
        frontend::LaterScreens::instance().clear();
        read(widgets::game::sea_map_providers::radialMenuOpenProvider).set(false);
        read(models::providers::error_provider::errorFlagProvider).set(false);
        window = std::make_unique<QWidget>();
        window->resize(1100, 650);
        new QVBoxLayout(window.get());
        window->layout()->setContentsMargins(0, 0, 0, 0);
    }
    void TearDown() override {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        frontend::LaterScreens::instance().clear();
    }

    widgets::game::SeaMap& showMap(const std::string& firstWorld) {
        fake.push("M58", firstWorld);
        map = new widgets::game::SeaMap(api::Backend::instance(), window.get());
        window->layout()->addWidget(map);
        window->show();
        map->show();
        return *map;
    }

    // Taps the decoration, lets the camera arrive and the ring open.
    void tapAndOpenMenu(platform::tilekit::Decoration* decoration) {
        using namespace std::chrono_literals;
        decoration->tap();
        scheduler.advance(816ms);
        scheduler.advance(500ms);
        ASSERT_NE(openMenu(), nullptr);
    }
    QList<widgets::common_widgets::OverlayDialog*> overlays() const {
        return widgets::common_widgets::DialogHost::of(window.get()).dialogs();
    }
    widgets::common_widgets::radial_menu::RadialMenuDetail* openMenu() const {
        widgets::common_widgets::radial_menu::RadialMenuDetail* found = nullptr;
        for (widgets::common_widgets::OverlayDialog* d : overlays())
            if (auto* detail = qobject_cast<widgets::common_widgets::radial_menu::RadialMenuDetail*>(d->panel()))
                found = detail;
        return found;
    }
    void click(int item) {
        widgets::common_widgets::radial_menu::RadialMenuItemView* view = openMenu()->itemViews().at(item);
        QTest::mouseClick(&view->icon(), Qt::LeftButton, {}, view->icon().rect().center());
        QCoreApplication::sendPostedEvents();
    }
    // No tap lock, no ring open, the camera free.
    bool mapFree() const {
        return !map->decorationTapLock && !read(widgets::game::sea_map_providers::radialMenuOpenProvider).value() &&
               map->gameView().camera().flag();
    }

    // The backend calls but for pictures and the world's dirty flag.
    std::vector<std::string> callNames() const {
        std::vector<std::string> names;
        for (const FakeCall& c : fake.calls())
            if (c.name != "M91" && c.name != "M57") names.push_back(c.name);
        return names;
    }
    int callsOf(const std::string& name) const {
        const auto names = callNames();
        return static_cast<int>(std::count(names.begin(), names.end(), name));
    }
    static QString error() { return raised(); }
    static bool errorRaised() { return read(models::providers::error_provider::errorFlagProvider).value(); }

    FakeBackend fake;
    ManualScheduler scheduler;
    std::unique_ptr<QWidget> window;
    widgets::game::SeaMap* map = nullptr;
    std::vector<Opened> opened;
};

}  // namespace tlk::test
