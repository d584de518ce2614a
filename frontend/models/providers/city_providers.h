// The locations whose inventory and market views are shown: a location code,
// or none for the home location. The inventory and market screens set them;
// the unread counters read them to reload the view the player looks at.
//
// Threads: the GUI thread only.
#pragma once

#include "global_state_container.h"
#include "observable.h"

#include <QString>

#include <memory>
#include <optional>

namespace tlk::models::providers::city_providers {

using Location = std::optional<QString>;

inline std::unique_ptr<frontend::Observable<Location>> makeNoLocation(frontend::GlobalStateContainer&) {
    return std::make_unique<frontend::Observable<Location>>();
}

// The location of the inventory list.
inline const frontend::Provider<frontend::Observable<Location>> cityProvider{"cityProvider", &makeNoLocation};
// The location of the market list.
inline const frontend::Provider<frontend::Observable<Location>> cityProviderMarket{"cityProviderMarket",
                                                                                   &makeNoLocation};

}  // namespace tlk::models::providers::city_providers
