// Scenes of the main window.
#include "main_window.h"
#include "screenshots/scene.h"

namespace tlk::test {
namespace {
namespace scenes_main_window {

const SceneRegistration kEmptyMainWindow({"main_window_empty", true,
                                          [](SceneContext&) { return std::make_unique<frontend::MainWindow>(); }});

}  // namespace scenes_main_window
}  // namespace
}  // namespace tlk::test
