/*
 * Translates the caller's config into a ChainHubConfig and hands back the resulting hub as a
 * ChainService, passing any construction error on.
 */
#include "chainmote/neutrino/chain_service.h"

#include "chainmote/neutrino/chain_hub.h"

namespace tlk::chainmote::neutrino {

Result<std::unique_ptr<ChainService>> NewChainService(const ChainServiceConfig& config) {
    if (!config.ChainParams) return fail("chain service needs chain parameters");
    ChainHubConfig c;
    c.DataDir = config.DataDir;
    // The wallet owns the database and outlives the service.
    c.Database = std::shared_ptr<kvdb::Db>(config.Database, [](kvdb::Db*) {});
    // A shared_ptr made from null with a deleter still has a use count of 1; the reset leaves it
    // truly empty.
    if (!config.Database) c.Database.reset();
    c.ChainParams = *config.ChainParams;
    c.ConnectPeers = config.ConnectPeers;
    auto hub = ChainHub::NewChainService(std::move(c));
    if (!hub) return std::unexpected(hub.error());
    return std::unique_ptr<ChainService>(std::move(*hub));
}

}  // namespace tlk::chainmote::neutrino
