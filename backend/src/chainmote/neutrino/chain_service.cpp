#include "chainmote/neutrino/chain_service.h"

namespace tlk::chainmote::neutrino {

Result<std::unique_ptr<ChainService>> NewChainService(const ChainServiceConfig& /*config*/) {
    return fail("light client is not available in this build");
}

}  // namespace tlk::chainmote::neutrino
