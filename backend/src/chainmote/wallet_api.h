// What the game asks of the player's wallet: its chain client, its event
// queues, shop payments, its first address, the balance, a status summary,
// token balances and the wallet view.
//
// The wallet implements Wallet and installs itself with setCurrentWallet once
// it is loaded or created at start-up; until then CurrentWallet() is null.
// The accessor and the helpers may be called from any thread; a Wallet
// implementation must be safe to call from any thread too.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/bounded_queue.h"
#include "base/result.h"
#include "chainmote/neutrino/chain_service.h"
#include "events/events.h"
#include "platform/bch/address.h"
#include "tdb/models/wallet_records.h"

namespace tlk::chainmote {

// Queue size between the wallet and the event poll.
inline constexpr std::size_t kWalletEventQueueCapacity = 10'000;

// The wallet's event queues, filled by its chain-record extractor (token buys
// also by the market) and drained only by the event poll, without waiting.
struct WalletEventQueues {
    BoundedQueue<events::ConfirmedPaymentEvent> EventConfirmedPayment{kWalletEventQueueCapacity};
    BoundedQueue<events::TokenSellTxEvent> EventTokenSellChannel{kWalletEventQueueCapacity};
    BoundedQueue<events::TokenBuyTxEvent> EventTokenBuyChannel{kWalletEventQueueCapacity};
    BoundedQueue<events::StockDeliveryEvent> EventStockDelivery{kWalletEventQueueCapacity};
    BoundedQueue<events::MarketEvent> MarketEventChannel{kWalletEventQueueCapacity};
    BoundedQueue<events::GtfEvent> CustomTokenEventChannel{kWalletEventQueueCapacity};
    BoundedQueue<events::LotteryEvent> LotteryEventChannel{kWalletEventQueueCapacity};
};

class WalletTransactionBuilder;  // the wallet's own; complete only inside the wallet

struct BaseTransaction;

// Every outgoing transaction record answers its common part.
class BaseTransactionGetter {
public:
    virtual ~BaseTransactionGetter() = default;
    virtual BaseTransaction GetBaseTransaction() const = 0;
};

// The common part of every outgoing transaction; the game only hands it back.
struct BaseTransaction : BaseTransactionGetter {
    std::shared_ptr<WalletTransactionBuilder> TxBuilder;
    int64_t CreateDate = 0;  // Unix seconds
    std::string TxType;      // "BUY FROM SHOP", ...
    int32_t BatchID = 0;

    BaseTransaction GetBaseTransaction() const override { return *this; }
    // Indented JSON with the builder under "builder" and its "rawTx"
    // refreshed, or the encoder's error text.
    std::string ToJson() const;
};

// A payment to one of the operator's commission addresses.
struct ShopTransaction : BaseTransactionGetter {
    int64_t PaymentAmount = 0;  // satoshis
    std::string ShopAddressStr;
    bch::Address ShopAddress;  // decoded; not written
    BaseTransaction Base;

    BaseTransaction GetBaseTransaction() const override { return Base; }
    // The record as indented JSON, or the encoder's error text.
    std::string ToJson() const;
};

// The wallet's first address row.
struct WalletAddress {
    int32_t ID = 0;
    std::string BchAddr;  // cash-address text
};

// Status summary of the wallet and its chain client; JSON keys in this order.
struct WalletInfo {
    int32_t playerID = 0;
    int32_t walletID = 0;
    int currencyID = 1;
    std::string currencyCode = "BCH";
    double balance = 0;  // coins
    int64_t balanceInSatoshi = 0;
    std::string walletStatus;
    std::string chainStatus;
    int32_t currentBlockHeight = 0;
    std::string currentBlockHash;
    int64_t currentBlockTimeStampUnix = 0;
    std::string scanClientStatus;  // "RUNNING" or "STOPPED"
    int32_t scanClientProgress = 0;  // percent
    int32_t noOfChainPeers = 0;
    std::string networkName;
    // What the chain client waits for ("no chain peers reachable", "waiting
    // for the filter of block N"); empty when nothing.
    std::string syncReason;
};

nlohmann::ordered_json toJson(const WalletInfo& info);

// The coin balance and every output of the wallet; JSON keys are the field names.
struct WalletView {
    int64_t CurrentBalance = 0;         // satoshis
    double CurrentBalanceMonetary = 0;  // coins, 4 decimals
    std::vector<tdb::models::UxtoItem> Transactions;  // newest first
};

nlohmann::ordered_json toJson(const WalletView& view);

// Satoshis as coins to 4 decimals, halves away from zero (25000 -> 0.0003).
double SatoshiToCoins(int64_t satoshis);

// One token the wallet holds; JSON keys in this order.
struct TokenBalance {
    int32_t ID = 0;  // SLP_TOKEN row
    std::string Name;
    std::string TokenId;  // 64 hex characters
    std::string Ticker;
    std::string ImageUrl;
    int64_t Balance = 0;  // base units
    int32_t Decimals = 0;
    int64_t TiedValue = 0;  // satoshis of the token's first output
};

nlohmann::ordered_json toJson(const TokenBalance& balance);

// CollectInfo may answer a summary and an error together; callers keep both.
struct CollectedWalletInfo {
    std::optional<WalletInfo> info;
    std::optional<Error> error;
};

class Wallet {
public:
    virtual ~Wallet() = default;

