// The services' game environment with a latch: a test arms it, and the
// first commit (or inventory move) made through it while armed waits until
// the test releases it, so that another thread can act meanwhile.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "game/work_env.h"

namespace tlk::game {

// The services' environment, with a latch that holds the first commit made
// while it is armed until the test releases it.
class LatchedEnv final : public GameEnv {
public:
    // Shares ownership of the wrapped environment, so it stays alive for as long as the latch
    // does.
    explicit LatchedEnv(std::shared_ptr<GameEnv> inner) : in_(std::move(inner)) {}

    // Arms one pause. Call it before the other thread reaches its commit, since pauseIfArmed looks
    // at the flag once and does not wait for it.
    void arm() { armed_ = true; }
    // Returns true once a thread is held in pauseIfArmed, or false after ten seconds, so a test
    // can fail instead of hanging. A pause that began before this call is still seen, because the
    // flag is checked before waiting.
    bool waitPaused() {
        std::unique_lock l(mu_);
        return cv_.wait_for(l, std::chrono::seconds(10), [&] { return paused_; });
    }
    // The flag changes under the mutex, so the held thread cannot test it and then miss the
    // wake-up. Released before the pause begins, the latch lets that pause end at once.
    void release() {
        std::lock_guard l(mu_);
        released_ = true;
        cv_.notify_all();
    }
    void pauseIfArmed() {
        // The exchange reads and clears the flag in one step, so of two racing commits one stops
        // and the other goes straight through.
        if (!armed_.exchange(false)) return;
        std::unique_lock l(mu_);
        paused_ = true;
        // The testing thread and the held thread wait on the same condition variable, each for its
        // own flag, so all waiters are woken.
        cv_.notify_all();
        // Waiting gives up the mutex, which lets waitPaused and release take it. After ten seconds
        // the commit goes ahead even without a release.
        cv_.wait_for(l, std::chrono::seconds(10), [&] { return released_; });
    }

    std::string GetConfiguration(const std::string& n) override { return in_->GetConfiguration(n); }
    std::vector<std::string> GetKeys() override { return in_->GetKeys(); }
    void SetConfiguration(const std::string& n, const std::string& v) override { in_->SetConfiguration(n, v); }
    void RemoveConfiguration(const std::string& n) override { in_->RemoveConfiguration(n); }
    // Defined after LatchedTx, because the body needs that type to be complete.
    Result<std::unique_ptr<GameTx>> Begin() override;
    std::optional<AssetTypeInfo> AssetType(const std::string& c) override { return in_->AssetType(c); }
    std::vector<AssetTypeInfo> AssetTypesObtainedBy(const std::string& o) override {
        return in_->AssetTypesObtainedBy(o);
    }
    std::optional<LocationInfo> Location(const std::string& c) override { return in_->Location(c); }
    int64_t HeldQuantity(const std::string& l, const std::string& c) override { return in_->HeldQuantity(l, c); }
    bool IsFreeCapacitySufficient(const std::string& l, double v) override {
        return in_->IsFreeCapacitySufficient(l, v);
    }
    Status MoveToInventory(const std::string& l, const std::vector<MetalLine>& lines) override {
        // This move does not go through a LatchedTx commit, so it pauses here, before the wrapped
        // environment sees any of it.
        pauseIfArmed();
        return in_->MoveToInventory(l, lines);
    }
    void EmitEvent(const std::string& c, int64_t q) override { in_->EmitEvent(c, q); }
    int64_t PlayerTier() override { return in_->PlayerTier(); }
    Status FireAchievement(const std::string& c) override { return in_->FireAchievement(c); }
    Result<int64_t> BestHeight() override { return in_->BestHeight(); }
    bool IsFullySynced() override { return in_->IsFullySynced(); }
    void AddSnackWorkStarted(const std::string& a, const std::string& b, const std::string& c) override {
        in_->AddSnackWorkStarted(a, b, c);
    }
    void AddSnackWorkCanceled(const std::string& a, const std::string& b, const std::string& c) override {
        in_->AddSnackWorkCanceled(a, b, c);
    }
    void AddSnackWorkCanceledErr(const std::string& a, const std::string& b, const std::string& c,
                                 const std::string& d) override {
        in_->AddSnackWorkCanceledErr(a, b, c, d);
    }
    void AddSnackWorkCompleted(const std::string& a, const std::string& b) override {
        in_->AddSnackWorkCompleted(a, b);
    }
    void AddMineWorkCompleted(const std::string& a, int64_t b, int64_t c) override {
        in_->AddMineWorkCompleted(a, b, c);
    }
    void MarkWorldDirty() override { in_->MarkWorldDirty(); }
    void DropNewsFeedCache() override { in_->DropNewsFeedCache(); }

private:
    std::shared_ptr<GameEnv> in_;
    // Atomic because pauseIfArmed reads it before taking the mutex.
    std::atomic<bool> armed_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    // Both flags are guarded by mu_ and are never set back to false, so one object serves one
    // pause.
    bool paused_ = false;
    bool released_ = false;
};

class LatchedTx final : public GameTx {
public:
    LatchedTx(LatchedEnv& env, std::unique_ptr<GameTx> inner) : env_(env), in_(std::move(inner)) {}
    Status SetConfiguration(const std::string& n, const std::string& v) override { return in_->SetConfiguration(n, v); }
    Status RemoveConfiguration(const std::string& n) override { return in_->RemoveConfiguration(n); }
    // Does not pause, unlike the environment's own move: a pause here would use up the latch
    // before Commit.
    Status MoveToInventory(const std::string& l, const std::vector<MetalLine>& lines) override {
        return in_->MoveToInventory(l, lines);
    }
    Status DropItem(const std::string& l, const std::string& c, int64_t q) override { return in_->DropItem(l, c, q); }
    Result<LocationInfo> AddVehicleLocation(int64_t m) override { return in_->AddVehicleLocation(m); }
    Status RemoveAllInventory(const std::string& l) override { return in_->RemoveAllInventory(l); }
    Status MoveToInventoryOverAllocated(const std::string& l, const std::vector<MetalLine>& lines) override {
        return in_->MoveToInventoryOverAllocated(l, lines);
    }
    Status DeleteVehicleLocation(const std::string& c) override { return in_->DeleteVehicleLocation(c); }
    Status Commit() override {
        // The steps before this have already reached the wrapped transaction, so the other thread
        // acts while they are still uncommitted.
        env_.pauseIfArmed();
        return in_->Commit();
    }

private:
    // A plain reference: the transaction must not outlive the environment that began it.
    LatchedEnv& env_;
    std::unique_ptr<GameTx> in_;
};

inline Result<std::unique_ptr<GameTx>> LatchedEnv::Begin() {
    auto tx = in_->Begin();
    // A failed begin holds no transaction to wrap, so its error is handed on unchanged.
    if (!tx) return tx;
    return std::unique_ptr<GameTx>(new LatchedTx(*this, std::move(*tx)));
}

}  // namespace tlk::game
