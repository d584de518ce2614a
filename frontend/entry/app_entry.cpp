#include "entry/app_entry.h"

#include "main.h"

extern "C" __attribute__((visibility("default"))) void tlk_app_main(int argc, char** argv) {
    // The start-up flow reads no arguments.
    (void)argc;
    (void)argv;
    tlk::frontend::appMain();
}
