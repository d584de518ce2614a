// What the dispatcher's tests share beyond the start-up tests' fixture (the
// fake backend, settings in a temporary folder, a fresh state store): a 1100
// by 650 window with its dialog host, a manual scheduler for every timer and
// clock, and helpers to feed snapshots and read the dialogs they opened.
#pragma once

#include "global_state_container.h"
#include "later_screens.h"
#include "models/backend/a_loop.h"
#include "models/providers/game_data_provider.h"
#include "startup/startup_fixture.h"
#include "support/manual_scheduler.h"
#include "support/paths.h"
#include "widgets/common_widgets/dialog_host.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>

#include <memory>
#include <string>
#include <vector>

namespace tlk::test {

// The game's snapshot after its eleventh tick: three achievements, stock, a
// lottery win, a tier change, a restart, a battle and a token delivery.
inline nlohmann::ordered_json eleventhTick() {
    return nlohmann::ordered_json::parse(readSourceFile("backend/tests/game/golden/events_after_eleventh_tick.json"));
}

// A snapshot that announces nothing.
inline nlohmann::ordered_json quietSnapshot() {
    return {{"listingEvents", 0},       {"stockEvents", 0},        {"tokenBuyEvents", 0},
            {"newPaymentEvents", 0},    {"newInventoryEvents", 0}, {"newAchievementEvents", nlohmann::json::array()},
            {"tierChangedEvents", 0},   {"newShopEvents", 0},      {"tier", {{"TierID", 1}}},
            {"currentEcoSystem", 1},    {"canGoToSee", false},     {"restartRequired", false}};
}

// A fight log with `rounds` rounds between vehicles "boat-a" (ours, the
// winner) and "pirate".
inline std::string fightLog(int rounds, const std::string& ours = "boat-a", const std::string& youAre = "WINNER") {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < rounds; ++i) list.push_back({{"actor", i % 2 ? "P" : "F"}, {"fired", true}});
    return nlohmann::json{{"winnerVehicleCode", youAre == "LOOSER" ? "pirate" : ours},
                          {"looserVehicleCode", youAre == "LOOSER" ? ours : "pirate"},
                          {"youAre", youAre},
                          {"log",
                           {{"rounds", list},
                            {"pirateAtEnd", {{"isSunken", false}}},
                            {"fishermanAtEnd", {{"isSunken", false}}}}}}
        .dump();
}

class DispatcherFixture : public StartupFixture {
protected:
    void SetUp() override {
        StartupFixture::SetUp();
        frontend::LaterScreens::instance().clear();
        window = std::make_unique<QWidget>();
        window->resize(1100, 650);
        window->show();
        widgets::common_widgets::DialogHost::setApplicationWindow(window.get());
    }

    void TearDown() override {
        widgets::common_widgets::DialogHost::setApplicationWindow(nullptr);
        window.reset();
        frontend::LaterScreens::instance().clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void dispatch(const nlohmann::ordered_json& snapshot) {
        auto decoded = models::backend::a_loop::aLoopContentFromJson(snapshot.dump());
        ASSERT_TRUE(decoded) << decoded.error().message();
        container->read(models::providers::game_data_provider::gameDataProvider)
            .changeGameData(std::make_shared<const models::backend::a_loop::ALoopContent>(std::move(*decoded)));
    }

    QList<widgets::common_widgets::OverlayDialog*> dialogs() const {
        return widgets::common_widgets::DialogHost::of(window.get()).dialogs();
    }

    static QString textOf(const QWidget* dialog, const char* label) {
        const auto* found = dialog->findChild<QLabel*>(label);
        return found ? found->text() : QString("<no %1>").arg(label);
    }

    // "name: header | body" of every open dialog, bottom first.
    std::vector<std::string> dialogTexts() const {
        std::vector<std::string> out;
        for (const auto* d : dialogs())
            out.push_back((d->objectName() + ": " + textOf(d, "header") + " | " + textOf(d, "body")).toStdString());
        return out;
    }

    // dialogTexts() of every dialog the player sees, closing all open ones
    // in turn: the open ones, then the pop-ups that waited for them.
    std::vector<std::string> dialogTextsInTurn() const {
        std::vector<std::string> out;
        for (int round = 0; round < 100; ++round) {
            QCoreApplication::processEvents();
            if (dialogs().isEmpty()) break;
            for (std::string& text : dialogTexts()) out.push_back(std::move(text));
            for (auto* d : dialogs()) d->close();
        }
        return out;
    }

    // The sounds played, in order (M99's paths).
    std::vector<std::string> sounds() const {
        std::vector<std::string> out;
        for (auto& c : callsOf("M99")) out.push_back(c.args.at(0).value_or(""));
        return out;
    }

    template <class T>
    T& read(const frontend::Provider<T>& provider) {
        return container->read(provider);
    }

    ManualScheduler scheduler;
    std::unique_ptr<QWidget> window;
};

}  // namespace tlk::test
