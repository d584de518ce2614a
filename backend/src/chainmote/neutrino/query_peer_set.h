// The all-peer query over a set of peers of the caller's choosing: a peer
// that cannot know the answer (one that never heard of the block asked
// about) would only be waited for until its time-out.
#pragma once

#include <memory>
#include <vector>

#include "chainmote/neutrino/query.h"

namespace tlk::chainmote::neutrino {

class ChainHub;

// As ChainHub::queryAllPeers, over peers instead of every connected peer.
void queryPeerSet(ChainHub& s, const std::vector<std::shared_ptr<ServerPeer>>& peers, const bch::Message& queryMsg,
                  const AllPeersCheck& check, const std::vector<QueryOption>& options = {});

}  // namespace tlk::chainmote::neutrino
