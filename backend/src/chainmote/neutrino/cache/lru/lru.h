// A least-recently-used cache bounded by the byte size of its values (the sum
// of Value::size), not by entry count. Safe for concurrent use: put and get
// take the write side of the lock (get reorders), len the read side.
#pragma once

#include <algorithm>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "chainmote/neutrino/cache/cache.h"
#include "platform/bch/text_util.h"

namespace tlk::chainmote::neutrino::cache::lru {

// The front of ll_ is the entry used last and the back is the next to go. map_ holds an iterator
// into ll_ for each key, so the two must change together under the write lock.
template <class K>
class Cache {
public:
    explicit Cache(uint64_t capacity) : capacity_(capacity) {}

    // Whether anything was evicted to make room.
    Result<bool> put(const K& key, std::shared_ptr<const Value> value) {
        auto s = value->size();
        if (!s) return fail(bch::cat("couldn't determine size of cache value: ", s.error().message()));
        // Refused before the lock and before evicting, so a value that could never fit does not
        // empty the cache first.
        if (*s > capacity_)
            return fail(bch::cat("can't insert entry of size ", *s, " into cache with capacity ", capacity_));
        std::unique_lock lock(mtx_);
        auto it = map_.find(key);
        if (it != map_.end()) {
            auto old = it->second->value->size();
            if (!old) return fail(bch::cat("couldn't determine size of existing cache value ", old.error().message()));
            // The replaced value's size comes off before room is made, so old and new are not both
            // counted. Replacing alone does not make the result true; only evict does.
            size_ -= *old;
            ll_.erase(it->second);
            map_.erase(it);
        }
        auto evicted = evict(*s);
        if (!evicted) return evicted;
        ll_.push_front(Entry{key, std::move(value)});
        map_[key] = ll_.begin();
        size_ += *s;
        return *evicted;
    }

    Result<std::shared_ptr<const Value>> get(const K& key) {
        std::unique_lock lock(mtx_);
        auto it = map_.find(key);
        if (it == map_.end()) return fail(kErrElementNotFound);
        // Splicing relinks the node without copying it or invalidating iterators, so the entry in
        // map_ stays good.
        ll_.splice(ll_.begin(), ll_, it->second);
        return it->second->value;
    }

    // Whether key was there.
    bool erase(const K& key) {
        std::unique_lock lock(mtx_);
        auto it = map_.find(key);
        if (it == map_.end()) return false;
        auto s = it->second->value->size();
        size_ -= std::min(s ? *s : 0, size_);
        ll_.erase(it->second);
        map_.erase(it);
        return true;
    }

    size_t len() const {
        std::shared_lock lock(mtx_);
        return ll_.size();
    }

    uint64_t size() const {
        std::shared_lock lock(mtx_);
        return size_;
    }

private:
    // The key is kept beside the value so that evict, which starts from the back of the list, can
    // find the map entry to remove.
    struct Entry {
        K key;
        std::shared_ptr<const Value> value;
    };

    // Drops entries from the back until n bytes are free; the caller holds the write lock. With
    // capacity 100, size_ 90 and n 30, only 10 are free; dropping a last entry of 25 leaves size_
    // 65 and 35 free, so the loop ends and the result is true.
    Result<bool> evict(uint64_t n) {
        if (n > capacity_) return fail(bch::cat("can't evict ", n, " elements in size, since capacity is ", capacity_));
        bool evicted = false;
        while (capacity_ - size_ < n) {
            if (ll_.empty())
                return fail(bch::cat("all elements got evicted, yet still need to evict ", n - (capacity_ - size_),
                                     ", likelihood of error during size calculation"));
            auto& back = ll_.back();
            auto s = back.value->size();
            if (!s) return fail(bch::cat("couldn't determine size of existing cache value ", s.error().message()));
            // A size that grew since insertion must not underflow the total.
            size_ -= std::min(*s, size_);
            map_.erase(back.key);
            ll_.pop_back();
            evicted = true;
        }
        return evicted;
    }

    const uint64_t capacity_;
    uint64_t size_ = 0;
    std::list<Entry> ll_;
    std::map<K, typename std::list<Entry>::iterator> map_;
    mutable std::shared_mutex mtx_;
};

}  // namespace tlk::chainmote::neutrino::cache::lru
