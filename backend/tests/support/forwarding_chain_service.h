// A light client that hands every call to another one, for tests that put
// something of their own around one call (a stop, a block that comes while a
// send is under way) and leave the rest to the real client.
#pragma once

#include "chainmote/neutrino/chain_service.h"

#include <memory>
#include <utility>

namespace tlk::test {

// A subclass overrides just the call it wants to surround and reaches the real client through this
// class's version of it. The inner client is handed no pointer back to this object, so calls that
// it makes on itself do not pass through such an override.
class ForwardingChainService : public chainmote::neutrino::ChainService {
public:
    // Takes over the client. The forwarders use the pointer without a check, so inner must not be
    // null.
    explicit ForwardingChainService(std::unique_ptr<chainmote::neutrino::ChainService> inner)
        : inner_(std::move(inner)) {}

    Result<chainmote::neutrino::BlockStamp> BestBlock() const override { return inner_->BestBlock(); }
    bool IsFullySynced() const override { return inner_->IsFullySynced(); }
    int32_t PeerCount() const override { return inner_->PeerCount(); }
    chainmote::neutrino::ChainTips Tips() const override { return inner_->Tips(); }
    std::string SyncReason() const override { return inner_->SyncReason(); }
    Status Start() override { return inner_->Start(); }
    Status Stop() override { return inner_->Stop(); }
    // The callback goes to the inner client itself, so a test that wants to see or delay its
    // transactions wraps the function before passing it on.
    void RegisterCustomMempoolCallback(std::function<void(const bch::Transaction& tx)> callback) override {
        inner_->RegisterCustomMempoolCallback(std::move(callback));
    }
    // The rescan belongs to the caller but comes from the inner client, so what it does is not
    // routed through this object.
    Result<std::unique_ptr<chainmote::neutrino::Rescan>> NewRescan(chainmote::neutrino::RescanOptions options) override {
        return inner_->NewRescan(std::move(options));
    }
    chainmote::neutrino::SendResult SendTransactionInSynch(const bch::Transaction& tx) override {
        return inner_->SendTransactionInSynch(tx);
    }
    chainmote::neutrino::MempoolResult WaitForTxMempoolConfirmation(const bch::Transaction& tx) override {
        return inner_->WaitForTxMempoolConfirmation(tx);
    }
    void KeepAnnouncing(const bch::Transaction& tx) override { inner_->KeepAnnouncing(tx); }
    void StopAnnouncing(const bch::Hash256& hash) override { inner_->StopAnnouncing(hash); }
    void AnnounceKeptNow() override { inner_->AnnounceKeptNow(); }
    void OnKeptAnswer(std::function<void(const bch::Hash256&, chainmote::neutrino::pushtx::KeptAnswer)> handler) override {
        inner_->OnKeptAnswer(std::move(handler));
    }
    Result<bch::BlockHash> GetBlockHash(int64_t height) const override { return inner_->GetBlockHash(height); }
    Result<bch::BlockHeader> GetBlockHeader(const bch::BlockHash& hash) const override {
        return inner_->GetBlockHeader(hash);
    }
    Result<std::optional<bch::GcsFilter>> GetCFilter(const bch::BlockHash& hash,
                                                     chainmote::neutrino::FilterFetch fetch) override {
        return inner_->GetCFilter(hash, fetch);
    }
    Result<std::shared_ptr<const bch::Block>> GetBlock(const bch::BlockHash& hash) override {
        return inner_->GetBlock(hash);
    }

private:
    // Members of a subclass are destroyed before this one, so a callback that uses them must no
    // longer be called by then; nothing here calls Stop() on the way out.
    std::unique_ptr<chainmote::neutrino::ChainService> inner_;
};

}  // namespace tlk::test
