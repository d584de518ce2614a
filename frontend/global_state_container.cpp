#include "global_state_container.h"

namespace tlk::frontend {

GlobalStateContainer& globalStateContainer() {
    // Leaked on purpose: widgets torn down at exit may still read it.
    static auto* container = new GlobalStateContainer;
    return *container;
}

}  // namespace tlk::frontend
