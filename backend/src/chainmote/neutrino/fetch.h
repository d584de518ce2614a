// One network fetch of compact filters: the range of blocks asked for in one
// getcfilters request, the stored filter headers every arriving filter must
// chain to, and the hand-over of the filter the caller is waiting for. The
// fetch task alone reads and changes a query; the hand-over may be used from
// any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "chainmote/neutrino/filterdb/filter_store.h"
#include "chainmote/neutrino/query.h"
#include "platform/bch/gcs.h"

namespace tlk::chainmote::neutrino {

// Requested once either of two signals is.
class EitherStop {
public:
    EitherStop(std::stop_token a, std::stop_token b)
        : onA_(std::move(a), Request{&source_}), onB_(std::move(b), Request{&source_}) {}
    std::stop_token token() const { return source_.get_token(); }

private:
    struct Request {
        std::stop_source* source;
        void operator()() const { source->request_stop(); }
    };
    std::stop_source source_;
    std::stop_callback<Request> onA_, onB_;
};

// One network filter fetch at a time. The fetch task releases it when its
// peer query ends, which may be after the asker has gone, so it belongs to
// no thread. A waiter is also woken whenever a running fetch stores a
// filter: the one it wants may have come with another's batch.
class FetchGate {
public:
    enum class Woken { Acquired, FilterStored, Stopped };
    // Waits for the gate, for a filter stored after seen (the stored count
    // as the waiter last read it) or for stop.
    Woken acquire(std::stop_token stop, uint64_t& seen);
    void release();
    void filterStored();
    uint64_t storedCount();

private:
    std::mutex mu_;
    std::condition_variable_any cv_;
    bool busy_ = false;
    uint64_t stored_ = 0;
};

// What ends a pause for a missing filter early: a filter stored, a filter
// peer connecting, filter headers rolled back, a peer that was behind
// catching up. Any thread.
class FilterEvents {
public:
    struct Seen {
        uint64_t stored = 0, peers = 0, rollbacks = 0, caughtUp = 0;
        bool operator==(const Seen&) const = default;
    };
    Seen seen();
    void filterStored();
    void filterPeerConnected();
    void rolledBack();
    // A peer that had let a turn pass while behind announced the block.
    void peerCaughtUp();
    // Waits until the counts differ from since, or stop; the counts then.
    Seen wait(const Seen& since, std::stop_token stop);

private:
    std::mutex mu_;
    std::condition_variable_any cv_;
    Seen now_;
};

// Holds one filter; the receiver gives up once it is closed empty.
class FilterHandOver {
public:
    // Keeps the first filter sent; later ones and those after close are dropped.
    void send(bch::GcsFilter filter);
    void close();
    // The filter; none when closed without one or when stop is requested first.
    std::optional<bch::GcsFilter> receive(std::stop_token stop);

private:
    std::mutex mu_;
    std::condition_variable_any cv_;
    std::optional<bch::GcsFilter> filter_;
    bool closed_ = false;
};

struct cfiltersQuery {
    filterdb::FilterType filterType = filterdb::FilterType::Regular;
    int64_t startHeight = 0;
    int64_t stopHeight = 0;
    bch::BlockHash stopHash{};
    // Filter headers of startHeight - 1 to stopHeight: position 0 anchors the
    // first block's check.
    std::vector<bch::BlockHash> filterHeaders;
    // Blocks of the range whose filters are still expected, by position.
    std::map<bch::BlockHash, size_t> headerIndex;
    bch::BlockHash targetHash{};
    std::shared_ptr<FilterHandOver> filterChan;
    std::vector<QueryOption> options;
    // The hub's roll-back count when the headers were copied.
    uint64_t rollbacks = 0;
    // Filters that contradict the stored header while it is not provably the
    // sender's own: the block settles them once the query is over.
    struct Suspect {
        std::shared_ptr<ServerPeer> sp;
        uint32_t height = 0;
        bch::BlockHash blockHash{};
        bch::GcsFilter filter;
    };
    std::vector<Suspect> suspects;

    // The first block asked for: above startHeight when the blocks below it
    // were let pass by every peer, so only the later ones are asked for.
    int64_t askFrom = 0;
    int64_t requestStart() const { return askFrom > 0 ? askFrom : startHeight; }

    bch::MsgGetCFilters queryMsg() const {
        return bch::MsgGetCFilters{static_cast<uint8_t>(filterType), static_cast<uint32_t>(requestStart()), stopHash};
    }
};

}  // namespace tlk::chainmote::neutrino
