/*
 * Answers peers' lottery state requests from a background task. Start launches the task, which
 * calls handleOne over and over; a call takes one request from the api layer's queue, reads
 * address and balance from the wallet and sends them back to the sender. The mutex covers only
 * task_, so Start and Stop may come from different threads while a request is being handled.
 */
#include "lottery/lottery_service.h"

#include "log/log.h"
#include "platform/bch/base58.h"

namespace tlk::lottery {

namespace {

constexpr int32_t kAnswerTtl = 100;
constexpr std::size_t kMaxSenderLength = 128;

}  // namespace

LotteryService::LotteryService(std::function<std::shared_ptr<p2p::ApiLayer>()> api,
                               std::function<std::shared_ptr<chainmote::Wallet>()> wallet,
                               std::shared_ptr<game::Sleeper> sleeper)
    : api_(std::move(api)), wallet_(std::move(wallet)), sleeper_(std::move(sleeper)) {}

LotteryService::~LotteryService() { Stop(); }

void LotteryService::Start() {
    std::lock_guard g(mu_);
    // The task stays joinable until Stop moves it out, so a second Start ends here, while a Start
    // after Stop launches a new one.
    if (task_.joinable()) return;
    task_ = std::jthread([this](std::stop_token stop) {
        // An exception leaving a thread's function would end the whole process; caught here, it
        // ends only the listener.
        try {
            lotteryRequestListener(stop);
        } catch (const std::exception& e) {
            log::Error("The lottery listener failed:", e.what());
        }
    });
}

void LotteryService::Stop() {
    std::jthread task;
    {
        std::lock_guard g(mu_);
        // Moved out under the lock and joined outside it, so mu_ is not held while the last
        // request finishes.
        task = std::move(task_);
    }
    if (task.joinable()) {
        task.request_stop();
        task.join();
    }
}

bool LotteryService::handleOne() {
    auto api = api_();
    if (!api) return false;
    auto request = api->Queues().LotteryStateRequestInChannel.tryTake();
    if (!request) return false;
    // The cut copy bounds what the log shows. The full length is tested further down, so a cut
    // sender gets no answer.
    const std::string sender = request->Base.SenderId.substr(0, kMaxSenderLength);
    log::Debug("Handling response to lottery challenge request,from", sender);
    auto wallet = wallet_();
    if (!wallet) {
        log::Error("Cannot answer the lottery state request: no wallet");
        // True although nothing was sent: the request has already left the queue, so it is dropped
        // and the listener goes on without sleeping.
        return true;
    }
    auto address = wallet->GetChangeDbAddress();
    if (!address) {
        log::Error("Failed to read the change address", address.error());
        return true;
    }
    p2p::LotteryProvideStateResponse answer;
    answer.Base.Ttl = kAnswerTtl;
    answer.PubBchAddress = address->BchAddr;
    answer.AccountBalance = wallet->GetBalance();
    if (sender.empty() || request->Base.SenderId.size() > kMaxSenderLength) {
        log::Error("Failed to decode the lottery request's sender", sender);
        return true;
    }
    if (auto id = bch::base58Decode(sender); !id) {
        log::Error("Failed to decode the lottery request's sender", sender, id.error());
        return true;
    }
    if (auto s = api->SendLotteryProvideStateResponse(answer, sender); !s)
        log::Error("Failed to send the lottery state answer", s.error());
    return true;
}

void LotteryService::lotteryRequestListener(std::stop_token stop) {
    using namespace std::chrono_literals;
    while (!stop.stop_requested()) {
        if (handleOne()) continue;
        if (!sleeper_->sleepFor(1s, stop)) return;
    }
}

LotteryService& Service() {
    // Never destroyed: its task runs for the life of the process.
    static LotteryService* service = new LotteryService([] { return p2p::CurrentApiLayer(); },
                                                        [] { return chainmote::CurrentWallet(); },
                                                        std::make_shared<game::RealSleeper>());
    return *service;
}

}  // namespace tlk::lottery
