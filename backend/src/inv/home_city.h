// Choosing a home city: the city becomes the one default location and the
// lake's items move into it, all or nothing (a city without room for them
// keeps the old home, and the lake keeps its items).
//
// Any thread; one transaction of its own.
#pragma once

#include <string>

#include "base/result.h"

namespace tlk::inv {

Status MigrateSatLakeToHomeCity(const std::string& city);

}  // namespace tlk::inv
