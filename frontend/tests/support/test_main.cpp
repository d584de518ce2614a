// The main of every frontend test program: one QApplication for the whole
// run (offscreen, as CTest sets it), the game's fonts, then GoogleTest.
#include "app_fonts.h"
#include "widgets/common_widgets/game_tooltip.h"
#include "support/paths.h"
#include "support/spawned_program.h"

#include <gtest/gtest.h>
#include <QApplication>

#include <cstdlib>

int main(int argc, char** argv) {
    // Before anything starts a thread (see spawned_program.h).
    tlk::test::runIfLauncher(argc, argv);
    // Outside CTest too, the facade loads the fake, never a real library.
    setenv("TLK_BACKEND_LIB", tlk::test::fakeLibraryPath().c_str(), 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    tlk::frontend::registerAppFonts();
    tlk::widgets::common_widgets::installGameTooltips();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
