#include "api/backend_isolate.h"

#include "api/fetch_data_api.h"
#include "models/providers/chat_provider.h"
#include "models/providers/event_provider.h"

#include <QDateTime>
#include <QDebug>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>

namespace tlk::api {

namespace a_loop = models::backend::a_loop;
namespace chat = models::providers::chat_provider;
using models::providers::game_data_provider::Snapshot;

namespace {

// Distinct drop texts remembered for the log; beyond them only the count
// tells, so a backend that varies its text cannot grow the set.
constexpr std::size_t kReportedTexts = 64;
constexpr std::uint64_t kDropCountEvery = 100;

// The started worker of the process (GUI thread only).
QPointer<BackendIsolate>& running() {
    static QPointer<BackendIsolate> isolate;
    return isolate;
}

}  // namespace

PollWorker::PollWorker(Backend& backend, std::chrono::milliseconds interval,
                       std::shared_ptr<std::atomic<bool>> stopping)
    : backend_(backend), interval_(interval), stopping_(std::move(stopping)) {}

void PollWorker::begin() {
    auto* timer = new QTimer(this);
    timer->setInterval(interval_);
    // Never early: the first tick comes a whole interval after the start.
    timer->setTimerType(Qt::PreciseTimer);
    // A timer of this thread: a tick that overruns delays the next one, and
    // ticks never overlap.
    connect(timer, &QTimer::timeout, this, &PollWorker::tick);
    timer->start();
}

void PollWorker::tick() {
    if (*stopping_) return;
    auto snapshot = poll();
    if (*stopping_) return;
    if (!snapshot) {
        drop(snapshot.error().message());
        return;
    }
    emit this->snapshot(*snapshot);
}

Result<Snapshot> PollWorker::poll() {
    auto answer = backend_.game().aLoop();
    if (!answer) return fail(answer.error());
    auto envelope = a_loop::aLoopFromJson(answer->toStdString());
    if (!envelope) return fail(envelope.error().wrap("the loop answer does not decode"));
    // An error envelope carries no snapshot: its own text says why.
    auto content = a_loop::aLoopContentFromJson(envelope->content.value_or(std::string()));
    if (!content) {
        if (envelope->errorDescription && !envelope->errorDescription->empty())
            return fail(*envelope->errorDescription);
        return fail(content.error().wrap("the snapshot does not decode"));
    }
    return std::make_shared<const a_loop::ALoopContent>(std::move(*content));
}

void PollWorker::drop(const std::string& why) {
    ++drops_;
    if (!reported_.contains(why) && reported_.size() < kReportedTexts) {
        reported_.insert(why);
        qWarning().noquote() << "TideLurker: a poll was dropped:" << QString::fromStdString(why);
    }
    if (drops_ % kDropCountEvery == 0) qWarning().noquote() << "TideLurker:" << drops_ << "polls dropped so far";
}

BackendIsolate::BackendIsolate(frontend::GlobalStateContainer& container, Backend& backend,
                               std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent),
      container_(container),
      backend_(backend),
      interval_(interval),
      stopping_(std::make_shared<std::atomic<bool>>(false)) {
    qRegisterMetaType<Snapshot>();
}

BackendIsolate::~BackendIsolate() { stop(); }

bool BackendIsolate::start() {
    if (started_) return false;
    started_ = true;
    thread_ = std::make_unique<QThread>();
    thread_->setObjectName("poll");
    auto* worker = new PollWorker(backend_, interval_, stopping_);
    worker->moveToThread(thread_.get());
    connect(thread_.get(), &QThread::started, worker, &PollWorker::begin);
    // Deleted on its own thread, once its loop has ended.
    connect(thread_.get(), &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &PollWorker::snapshot, this, &BackendIsolate::onSnapshot, Qt::QueuedConnection);
    thread_->start();
    running() = this;
    return true;
}

bool BackendIsolate::stop(std::chrono::milliseconds bound) {
    if (!thread_) return true;
    *stopping_ = true;
    thread_->quit();
    if (!thread_->wait(QDeadlineTimer(bound))) {
        // A tick is stuck in the backend. Destroying a running QThread would
        // abort the process, so the thread is left to end on its own; it
        // delivers nothing once the stop flag is up.
        qWarning().noquote() << "TideLurker: the poll did not stop within" << bound.count() << "ms";
        QThread* stuck = thread_.release();
        connect(stuck, &QThread::finished, stuck, &QObject::deleteLater);
        return false;
    }
    thread_.reset();
    return true;
}

void BackendIsolate::stopRunning(std::chrono::milliseconds bound) {
    if (BackendIsolate* isolate = running()) isolate->stop(bound);
}

void BackendIsolate::onSnapshot(const Snapshot& snapshot) {
    if (*stopping_ || !snapshot) return;
    auto& counters = container_.read(models::providers::event_provider::eventCountProvider);
    auto& messages = container_.read(chat::chatMessageProvider);
    if (snapshot->chat) {
        for (const a_loop::Chat& line : *snapshot->chat) {
            counters.setChatCount();
            messages.addMessage({QString::fromStdString(line.user.value_or(std::string())),
                                 QString::fromStdString(line.msg.value_or(std::string())), false,
                                 QDateTime::fromSecsSinceEpoch(line.time.value_or(0))});
        }
    }
    container_.read(models::providers::game_data_provider::gameDataProvider).changeGameData(snapshot);
    if (firstSnapshot_) {
        // Cleared first: the load runs on this thread and must start once,
        // whatever arrives while it runs.
        firstSnapshot_ = false;
        FetchDataApi(container_, backend_).loadAll();
    }
}

}  // namespace tlk::api
