// What the start-up tests share: the fake backend serving the built assets,
// settings in a temporary folder, a fresh state store per test, waiting on
// conditions with a bound, the call log by export, and the log lines the
// code under test writes from any thread.
#pragma once

#include "global_state_container.h"
#include "support/fake_backend.h"
#include "support/paths.h"
#include "support/test_state.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tlk::test {

// Processes events until `done` holds or `ms` pass; answers `done`.
inline bool waitUntil(const std::function<bool()>& done, int ms = 10000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::yieldCurrentThread();
    }
    return true;
}

// The loop answer as the backend sends it: the envelope, indented four
// blanks, whose Content is the compact snapshot.
inline std::string loopEnvelope(const nlohmann::ordered_json& snapshot) {
    return nlohmann::ordered_json{{"errorId", 0}, {"errorDescription", ""}, {"Content", snapshot.dump()}}.dump(4);
}

inline std::string errorEnvelope(int id, const std::string& text) {
    return nlohmann::ordered_json{{"errorId", id}, {"errorDescription", text}, {"Content", ""}}.dump(4);
}

// The game's recorded snapshot with one chat line, "ahoy" from "mate".
inline nlohmann::ordered_json goldenSnapshot() {
    return nlohmann::ordered_json::parse(
        readSourceFile("backend/tests/game/golden/events_before_eleventh_tick.json"));
}

// Log lines written through Qt's logging while it lives, from any thread.
class LogCapture {
public:
    LogCapture() {
        current() = this;
        previous_ = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::size_t count(const std::string& part) const {
        std::size_t n = 0;
        for (const auto& line : lines())
            if (line.find(part) != std::string::npos) ++n;
        return n;
    }

private:
    static LogCapture*& current() {
        static LogCapture* capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType, const QMessageLogContext&, const QString& text) {
        if (LogCapture* c = current()) {
            std::lock_guard lock(c->mutex_);
            c->lines_.push_back(text.toStdString());
        }
    }

    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    QtMessageHandler previous_ = nullptr;
};

class StartupFixture : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(settingsDir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        fake.reset();
        fake.serveAssets();
    }

    std::vector<FakeCall> callsOf(const std::string& name) const { return fake.callsOf(name); }

    std::vector<std::string> callNames() const {
        std::vector<std::string> out;
        for (auto& c : fake.calls()) out.push_back(c.name);
        return out;
    }

    FakeBackend fake;
    QTemporaryDir settingsDir;
    std::shared_ptr<frontend::GlobalStateContainer> container = std::make_shared<frontend::GlobalStateContainer>();
};

}  // namespace tlk::test
