/*
 * Passes table-change reports from writers to the listeners registered for the table. A report
 * enters through executeListeners, which handles it on the calling thread, or through reportLater,
 * which queues it for a worker thread unless its transaction is open. Either way an open
 * transaction holds the report back until transactionEnded, so transactionBegan must run before
 * the first report of a transaction. One process-wide Hub keeps the state under three mutexes that
 * are never held together, nor while a listener runs.
 */
#include "tdb/listeners.h"

#include "log/log.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tlk::tdb {

namespace {

struct Report {
    std::string table;
    std::string op;
    uint64_t tx;
};

class Hub {
public:
    void add(const std::string& table, std::shared_ptr<DbEventListener> l) {
        std::lock_guard lock(regMu_);
        // Copy on write: a new registry replaces the old one, which is never edited. A delivery
        // under way goes on iterating the registry it fetched, and a listener added meanwhile is
        // first told of a later change.
        auto next = std::make_shared<Registry>(registry_ ? *registry_ : Registry{});
        (*next)[table].push_back(std::move(l));
        registry_ = std::move(next);
    }

    std::size_t count(const std::string& table) {
        std::lock_guard lock(regMu_);
        if (!registry_) return 0;
        auto it = registry_->find(table);
        return it == registry_->end() ? 0 : it->second.size();
    }

    void deliver(const std::string& table) {
        std::shared_ptr<const Registry> reg;
        {
            std::lock_guard lock(regMu_);
            reg = registry_;
        }
        if (!reg) return;
        auto it = reg->find(table);
        if (it == reg->end()) return;
        for (const auto& l : it->second) l->OnDbModelChanged(table);
    }

    void report(const std::string& table, const std::string& op, uint64_t tx) {
        {
            std::lock_guard lock(mu_);
            // The transaction test comes before the enabled test, so changes inside a transaction
            // are held under their own id even while listeners are disabled, and ended() delivers
            // them regardless. If transaction 5 reports INSERT and then UPDATE on one table, the
            // map keeps one entry and the table is delivered once.
            if (tx != 0 && openTx_.contains(tx)) {
                deferred_[tx].emplace(table, op);  // keeps the first operation
                return;
            }
            if (!enabled_) {
                disabledDeferred_.emplace(table, op);
                return;
            }
            // A report whose transaction already ended is delivered now: the
            // end delivered only what had been held back before it.
        }
        deliver(table);
    }

    void began(uint64_t tx) {
        std::lock_guard lock(mu_);
        openTx_.insert(tx);
    }

    void ended(uint64_t tx) {
        std::map<std::string, std::string> due;
        {
            std::lock_guard lock(mu_);
            // Closing the transaction and taking its reports happen under one lock. A concurrent
            // report is therefore either part of due or finds the transaction closed; none can be
            // left in deferred_ under an id that has ended.
            openTx_.erase(tx);
            auto it = deferred_.find(tx);
            if (it != deferred_.end()) {
                due = std::move(it->second);
                deferred_.erase(it);
            }
            // A table already in due is skipped here, so one held back in both maps is still
            // delivered once.
            for (auto& [t, op] : disabledDeferred_) due.emplace(t, op);
            disabledDeferred_.clear();
        }
        for (const auto& [table, op] : due) deliver(table);
    }

    void setEnabled(bool on) {
        std::lock_guard lock(mu_);
        enabled_ = on;
    }
    bool enabled() {
        std::lock_guard lock(mu_);
        return enabled_;
    }

    void later(Report r) {
        {
            // A change of an open transaction is only noted, here on the
            // writer's own task: its end, which that task reaches next,
            // delivers it before the commit returns. Left to the delivery
            // task it could come after the end, and the caches would answer
            // from before the change to whoever reads right after the commit.
            std::lock_guard lock(mu_);
            if (r.tx != 0 && openTx_.contains(r.tx)) {
                deferred_[r.tx].emplace(r.table, r.op);  // keeps the first operation
                return;
            }
        }
        {
            std::lock_guard lock(qMu_);
            queue_.push_back(std::move(r));
            // Started on first need and under qMu_, so two threads reporting at once cannot start
            // two workers.
            if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
        }
        qCv_.notify_one();
    }

    bool idle() {
        {
            // The queue is checked before the held-back maps because a report moves from the first
            // to the second. In the opposite order a report could move between the two checks and
            // be missed by both.
            std::lock_guard lock(qMu_);
            if (!queue_.empty() || busy_) return false;
        }
        std::lock_guard lock(mu_);
        return deferred_.empty() && disabledDeferred_.empty();
    }

    bool drained() {
        std::lock_guard lock(qMu_);
        return queue_.empty() && !busy_;
    }

    void reset() {
        {
            std::lock_guard lock(regMu_);
            registry_.reset();
        }
        std::lock_guard lock(mu_);
        deferred_.clear();
        disabledDeferred_.clear();
        openTx_.clear();
        enabled_ = true;
    }

private:
    using Registry = std::map<std::string, std::vector<std::shared_ptr<DbEventListener>>>;

    void run() {
        for (;;) {
            Report r;
            {
                std::unique_lock lock(qMu_);
                qCv_.wait(lock, [&] { return !queue_.empty(); });
                r = std::move(queue_.front());
                queue_.pop_front();
                // Set under the same lock as the pop, so drained() cannot see an empty queue while
                // the report just taken is still being handled.
                busy_ = true;
            }
            report(r.table, r.op, r.tx);
            std::lock_guard lock(qMu_);
            busy_ = false;
        }
    }

    std::mutex regMu_;
    std::shared_ptr<const Registry> registry_;

    std::mutex mu_;
    bool enabled_ = true;
    std::set<uint64_t> openTx_;
    std::map<uint64_t, std::map<std::string, std::string>> deferred_;
    std::map<std::string, std::string> disabledDeferred_;

    std::mutex qMu_;
    std::condition_variable qCv_;
    std::deque<Report> queue_;
    bool busy_ = false;
    // Runs for the life of the process; the hub is never destroyed.
    std::thread worker_;
};

Hub& hub() {
    // Allocated and never deleted, because destroying a std::thread that is still joinable
    // terminates the process.
    static Hub* h = new Hub;
    return *h;
}

}  // namespace

void RegisterListener(const std::string& table, std::shared_ptr<DbEventListener> listener) {
    hub().add(table, std::move(listener));
}

void DisableListeners() { hub().setEnabled(false); }
void EnableListeners() { hub().setEnabled(true); }
bool ListenersAreEnabled() { return hub().enabled(); }

namespace detail {

void executeListeners(const std::string& table, const std::string& op, uint64_t tx) { hub().report(table, op, tx); }
void reportLater(const std::string& table, const std::string& op, uint64_t tx) { hub().later({table, op, tx}); }
void transactionBegan(uint64_t tx) { hub().began(tx); }
void transactionEnded(uint64_t tx) { hub().ended(tx); }
bool idle() { return hub().idle(); }
bool drained() { return hub().drained(); }
void resetForTesting() { hub().reset(); }
std::size_t listenerCount(const std::string& table) { return hub().count(table); }

}  // namespace detail

}  // namespace tlk::tdb
