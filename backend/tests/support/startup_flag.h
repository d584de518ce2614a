// The export layer's start-up flag set for the life of the object, as a
// successful start-up sets it, and cleared again at its end, so that tests
// can call the exports that need the started game.
#pragma once

#include "app/startup_gate.h"

namespace tlk::test {

class ScopedStartupCompleted {
public:
    ScopedStartupCompleted() { app::setStartupCompleted(true); }
    ~ScopedStartupCompleted() { app::setStartupCompleted(false); }
    ScopedStartupCompleted(const ScopedStartupCompleted&) = delete;
    ScopedStartupCompleted& operator=(const ScopedStartupCompleted&) = delete;
};

}  // namespace tlk::test
