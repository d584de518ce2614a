#include "entry/app_entry.h"

#include "app_fonts.h"
#include "main_window.h"

extern "C" __attribute__((visibility("default"))) void tlk_app_main(int argc, char** argv) {
    // The arguments are for the start-up flow, which reads none yet.
    (void)argc;
    (void)argv;
    tlk::frontend::registerAppFonts();
    auto* window = new tlk::frontend::MainWindow();
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
}
