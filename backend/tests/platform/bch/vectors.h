// Reads the committed oracle vectors of this test folder.
#pragma once

#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

#include "platform/crypto/hash.h"

namespace tlk::test {

// Parsed on the first call and shared read-only by later ones. A missing or malformed file makes
// parse throw, and the static is then tried again on the next call.
inline const nlohmann::json& bchVectors() {
    static const nlohmann::json j = [] {
        std::ifstream in(sourceDir() / "backend/tests/platform/bch/vectors/bch.json");
        return nlohmann::json::parse(in);
    }();
    return j;
}

inline const nlohmann::json& schnorrVectors() {
    static const nlohmann::json j = [] {
        std::ifstream in(sourceDir() / "backend/tests/platform/bch/vectors/schnorr.json");
        return nlohmann::json::parse(in);
    }();
    return j;
}

// Throws instead of returning short data, so a mistyped vector fails the test that uses it.
inline std::vector<uint8_t> unhex(const std::string& h) {
    crypto::Bytes b;
    if (!crypto::fromHex(h, b)) throw std::runtime_error("bad hex in vectors: " + h);
    return b;
}

}  // namespace tlk::test
