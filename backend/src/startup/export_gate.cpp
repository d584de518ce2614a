#include "startup/export_gate.h"

#include "startup/startup.h"

#include <openssl/crypto.h>

#include <condition_variable>
#include <mutex>

namespace tlk::startup {

namespace {

struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool closed = false;
    int running = 0;
};

Gate& gate() {
    static auto* g = new Gate;
    return *g;
}

thread_local int callsHere = 0;

void registerExitStop() {
    // OpenSSL tears its locks down at exit from a clean-up it registers on
    // first use: used first here, that clean-up runs after the stop, not
    // under a key derivation still under way.
    OPENSSL_init_crypto(0, nullptr);
    StopServicesAtExit();
}

}  // namespace

ExportCall::ExportCall() {
    static std::once_flag once;
    std::call_once(once, registerExitStop);
    auto& g = gate();
    std::lock_guard lock(g.mu);
    admitted_ = !g.closed;
    if (admitted_) {
        ++g.running;
        ++callsHere;
    }
}

ExportCall::~ExportCall() {
    if (!admitted_) return;
    auto& g = gate();
    {
        std::lock_guard lock(g.mu);
        --g.running;
        --callsHere;
    }
    g.cv.notify_all();
}

void CloseExportGate() {
    auto& g = gate();
    std::lock_guard lock(g.mu);
    g.closed = true;
}

int ExportCallsOnThisThread() { return callsHere; }

bool WaitForExportCalls(std::chrono::steady_clock::time_point deadline, int own) {
    auto& g = gate();
    std::unique_lock lock(g.mu);
    return g.cv.wait_until(lock, deadline, [&] { return g.running <= own; });
}

void ReopenExportGateForTesting() {
    auto& g = gate();
    std::lock_guard lock(g.mu);
    g.closed = false;
}

}  // namespace tlk::startup
