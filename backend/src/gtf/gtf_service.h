// Player-made tokens: an order (ticker, name, web address, supply,
// description, award) becomes a "TLKX" record in the data output of a
// funding transaction that pays supply x 546 + award satoshis to the shop
// address. BuyCustomToken prepares and signs it and answers what it costs;
// Confirm stores and sends it once. The chain-record extractor turns the
// record into a CUSTOM_TOKEN row when it sees the transaction.
//
// The same service answers peers' seed requests (boat count, a receiving
// address, the tier) on its own task, only to the peer that sent the frame
// and at most once a minute per peer.
//
// One process-wide instance (Service()); tests make their own. Every member
// may be called from any thread; the prepared order sits behind a mutex.
#pragma once

#include "base/clock.h"
#include "base/result.h"
#include "chainmote/transaction_builder.h"
#include "p2p/api_layer.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tlk::gtf {

// Satoshis each unit of supply costs.
inline constexpr int64_t kSatoshiPerUnit = 546;
// Longest OP_RETURN script the network relays.
inline constexpr std::size_t kMaxRelayedRecord = 223;
// How often one peer's seed requests are answered.
inline constexpr std::chrono::seconds kSeedAnswerInterval{60};

struct CustomTokenRequest {
    std::string TokenTicker;
    std::string TokenName;
    std::string TokenUrl;
    int64_t TokenSupply = 0;
    std::string Description;
    int64_t Price = 0;  // the award, satoshis
};

struct CustomTokenRequestTx {
    CustomTokenRequest Request;
    int64_t TotalCost = 0;  // spent inputs less coin change: payment plus fee
};

nlohmann::ordered_json toJson(const CustomTokenRequest& r);
nlohmann::ordered_json toJson(const CustomTokenRequestTx& t);

// The "TLKX" locking script of the request. Checks the fields, then writes
// " " in the request for an empty web address or description.
Result<std::vector<uint8_t>> CreateOpReturn(CustomTokenRequest& request);

class TokenService {
public:
    explicit TokenService(std::shared_ptr<const Clock> clock = systemClock());
    ~TokenService();
    TokenService(const TokenService&) = delete;
    TokenService& operator=(const TokenService&) = delete;

    // The ticker is upper-cased and gets "GTF_" in front unless it begins
    // with "GTF"; then as MakeBuyCustomTokenTx.
    Result<CustomTokenRequestTx> BuyCustomToken(const std::string& ticker, const std::string& name,
                                                const std::string& url, int64_t supply, int64_t award,
                                                const std::string& description);
    // Builds and signs the funding transaction; it becomes the prepared order.
    Result<CustomTokenRequestTx> MakeBuyCustomTokenTx(CustomTokenRequest request);

    // Stores the prepared order as a pending own transaction, then sends it.
    // The order is used once: it is cleared once its rows stay stored, and
    // kept for a retry when nothing was stored or the send was refused.
    Status Confirm();

    // Starts the seed-request task (once); it ends with the service.
    void Start();
    // Asks the task to end and waits for it.
    void Stop();

    Result<p2p::GtfSeedResponse> GetGtfSeedResponse();
    // The first PUBLIC_ADDR row of the current wallet not marked used.
    Result<std::string> GetChangeDbAddress();

private:
    void seedTask(std::stop_token stop);
    void answerSeedRequest(p2p::ApiLayer& api, const p2p::RawMessageGtfRequestContainer& item);
    // Whether the peer may be answered now; notes the answer when it may.
    bool admitSeedAnswer(const std::string& peerId);

    const std::shared_ptr<const Clock> clock_;
    std::mutex orderMu_;  // guards CustomTokenSeedTx and serialises Confirm
    std::shared_ptr<chainmote::WalletTransactionBuilder> CustomTokenSeedTx;
    std::map<std::string, std::chrono::system_clock::time_point> lastAnswered_;  // seed task only
    std::mutex taskMu_;
    std::jthread task_;
};

TokenService& Service();

}  // namespace tlk::gtf
