/*
 * Keeps the newest headers by advancing a tail index round a fixed array and pushing the head
 * ahead of it. Walks go backwards through the node links, and a reset replays stored headers
 * through the same push.
 */
#include "chainmote/neutrino/headerlist/bounded_memory_chain.h"

#include <algorithm>

namespace tlk::chainmote::neutrino::headerlist {

Node* BoundedMemoryChain::pushBack(const Node& node) {
    Node* prevElem = back();
    tailPtr_ = (tailPtr_ + 1) % maxSize_;
    // With capacity 3, the fourth push wraps the tail to 0, where the head is, so the head moves
    // to 1.
    if (headPtr_ == -1 || headPtr_ >= tailPtr_) {
        headPtr_ = (headPtr_ + 1) % maxSize_;
        // The oldest node held never links to an overwritten slot.
        chain_[static_cast<size_t>(headPtr_)].prev_ = nullptr;
    }
    Node& slot = chain_[static_cast<size_t>(tailPtr_)];
    slot.height = node.height;
    slot.header = node.header;
    // At capacity 1 the previous node is this very slot; linking it would loop forever.
    slot.prev_ = prevElem == &slot ? nullptr : prevElem;
    len_ = std::min(len_ + 1, maxSize_);
    return &slot;
}

std::vector<const bch::BlockHeader*> BoundedMemoryChain::fetchHeaderAncestors(const Node* node, int n) {
    std::vector<const bch::BlockHeader*> out;
    // The pointers aim into ring slots, so later pushes can change what they show.
    for (const Node* cur = node; cur && static_cast<int>(out.size()) < n; cur = cur->prev()) out.push_back(&cur->header);
    return out;
}

Status BoundedMemoryChain::resetHeaderState(const Node& node, headerfs::BlockHeaderStore* store) {
    headPtr_ = tailPtr_ = -1;
    len_ = 0;
    if (node.height == 0 || store == nullptr) {
        pushBack(node);
        return {};
    }
    uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(node.height), 1000);
    auto anc = store->fetchHeaderAncestors(n, node.header.hash());
    // The ring is already emptied, so a failed read leaves it empty.
    if (!anc) return std::unexpected(anc.error());
    int32_t h = static_cast<int32_t>(anc->second);
    for (const auto& hdr : anc->first) {
        Node nn;
        nn.height = h++;
        nn.header = hdr;
        pushBack(nn);
    }
    return {};
}

}  // namespace tlk::chainmote::neutrino::headerlist
