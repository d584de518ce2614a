/*
 * Advances rested and played seconds in atomics once a second under timerLock_, and stores the
 * played total at full minutes unless a transaction is open. Start has to come first: until it
 * sets isInitialized_, Reset clears the cool-down but leaves the stored block height alone. Reset
 * writes that height, tick fills it in when it is unset, and MoveTimerToNextBlock turns the
 * distance from it to the current height into cool-down credit. Settings and meld counts are
 * reached through env(), which can be swapped while the timer runs.
 */
#include "timer/in_app_timer.h"

#include <charconv>
#include <chrono>
#include <condition_variable>

#include "chainmote/wallet_api.h"
#include "log/log.h"

namespace tlk::timer {

namespace {

constexpr int64_t kSecondsPerBlock = 600;

// The chain height, 0 when it cannot be read.
int64_t chainHeight() {
    // A height of 0 stored from here reads as unset, so tick tries again at a later full minute.
    auto stamp = chainmote::bestBlock();
    return stamp ? stamp->Height : 0;
}

// A decimal integer with an optional sign, nothing else.
std::optional<int64_t> parseDecimal(const std::string& text) {
    std::string_view s(text);
    // from_chars takes a minus sign but no plus, so the plus is dropped first. Text such as "12x"
    // stops before its end and is refused, as is a number too large for int64_t.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

}  // namespace

InAppTimer::InAppTimer(std::shared_ptr<TimerEnvironment> env, Options options)
    : options_(options), env_(std::move(env)) {}

InAppTimer::~InAppTimer() { Stop(); }

void InAppTimer::Stop() {
    if (ticker_.joinable()) {
        ticker_.request_stop();
        ticker_.join();
    }
}

// The returned shared_ptr keeps the environment alive for the caller even if setEnvironment
// replaces it meanwhile.
std::shared_ptr<TimerEnvironment> InAppTimer::env() const {
    std::lock_guard lock(envMu_);
    return env_;
}

void InAppTimer::setEnvironment(std::shared_ptr<TimerEnvironment> env) {
    std::lock_guard lock(envMu_);
    env_ = std::move(env);
}

void InAppTimer::Start() {
    // On the first call isInitialized_ is still false here, so the height stored by the previous
    // run survives for MoveTimerToNextBlock.
    Reset();
    wasReset_ = false;
    if (isInitialized_.exchange(true)) return;

    auto text = env()->GetConfiguration(kTotalSetting);
    log::Fine("The starting timer is", text);
    int64_t total = 0;
    if (!text.empty()) {
        if (auto value = parseDecimal(text)) {
            total = *value;
            log::Fine("Game starts from timer:", total);
        } else {
            log::Error("Unable to parse existing timer value:", text);
        }
    }
    totalSeconds_ = total;

    cap_ = GetMaxCoolDownTime();
    if (options_.runTickTask) ticker_ = std::jthread([this](std::stop_token stop) { runTicks(stop); });
}

void InAppTimer::runTicks(std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    auto next = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
        // Each deadline steps from the previous deadline, not from the current time, so a slow
        // tick does not shift the later ones.
        next += std::chrono::seconds(1);
        cv.wait_until(lock, stop, next, [] { return false; });
        if (stop.stop_requested()) return;
        lock.unlock();
        tick();
        lock.lock();
    }
}

void InAppTimer::tick() {
    int64_t total;
    {
        std::lock_guard lock(timerLock_);
        int64_t cool = coolDownSeconds_ + 1;
        if (cool > cap_) cool = cap_;
        coolDownSeconds_ = cool;
        total = ++totalSeconds_;
        ++tickCount_;
    }
    // A total going from 3599 to 3600 is stored. A minute skipped for a transaction is covered by
    // the next store, since the total stays in memory.
    if (total % 60 != 0) return;

    auto environment = env();
    if (environment->IsTransactionExecuting()) {
        log::Debug("There is pending transaction on database..skipping timer update");
        return;
    }
    environment->SetConfiguration(kTotalSetting, std::to_string(total));
    if (chainmote::isChainSynced() && environment->GetConfigurationAsInt(kLastSeenBlockSetting) == 0) {
        auto height = chainHeight();
        environment->SetConfiguration(kLastSeenBlockSetting, std::to_string(height));
        log::Fine("Initial block set for the timer", height);
    }
}

void InAppTimer::SetTimeModifier(int64_t factor) {
    std::lock_guard lock(timerLock_);
    timeModifier_ = factor <= 0 ? 1 : factor;
}

void InAppTimer::Reset() {
    std::lock_guard lock(timerLock_);
    coolDownSeconds_ = 0;
    if (!isInitialized_) {
        log::Fine("Timer not initialized...cannot update last block");
        return;
    }
    wasReset_ = true;
    if (chainmote::isChainSynced()) {
        auto height = chainHeight();
        env()->SetConfiguration(kLastSeenBlockSetting, std::to_string(height));
        log::Fine("Updating last reset time to the current block", height);
    } else {
        log::Fine("No update as there is running transaction or the wallet isn't fully synced");
    }
}

void InAppTimer::MoveTimerToNextBlock(int32_t height) {
    if (!catchUpPending_) return;
    log::Fine("Updating in-game timer to new time for block", height);
    if (wasReset_ || !chainmote::isChainSynced() || lastSeenBlock_ != 0) return;

    lastSeenBlock_ = env()->GetConfigurationAsInt(kLastSeenBlockSetting);
    const int64_t lastSeen = lastSeenBlock_;
    if (lastSeen == 0) {
        log::Fine("last seen block is 0 meaning there is no accumulated time");
        return;
    }
    if (lastSeen < height) {
        const int64_t max = GetMaxCoolDownTime();
        std::lock_guard lock(timerLock_);
        int64_t elapsed = height - lastSeen;
        // One block of difference earns nothing; from height 100 to 105 the credit is 5 * 600 =
        // 3000 seconds.
        int64_t credit = elapsed < 2 ? 0 : elapsed * kSecondsPerBlock;
        log::Fine("Moving the clock to new time", credit, height, lastSeen);
        int64_t cool = coolDownSeconds_ + credit;
        coolDownSeconds_ = cool > max ? max : cool;
        catchUpPending_ = false;
        return;
    }
    log::Fine("The current block is equal or less than last seen", height, lastSeen);
}

int64_t InAppTimer::GetMaxCoolDownTime() {
    auto environment = env();
    // With a default of 3600 and two melds the maximum is 3600 + 7200 = 10800 seconds; after 10000
    // seconds of rest, 800 remain.
    return environment->DefaultCoolDownSeconds() + 3600 * environment->MeldCount();
}

int64_t InAppTimer::GetCoolDownTimeInSeconds() {
    int64_t remaining = GetMaxCoolDownTime() - coolDownSeconds_;
    return remaining < 0 ? 0 : remaining;
}

}  // namespace tlk::timer
