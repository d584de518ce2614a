// A fixed-capacity ring of recent block headers (the best chain or a
// competing branch), each node linked to the one before it. Pushing copies a
// header into its slot; once full, each push overwrites the oldest node and
// references to that slot then see the new node. Not locked: owned by the
// block handler task.
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "chainmote/neutrino/headerfs/store.h"
#include "platform/bch/block_header.h"

namespace tlk::chainmote::neutrino::headerlist {

struct Node {
    int32_t height = 0;
    bch::BlockHeader header;

    Node* prev() const { return prev_; }
    void setPrev(Node* p) { prev_ = p; }

private:
    friend class BoundedMemoryChain;
    Node* prev_ = nullptr;
};

class Chain {
public:
    virtual ~Chain() = default;
    virtual Node* back() = 0;
    virtual std::vector<const bch::BlockHeader*> fetchHeaderAncestors(const Node* node, int n) = 0;
    virtual Node* front() = 0;
    virtual Node* pushBack(const Node& node) = 0;
    virtual Status resetHeaderState(const Node& node, headerfs::BlockHeaderStore* store) = 0;
};

class BoundedMemoryChain final : public Chain {
public:
    explicit BoundedMemoryChain(int32_t maxSize) : maxSize_(maxSize), chain_(static_cast<size_t>(maxSize)) {}

    Node* back() override { return tailPtr_ < 0 ? nullptr : &chain_[static_cast<size_t>(tailPtr_)]; }
    Node* front() override { return headPtr_ < 0 ? nullptr : &chain_[static_cast<size_t>(headPtr_)]; }
    // The node's header first, then its predecessors', at most n.
    std::vector<const bch::BlockHeader*> fetchHeaderAncestors(const Node* node, int n) override;
    // Stores a copy linked to the newest node (the node's own link is ignored).
    Node* pushBack(const Node& node) override;
    // Refills the ring with up to 1,000 stored headers ending at node.
    Status resetHeaderState(const Node& node, headerfs::BlockHeaderStore* store) override;
    int32_t len() const { return len_; }

private:
    int32_t headPtr_ = -1;
    int32_t tailPtr_ = -1;
    int32_t len_ = 0;
    int32_t maxSize_;
    std::vector<Node> chain_;
};

}  // namespace tlk::chainmote::neutrino::headerlist
