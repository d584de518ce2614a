// Whether the start-up export has brought the game up. Exports that need the
// started game (the database open and keyed, a current player, the services
// running) check it first and, while it is clear, touch nothing and answer
// their own error form with kStartupNotCompleted. Safe from any thread.
#pragma once

#include <string_view>

namespace tlk::app {

inline constexpr std::string_view kStartupNotCompleted = "start-up has not completed";

// True once the start-up export has succeeded.
bool startupCompleted();

// Set by the start-up export after a successful start-up; tests set and
// clear it directly.
void setStartupCompleted(bool done);

}  // namespace tlk::app
