/*
 * Parses the vectors on the first call; a missing or malformed file throws, and the next call
 * tries again.
 */
#include "support/bip44_vectors.h"

#include "support/temp_dir.h"

#include <fstream>

namespace tlk::test {

const nlohmann::json& bip44Vectors() {
    static const nlohmann::json j = [] {
        std::ifstream in(sourceDir() / "backend/tests/chainmote/bip44/vectors/bip44.json");
        return nlohmann::json::parse(in);
    }();
    return j;
}

}  // namespace tlk::test
