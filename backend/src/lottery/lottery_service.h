// Lottery state answers: any peer that asks for this node's lottery state is
// answered with the wallet's change address and balance. The backend itself
// never asks. One listener task, started once by the start-up; it looks at
// the incoming queue once a second while it is empty. Any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "chainmote/wallet_api.h"
#include "game/world_clock.h"
#include "p2p/api_layer.h"

namespace tlk::lottery {

class LotteryService {
public:
    LotteryService(std::function<std::shared_ptr<p2p::ApiLayer>()> api,
                   std::function<std::shared_ptr<chainmote::Wallet>()> wallet, std::shared_ptr<game::Sleeper> sleeper);
    ~LotteryService();
    LotteryService(const LotteryService&) = delete;
    LotteryService& operator=(const LotteryService&) = delete;

    // Starts the listener once; later calls do nothing.
    void Start();
    // Ends the listener and waits for it (tests).
    void Stop();

    // Answers one waiting request; false when none waits.
    bool handleOne();
    // The task: answers requests, sleeping a second whenever none waits.
    void lotteryRequestListener(std::stop_token stop);

private:
    std::function<std::shared_ptr<p2p::ApiLayer>()> api_;
    std::function<std::shared_ptr<chainmote::Wallet>()> wallet_;
    std::shared_ptr<game::Sleeper> sleeper_;
    std::mutex mu_;
    std::jthread task_;
};

// The process's service over the current api layer and wallet.
LotteryService& Service();

}  // namespace tlk::lottery
