// The backend's version: the number the self-update compares and stores, and
// the text the window title shows.
#pragma once

#include <string>

namespace tlk::ver {

inline constexpr double kAppVersion = 1.13;

// True when version is strictly above the running version (compared as reals).
bool IsNewerVersion(double version);

// The version with exactly four decimals: 1.13 -> "1.1300".
std::string ToVersionString(double version);

// "TideLurker 1.1300 - Be patient and calm – for no one can catch fish in anger!"
std::string AppVersionText();

}  // namespace tlk::ver
