// The committed peer message vectors (tools/oracles/p2p_vectors.mjs).
#pragma once

#include "platform/netstack/vectors.h"

namespace tlk::test {

inline const nlohmann::json& p2pVectors() {
    static const nlohmann::json j = [] {
        std::ifstream in(sourceDir() / "backend/tests/p2p/vectors/p2p.json");
        return nlohmann::json::parse(in);
    }();
    return j;
}

}  // namespace tlk::test
