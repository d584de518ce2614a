// The committed vectors made by js-libp2p's packages
// (tools/oracles/netstack_vectors.mjs).
#pragma once

#include "platform/crypto/hash.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>
#include <string>

namespace tlk::test {

// Loads the recorded test vectors on first use, keeps them until the program ends, and turns their
// hex into bytes.
inline const nlohmann::json& netstackVectors() {
    static const nlohmann::json j = [] {
        std::ifstream in(sourceDir() / "backend/tests/platform/netstack/vectors/netstack.json");
        return nlohmann::json::parse(in);
    }();
    return j;
}

// Throws on bad hex, so a damaged vector fails its test instead of passing as a short value.
inline crypto::Bytes unhex(const std::string& h) {
    crypto::Bytes b;
    if (!crypto::fromHex(h, b)) throw std::runtime_error("bad hex in vectors: " + h);
    return b;
}

}  // namespace tlk::test
