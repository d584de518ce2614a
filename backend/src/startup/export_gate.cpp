#include "startup/export_gate.h"

#include "startup/startup.h"

#include <openssl/crypto.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tlk::startup {

namespace {

// The gate in one word, so that a call pays one atomic step on its way in and
// one on its way out: bit 0 is set once the gate has closed, bit 1 once some
// call was admitted, and the bits above count the calls under way (a refused
// call too, for the moment it takes to leave again).
constexpr uint64_t kClosed = 1;
constexpr uint64_t kUsed = 2;
constexpr uint64_t kOneCall = 4;

uint64_t callsIn(uint64_t state) { return state / kOneCall; }

struct Gate {
    std::atomic<uint64_t> state{0};
    // Taken only once the gate has closed: by whoever waits for the calls
    // to end, and by each call that ends then.
    std::mutex mu;
    std::condition_variable cv;
};

Gate& gate() {
    static auto* g = new Gate;
    return *g;
}

thread_local int callsHere = 0;

// One call leaves: wakes the stop's wait, if the gate has closed.
void leave(Gate& g) {
    if (!(g.state.fetch_sub(kOneCall, std::memory_order_acq_rel) & kClosed)) return;
    // Under the mutex, the waiter is either before its test of the count or
    // inside its wait: the wake-up is not lost.
    { std::lock_guard lock(g.mu); }
    g.cv.notify_all();
}

// Registered when the library loads, before any call can start. A library
// it loads (the HTTP client) sets OpenSSL up in its own static initialiser,
// and OpenSSL registers its exit clean-up then; the exit runs what was
// registered last first, so this stop runs before that clean-up, whichever
// call comes first or however late. OpenSSL is set up here too, for a
// process where nothing did so before.
[[maybe_unused]] const bool exitStopRegistered = [] {
    OPENSSL_init_crypto(0, nullptr);
    StopServicesAtExit();
    return true;
}();

}  // namespace

ExportCall::ExportCall() {
    auto& g = gate();
    const uint64_t before = g.state.fetch_add(kOneCall, std::memory_order_acq_rel);
    admitted_ = !(before & kClosed);
    if (!admitted_) {
        leave(g);
        return;
    }
    if (!(before & kUsed)) {
        // Registered once more at the first call, after every static the
        // library made as it loaded: the exit runs this one before their
        // destructors, so no service still running meets a destroyed one.
        static std::once_flag once;
        std::call_once(once, StopServicesAtExit);
        g.state.fetch_or(kUsed, std::memory_order_relaxed);
    }
    ++callsHere;
}

ExportCall::~ExportCall() {
    if (!admitted_) return;
    --callsHere;
    leave(gate());
}

bool CloseExportGate() {
    const uint64_t before = gate().state.fetch_or(kClosed, std::memory_order_acq_rel);
    // A call counted at an open gate was admitted, whether or not it has
    // marked the gate yet; at a closed one it may be a refused call leaving.
    return (before & kUsed) || (!(before & kClosed) && callsIn(before) > 0);
}

int ExportCallsOnThisThread() { return callsHere; }

bool WaitForExportCalls(std::chrono::steady_clock::time_point deadline, int own) {
    auto& g = gate();
    std::unique_lock lock(g.mu);
    return g.cv.wait_until(lock, deadline, [&] {
        return callsIn(g.state.load(std::memory_order_acquire)) <= static_cast<uint64_t>(own < 0 ? 0 : own);
    });
}

void ReopenExportGateForTesting() { gate().state.fetch_and(~kClosed, std::memory_order_acq_rel); }

}  // namespace tlk::startup