    // The light client, or null while there is none. Shared: a stopped
    // wallet builds a new client when it starts again, and a caller's copy
    // stays valid meanwhile.
    virtual std::shared_ptr<neutrino::ChainService> ChService() const = 0;

    virtual WalletEventQueues& EventQueues() = 0;

    // Builds and signs a payment of amount satoshis to a commission address
    // picked at random (type "BUY FROM SHOP"). The payload, when given, is a
    // complete data script (it begins with OP_RETURN, 0x6A), written as
    // output 0 with value 0 before the payment.
    virtual Result<ShopTransaction> NewShopTransaction(int64_t amount,
                                                       std::optional<std::vector<uint8_t>> opReturnPayload) = 0;

    // Stores the transaction as pending, commits, then sends it: the two
    // below in one. Its first send decides: when every peer that asked for it
    // refused it and none held it, its rows are undone and the refusal is the
    // answer; otherwise it is kept, pending and announced again until its
    // block, and the answer is success.
    virtual Status PersistAndBroadcastTransaction(const BaseTransaction& tx) = 0;
    // Stores the transaction as pending with its raw bytes and commits;
    // nothing is sent (a stop now leaves it for the next start to send).
    virtual Status StoreTransaction(const BaseTransaction& tx) = 0;
    // The first send of a stored transaction, decided as above.
    virtual Status SendStoredTransaction(const BaseTransaction& tx) = 0;
    // Whether the wallet holds this own transaction: stored and not undone.
    virtual bool IsStoredTransaction(const std::string& txHash) = 0;

    virtual Result<WalletAddress> GetChangeDbAddress() = 0;

    // Satoshis; recomputed at most every 5 seconds.
    virtual int64_t GetBalance() = 0;

    // A summary at most 5 seconds old.
    virtual CollectedWalletInfo CollectInfo() = 0;

    // One entry per token held, computed afresh.
    virtual Result<std::vector<TokenBalance>> GetTokenBalance() = 0;
    // The balance and outputs; rebuilt only after the wallet's outputs changed.
    virtual Result<WalletView> GetWalletView() = 0;

    // Starts the chain task and the chain-record extractor; a second call
    // while they run does nothing.
    virtual void Start() = 0;
    // Stops the light client and ends the wallet's tasks.
    virtual Status Stop() = 0;
    // Another wallet took this one's place: it stops for good, and Start
    // does nothing afterwards. Called by setCurrentWallet.
    virtual void Retire() {}
    // 0 after creation or loading, 1 from the first full sync.
    virtual int GetStatus() const = 0;
    // The light client exists and reports full sync.
    virtual bool IsFullySynced() const = 0;
    // Resets the scan: the wallet's unspent outputs go, and a task of the
    // wallet rewinds the rescan to the wallet's starting block once the
    // rescan takes it; the call does not wait for that.
    virtual Status Reinitialize() = 0;
};

// The process's wallet, or null before start-up loaded one.
std::shared_ptr<Wallet> CurrentWallet();
// Installs the wallet; the one it replaces is retired (its tasks stopped and
// joined) after the accessor's lock is released, since those tasks read the
// current wallet themselves.
void setCurrentWallet(std::shared_ptr<Wallet> wallet);

// "wallet does not exists": loading found no wallet for the player. Callers
// tell it apart by its kind (IsWalletDoesNotExists), never by its text.
Error WalletDoesNotExistsError();
bool IsWalletDoesNotExists(const Error& e);

// A fresh recovery phrase: 256 bits of entropy as 24 English words.
Result<std::string> NewWalletMnemonicString();

// The player's wallet from a recovery phrase (an empty one makes a new
// phrase), created or, when the player already has it, read back; it becomes
// the current wallet. A phrase that is no valid BIP39 mnemonic is refused
// and nothing is written; no error text holds the phrase.
Result<std::shared_ptr<Wallet>> NewWalletFromBip39Seed(const std::string& mnemonic, int32_t playerId);

// The player's stored wallet, made the current wallet (even when its
// addresses then fail to load); WalletDoesNotExistsError without one.
Result<std::shared_ptr<Wallet>> LoadWalletFromDatabase(int32_t playerId);

// The wallet package's summary: the current wallet's, or the error
// "player wallet not initialized, check if you are running regular node".
CollectedWalletInfo CollectInfo();

// The game's clock through the current wallet: the best block, an error when
// there is no wallet, no chain service, or the client cannot read its tips.
Result<neutrino::BlockStamp> bestBlock();

// Wallet present, chain service present and fully synced.
bool isChainSynced();

}  // namespace tlk::chainmote
