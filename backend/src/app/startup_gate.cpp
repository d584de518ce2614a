/*
 * One atomic flag for the whole process; a thread that reads true also sees everything written
 * before it was set.
 */
#include "app/startup_gate.h"

#include <atomic>

namespace tlk::app {

namespace {
std::atomic<bool> started{false};
}  // namespace

bool startupCompleted() { return started.load(std::memory_order_acquire); }

void setStartupCompleted(bool done) { started.store(done, std::memory_order_release); }

}  // namespace tlk::app
