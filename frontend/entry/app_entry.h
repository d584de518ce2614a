// The one export of App.so, tlk_app_main(argc, argv), called by the host once
// its QApplication exists and before it runs the event loop. It builds the
// game's interface; the host then runs the loop until the last window closes.
#pragma once

using TlkAppMain = void (*)(int argc, char** argv);
inline constexpr char kTlkAppMainName[] = "tlk_app_main";
