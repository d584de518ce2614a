/*
 * Reads the fields common to both kinds of block notification and hands batches from senders to
 * one reader through a single guarded slot. A sender waits for the slot to empty, fills it, then
 * stays until the reader has taken that batch. Senders and reader sleep on the same condition
 * variable, so a change of the slot wakes them all.
 */
#include "chainmote/neutrino/blockntfns/notifications.h"

#include "platform/bch/text_util.h"
#include "platform/bch/transaction.h"

namespace tlk::chainmote::neutrino::blockntfns {

bch::BlockHeader ChainTip(const BlockNtfn& n) {
    if (auto* c = std::get_if<Connected>(&n)) return c->header;
    return std::get<Disconnected>(n).chainTip;
}

bch::BlockHeader Header(const BlockNtfn& n) {
    if (auto* c = std::get_if<Connected>(&n)) return c->header;
    return std::get<Disconnected>(n).headerDisconnected;
}

uint32_t Height(const BlockNtfn& n) {
    if (auto* c = std::get_if<Connected>(&n)) return c->height;
    return std::get<Disconnected>(n).heightDisconnected;
}

std::string String(const BlockNtfn& n) {
    const char* what = std::holds_alternative<Connected>(n) ? "connected" : "disconnected";
    return bch::cat("block ", what, " (height=", Height(n), ", hash=", bch::hashToHex(Header(n).hash()), ")");
}

bool NtfnChannel::send(BlockNtfn n, std::stop_token quit) {
    std::vector<BlockNtfn> one;
    one.push_back(std::move(n));
    return sendAll(std::move(one), quit);
}

bool NtfnChannel::sendAll(std::vector<BlockNtfn> batch, std::stop_token quit) {
    if (batch.empty()) return true;
    std::unique_lock lock(mu_);
    if (!cv_.wait(lock, quit, [&] { return !slot_.has_value(); })) return false;
    slot_ = std::move(batch);
    const uint64_t mine = ++sent_;
    cv_.notify_all();
    // An empty slot would not prove much, since another sender may have refilled it by now, so the
    // count decides: the third batch has mine = 3 and waits until taken_ reaches 3.
    if (cv_.wait(lock, quit, [&] { return taken_ >= mine; })) return true;
    // Quit first: take ours back unless the reader got it meanwhile.
    if (taken_ >= mine) return true;
    slot_.reset();
    // The number goes back with the batch. Left counted, it would keep taken_ one behind, and the
    // next sender would wait for a take that never comes.
    --sent_;
    cv_.notify_all();
    return false;
}

std::optional<std::vector<BlockNtfn>> NtfnChannel::receive(std::stop_token stop) {
    std::unique_lock lock(mu_);
    if (!cv_.wait(lock, stop, [&] { return slot_.has_value(); })) return std::nullopt;
    std::vector<BlockNtfn> n = std::move(*slot_);
    slot_.reset();
    ++taken_;
    cv_.notify_all();
    return n;
}

}  // namespace tlk::chainmote::neutrino::blockntfns
