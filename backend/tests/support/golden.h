// Golden files of the tests: the committed text a test's output must equal.
// With TLK_UPDATE_GOLDEN=1 in the environment the produced text is written
// over the file first, so that a deliberate change is one run away.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace tlk::test {

// The golden file at `relative` (from the source tree's root).
inline std::string golden(const std::string& relative, const std::string& produced) {
    auto path = sourceDir() / relative;
    if (std::getenv("TLK_UPDATE_GOLDEN")) std::ofstream(path) << produced;
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace tlk::test
