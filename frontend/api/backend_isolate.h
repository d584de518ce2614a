// BackendIsolate: the polling worker and its GUI-side handler. Once the
// backend has started, a worker on its own thread calls the loop export M15
// every 3 seconds, decodes the snapshot and posts it to the GUI thread, which
// applies it: chat lines to the chat, the snapshot to the game data, and on
// the first snapshot only, the start-up load of every view.
//
// M15 is the only drain of the backend's event queues, so the poll never
// pauses while the game runs: not for dialogs, not while the window is
// minimised, and its thread never waits on the GUI thread. Ticks never
// overlap; a slow one delays the next. A tick that brings no snapshot (an
// error envelope, an answer that does not decode, a missing library) is
// dropped: the player sees nothing, and the log gets one line per distinct
// error text and a count every 100 drops.
//
// Every exit of the game stops the worker first (`stop`, or `stopRunning`
// for whoever ends the process), so no tick runs into a backend or a store
// being torn down.
//
// Threads: made, started and stopped on the GUI thread.
#pragma once

#include "api/backend.h"
#include "global_state_container.h"
#include "models/providers/game_data_provider.h"

#include <QObject>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <memory>
#include <string>
#include <unordered_set>

namespace tlk::api {

// The worker half: lives on the poll thread, ticks there and posts each
// snapshot with `snapshot`. Made and driven by BackendIsolate only.
class PollWorker : public QObject {
    Q_OBJECT

public:
    PollWorker(Backend& backend, std::chrono::milliseconds interval, std::shared_ptr<std::atomic<bool>> stopping);

    // Starts the periodic timer; runs on the poll thread.
    void begin();

signals:
    void snapshot(const tlk::models::providers::game_data_provider::Snapshot& snapshot);

private:
    void tick();
    Result<models::providers::game_data_provider::Snapshot> poll();
    void drop(const std::string& why);

    Backend& backend_;
    std::chrono::milliseconds interval_;
    std::shared_ptr<std::atomic<bool>> stopping_;
    std::unordered_set<std::string> reported_;
    std::uint64_t drops_ = 0;
};

class BackendIsolate : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kInterval{3000};
    // How long an exit waits for a running tick to end.
    static constexpr std::chrono::milliseconds kStopBound{5000};

    explicit BackendIsolate(frontend::GlobalStateContainer& container, Backend& backend = Backend::instance(),
                            std::chrono::milliseconds interval = kInterval, QObject* parent = nullptr);
    ~BackendIsolate() override;

    std::chrono::milliseconds interval() const { return interval_; }

    // Starts the worker; its first tick comes one interval later. Once only:
    // false when it was started before.
    bool start();
    // Quits the worker's loop and waits at most `bound` for a running tick
    // to end. Answers whether the thread has ended; one that has not is left
    // to end on its own and delivers nothing more.
    bool stop(std::chrono::milliseconds bound = kStopBound);
    bool isRunning() const { return thread_ && thread_->isRunning(); }

    // Stops the process's running worker, if any.
    static void stopRunning(std::chrono::milliseconds bound = kStopBound);

private:
    void onSnapshot(const models::providers::game_data_provider::Snapshot& snapshot);

    frontend::GlobalStateContainer& container_;
    Backend& backend_;
    std::chrono::milliseconds interval_;
    std::unique_ptr<QThread> thread_;
    std::shared_ptr<std::atomic<bool>> stopping_;
    bool started_ = false;
    bool firstSnapshot_ = true;
};

}  // namespace tlk::api
