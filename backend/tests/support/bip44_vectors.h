// The committed wallet-key vectors (backend/tests/chainmote/bip44/vectors):
// a recovery phrase, its master and account keys and the first addresses on
// both networks, plus a phrase outside the word list. Read once; any thread.
#pragma once

#include <nlohmann/json.hpp>

namespace tlk::test {

const nlohmann::json& bip44Vectors();

}  // namespace tlk::test
