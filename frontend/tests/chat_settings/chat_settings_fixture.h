// A 1100 by 650 window with a store of its own, the fake backend serving the
// built assets, a manual scheduler, and the preferences in a folder of the
// test's own. The latest snapshot names the player "Skipper".
#pragma once

#include "models/backend/a_loop.h"
#include "models/providers/error_provider.h"
#include "models/providers/game_data_provider.h"
#include "models/providers/preferences.h"
#include "support/fake_backend.h"
#include "support/manual_scheduler.h"
#include "widgets/common_widgets/dialog_host.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace tlk::test {

// Gives each test its own store, window, fake backend and settings folder, since gtest builds a
// new fixture object per test. SetUp() moves the settings first, then loads the preferences, fills
// the store and shows the window. TearDown() takes the window apart while the store and scheduler
// members still live.
class ChatSettingsFixture : public testing::Test {
protected:
    void SetUp() override {
        // Both formats are redirected before prefs().init(), because setPath() has no effect on
        // QSettings objects that already exist.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        fake.reset();
        fake.serveAssets();
        prefs().init();
        auto snapshot = std::make_shared<models::backend::a_loop::ALoopContent>();
        snapshot->playerUsername = "Skipper";
        store.read(models::providers::game_data_provider::gameDataProvider).set(snapshot);
        window = std::make_unique<QWidget>();
        window->setObjectName("window");
        window->resize(1100, 650);
        window->show();
        widgets::common_widgets::DialogHost::setApplicationWindow(window.get());
    }

    void TearDown() override {
        // Cleared before the window is deleted, so that DialogHost keeps no pointer to a dead
        // widget.
        widgets::common_widgets::DialogHost::setApplicationWindow(nullptr);
        window.reset();
        // Deferred deletes need an event loop or this explicit call; a null receiver means objects
        // of any kind.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    models::providers::preferences::Preferences& prefs() {
        return store.read(models::providers::preferences::sharedPrefsProvider);
    }

    // A closing dialog can still be listed by its host, so it is filtered out here; the host's
    // order is kept.
    QList<widgets::common_widgets::OverlayDialog*> openDialogs() {
        QList<widgets::common_widgets::OverlayDialog*> open;
        for (auto* d : widgets::common_widgets::DialogHost::of(window.get()).dialogs())
            if (!d->isClosing()) open << d;
        return open;
    }

    // A missing label gives "<no title>" for "title", which fails a comparison readably instead of
    // dereferencing null.
    static QString textOf(QWidget* root, const char* name) {
        auto* label = root->findChild<QLabel*>(name);
        return label ? label->text() : QString("<no %1>").arg(name);
    }

    // The arguments of every call of one export, in order.
    std::vector<std::vector<std::string>> callsOf(const std::string& name) const {
        std::vector<std::vector<std::string>> out;
        for (const FakeCall& call : fake.calls()) {
            if (call.name != name) continue;
            std::vector<std::string> args;
            // An absent argument becomes "<null>", so it stays distinct from an empty string.
            for (const auto& a : call.args) args.push_back(a.value_or("<null>"));
            out.push_back(std::move(args));
        }
        return out;
    }

    QString raisedError() {
        return store.read(models::providers::error_provider::errorProvider).value().errorDescription;
    }

    // Only the content is escaped; the error goes in as it is and must hold no quotes or
    // backslashes.
    static std::string envelope(int id, const std::string& error, const std::string& content) {
        return "{\n    \"errorId\": " + std::to_string(id) + ",\n    \"errorDescription\": \"" + error +
               "\",\n    \"Content\": " + quoted(content) + "\n}";
    }

    // Escapes quotes and backslashes only, so [{"a":1}] becomes "[{\"a\":1}]"; control characters
    // pass through unchanged.
    static std::string quoted(const std::string& text) {
        std::string out = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out + "\"";
    }

    // Members are destroyed from the bottom up, so the folder outlives the store and the
    // preferences in it.
    QTemporaryDir settingsDir;
    FakeBackend fake;
    ManualScheduler scheduler;
    frontend::GlobalStateContainer store;
    std::unique_ptr<QWidget> window;
};

}  // namespace tlk::test
