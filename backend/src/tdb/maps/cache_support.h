// What every table cache of this package shares: a dirty flag that the
// table-change listeners set, registration on first use, and a content
// snapshot that a reload builds aside and then swaps in whole, so a reader
// sees either the old content or the new one, never a half-built map.
//
// Any thread may read; loads of one cache are serialised by its load lock.
#pragma once

#include "tdb/listeners.h"

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tlk::tdb::maps {

// The listener half of a cache: a change of a watched table marks it dirty.
class DirtyFlag : public DbEventListener {
public:
    void OnDbModelChanged(const std::string& table) override {
        if (note_) note_(table);
        dirty_.store(true);
    }
    // A line to log when told of a change (set once, before registration).
    void setNote(std::function<void(const std::string&)> note) { note_ = std::move(note); }
    bool isDirty() const { return dirty_.load(); }
    void set() { dirty_.store(true); }
    // Cleared before a reload reads the table, so that a change during the
    // read marks the cache dirty again instead of being lost.
    void clear() { dirty_.store(false); }

private:
    std::atomic<bool> dirty_{true};
    std::function<void(const std::string&)> note_;
};

// Immutable content published as a whole.
template <class T>
class Snapshot {
public:
    Snapshot() : current_(std::make_shared<const T>()) {}
    std::shared_ptr<const T> get() const {
        std::lock_guard lock(mu_);
        return current_;
    }
    void set(std::shared_ptr<const T> next) {
        std::lock_guard lock(mu_);
        current_ = std::move(next);
        loaded_.store(true);
    }
    // Until the first successful load a reader waits for the loader instead
    // of answering from the empty start content.
    bool loaded() const { return loaded_.load(); }
    void reset() {
        std::lock_guard lock(mu_);
        current_ = std::make_shared<const T>();
        loaded_.store(false);
    }
    // The task reloading the content; none between reloads.
    std::thread::id loader() const { return loader_.load(); }
    void setLoader(std::thread::id id) { loader_.store(id); }

private:
    mutable std::mutex mu_;
    std::shared_ptr<const T> current_;
    std::atomic<bool> loaded_{false};
    std::atomic<std::thread::id> loader_{};
};

// Registration of a cache's flag for its tables, once per process.
class TableWatch {
public:
    explicit TableWatch(std::initializer_list<const char*> tables) : tables_(tables.begin(), tables.end()) {}

    // Registers on the first call (when the cache has tables to watch).
    void ensureRegistered() {
        if (registered_.load()) return;
        std::lock_guard lock(mu_);
        if (registered_.load()) return;
        for (const auto& t : tables_) RegisterListener(t, flag_);
        registered_.store(true);
    }
    DirtyFlag& flag() { return *flag_; }

    // Tests that start a new database (whose listener registry is empty)
    // make the cache register and load again.
    void resetForTesting() {
        std::lock_guard lock(mu_);
        registered_.store(false);
        flag_->set();
    }

private:
    std::vector<std::string> tables_;
    std::shared_ptr<DirtyFlag> flag_ = std::make_shared<DirtyFlag>();
    std::mutex mu_;
    std::atomic<bool> registered_{false};
};

// The load of a listening cache: registered on first use, read when dirty
// (the flag cleared first, so a change during the read is kept), built aside
// and swapped in. `build` fills a fresh content under `mu` and answers false
// (having logged why) when it cannot; the old content and the flag stay.
// While another task reloads, the flag is already clear but the content not
// yet swapped: a reader waits for that reload instead of answering from
// before the change it is reading. A build that reads its own cache gets the
// content it replaces.
template <class Content, class Build>
std::shared_ptr<const Content> reload(TableWatch& watch, std::mutex& mu, Snapshot<Content>& snap, Build build) {
    watch.ensureRegistered();
    // The flag first: a reloader names itself before it clears the flag.
    if (!watch.flag().isDirty() && snap.loaded() && snap.loader() == std::thread::id()) return snap.get();
    if (snap.loader() == std::this_thread::get_id()) return snap.get();
    std::lock_guard lock(mu);
    if (!watch.flag().isDirty() && snap.loaded()) return snap.get();
    snap.setLoader(std::this_thread::get_id());
    watch.flag().clear();
    auto next = std::make_shared<Content>();
    const bool built = build(*next);
    if (built) snap.set(std::move(next));
    else watch.flag().set();
    // Named until the new content is in.
    snap.setLoader(std::thread::id());
    return snap.get();
}

}  // namespace tlk::tdb::maps
