// The records of a transaction the wallet builds for the player: the outputs
// asked for, the change it returns to itself, the inputs that fund it, and
// the builder that ties them to the raw transaction. The wallet stores and
// sends an own transaction from exactly these fields. Plain data: a builder
// belongs to one caller at a time.
#pragma once

#include "base/result.h"
#include "chainmote/bip44/bip44.h"
#include "platform/bch/address.h"
#include "platform/bch/chain_params.h"
#include "platform/bch/transaction.h"
#include "platform/crypto/ec_key.h"
#include "tdb/models/wallet_records.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tlk::chainmote {

// One output asked for.
struct CpTxOut {
    std::string TokenId;     // empty for coin and data outputs
    std::string OutAddress;  // CashAddr text, or "OP_RETURN" for a data output
    std::optional<bch::Address> Address;  // absent for a data output
    bch::Bytes PubScript;
    int64_t OutIdx = 0;
    int64_t Value = 0;  // satoshis
    bool NoCoinFees = false;
    int64_t TokenQuantity = 0;  // token base units
};

// A change output that the wallet keeps as its own unspent output.
struct CashBackTxOut {
    int64_t Amount = 0;    // satoshis
    int32_t Sequence = 0;  // the output's index in the raw transaction
    bch::Bytes PubScript;
    std::string PubScriptHex;  // PubScript as lower-case hex
    int64_t TokenQuantity = 0;
    int32_t DbTokenID = 0;  // SLP_TOKEN row, 0 for none
    bool PersistInDb = false;
};

// One input candidate with its unspent-output row.
struct FinancingUxto {
    bool IsForced = false;
    int64_t OrderNo = 0;
    tdb::models::DbUxto DbUxto;
};

using FinancingUxtos = std::vector<FinancingUxto>;

class WalletAddresses;

// What the builder needs of the wallet: its row (keys and id), its network and
// its address rows. The wallet supplies its own; tests build one directly.
// The addresses must outlive the builder.
struct WalletContext {
    tdb::models::DbWallet Row;
    const bch::ChainParams* Params = nullptr;
    const WalletAddresses* Addresses = nullptr;
};

// The JSON view of a built transaction; keys in declaration order.
struct WireOutPointJson {
    std::string Hash;  // "hash": previous transaction id
    uint32_t Index = 0;
};
struct WireTxInJson {
    WireOutPointJson PreviousOutPoint;
    int64_t Value = 0;
    std::string Address;
    std::string Locking;  // hex
    std::string Redeem;   // hex
    uint32_t Sequence = 0;
};
struct WireTxOutJson {
    int64_t Value = 0;
    std::string PkScript;  // hex
    std::string DecodedScript;
    std::string Address;
};
struct WireTxJson {
    int32_t Version = 0;
    std::string Hash;
    std::vector<WireTxInJson> TxIn;
    std::vector<WireTxOutJson> TxOut;
    uint32_t LockTime = 0;
};
void to_json(nlohmann::ordered_json& j, const WireOutPointJson& v);
void to_json(nlohmann::ordered_json& j, const WireTxInJson& v);
void to_json(nlohmann::ordered_json& j, const WireTxOutJson& v);
void to_json(nlohmann::ordered_json& j, const WireTxJson& v);

struct CashBackTxOut;
class WalletTransactionBuilder;
void to_json(nlohmann::ordered_json& j, const CashBackTxOut& v);
// The builder's record view: "rawTx" (as last refreshed), totals, change
// outputs (null when absent), hash and token fields.
void to_json(nlohmann::ordered_json& j, const WalletTransactionBuilder& b);

// Satoshis that can exist; a value outside 0..kMaxSatoshi is refused.
inline constexpr int64_t kMaxSatoshi = 2'100'000'000'000'000;
inline constexpr int64_t kDustSatoshi = 546;
inline constexpr int64_t kFeeMargin = 5;

// Assembles one transaction from the player's wallet: the outputs asked for,
// inputs picked smallest first (forced ones first, ignored ones never), the
// token SEND message and change, the fee of one satoshi per estimated byte,
// signing with keys derived afresh from the recovery phrase, and the script
// check. It stores and sends nothing. One operation on one thread at a time.
//
// Coin candidates are rows that carry no token and no undecoded token message,
// and token candidates rows of the one token; neither list takes an output of
// an unconfirmed transaction the wallet did not make itself (it may never
// exist on the chain).
class WalletTransactionBuilder {
public:
    // Without a context (records made elsewhere) nothing can be made or signed.
    explicit WalletTransactionBuilder(WalletContext ctx = {});

    nlohmann::ordered_json RawTxJson;  // null until RawTxToJsonString
    int64_t NetworkFee = 0;
    int64_t EstimatedTxSize = 0;
    double MinerFeePerByte = 0;
    int64_t ActualTxSize = 0;
    std::string TokenId;
    bool IsTokenCancel = false;
    int32_t TokenDbID = 0;

    // Outputs.
    Status AddOutput(const bch::Address& address, int64_t value);
    Status AddOutputFromStr(const std::string& address, int64_t value);
    Status AddTokenOutput(const bch::Address& address, const std::string& tokenId, int64_t quantity);
    Status AddTokenOutputFromStr(const std::string& address, const std::string& tokenId, int64_t quantity);
    Status AddTokenOutputNoFees(const bch::Address& address, const std::string& tokenId, int64_t quantity);
    Status AddOpReturn(std::span<const uint8_t> script);
    Status AddOpReturnWithFee(std::span<const uint8_t> script);

    // Inputs: a forced row (its position among the forced ones), a forced
    // row with its place in the final input order, a row never to select.
    std::size_t AddInput(const tdb::models::DbUxto& row);
    std::size_t AddPositionedInput(const tdb::models::DbUxto& row, int64_t orderNo);
    void AddInputIgnore(const tdb::models::DbUxto& row);
    void SetCustomSignatureLen(int64_t len) { customSignatureLen_ = len; }

    Status MakeTx();
    Status SignAndValidateTx();
    Status SignTx();
    Status SignInput(int index);
    bool IsSigned() const { return isSigned_; }
    Status ValidateTx() const;
    Status ValidateNetworkFees();
    Result<bch::Bytes> SerializeTx() const;
    Status RawTxToJsonString();
    void Reset();

    bool IsTokenTx() const;
    static bool IsOpReturn(std::span<const uint8_t> script);
    std::vector<CpTxOut> GetOpReturns() const;
    std::vector<CpTxOut> GetTokenOutputs() const;
    std::vector<CpTxOut> GetRegularOutputs() const;
    int64_t GetOpReturnSize() const;
    Result<bch::Bytes> GetCashBackScript(const std::string& address) const;
    // Satoshis for a size at one satoshi a byte (no estimator is kept).
    static int64_t EstimateNetworkFee(int64_t size);
    // The fee the made transaction pays: its inputs less its outputs, which
    // is NetworkFee plus any change too small to keep.
    Result<int64_t> PaidFee() const;
    // The fee MakeTx sets for the coin outputs added so far when one coin
    // pays them with change: the estimate where the coins are not known.
    int64_t OneCoinNetworkFee() const;

    // The key that spends a wallet output with this locking script.
    Result<crypto::PrivateKey> GetProperKey(std::span<const uint8_t> script, const FinancingUxto& entry) const;

    // The sum of the free coin candidates of the last MakeTx: all the
    // builder could spend.
    int64_t FreeCoinTotal() const { return freeCoinTotal_; }
    // Loads the candidates as MakeTx does and answers FreeCoinTotal, before
    // anything is made.
    Result<int64_t> LoadFreeCoinTotal();
    // Candidate loads from the database so far (one per MakeTx).
    int CandidateLoads() const { return candidateLoads_; }

    bch::Transaction RawTx;
    std::string TxHashString;  // the transaction id, set by signing
    int64_t TotalAmountRequired = 0;  // outputs before coin change, plus the fee
    chainmote::FinancingUxtos FinancingUxtos;  // the inputs, in input order
    std::vector<CpTxOut> TxOut;     // the outputs asked for, in the order added
    std::optional<CashBackTxOut> CashBack;     // coin change
    std::optional<CashBackTxOut> SlpCashBack;  // token change

private:
    Status addOutput(const std::string& text, const bch::Address& address, const std::string& tokenId,
                     int64_t value, int64_t quantity);
    Status needWallet() const;
    bip44::Network network() const;
    Result<bip44::AccountKey> accountKey() const;
    Result<crypto::PrivateKey> keyFor(std::span<const uint8_t> script, const FinancingUxto& entry,
                                      const bip44::AccountKey& account) const;
    Status loadCandidates();
    Result<chainmote::FinancingUxtos> selectCoins(int64_t amount) const;
    Status sign(int index);

    WalletContext ctx_;
    chainmote::FinancingUxtos forcedUxtos_;
    std::vector<int32_t> ignoredUxtos_;
    chainmote::FinancingUxtos slpUxtos_;
    chainmote::FinancingUxtos bchUxtos_;
    int64_t customSignatureLen_ = 0;
    bool isSigned_ = false;
    bool areInputOrdered_ = false;
    int64_t freeCoinTotal_ = 0;
    int candidateLoads_ = 0;
};

// An empty builder over the wallet's context.
std::shared_ptr<WalletTransactionBuilder> NewTransactionBuilder(WalletContext ctx);

// Bytes of a transaction estimated before signing.
int64_t EstimateTxSize(std::size_t inputs, const std::vector<bch::TxOut>& outputs, bool withChange);

}  // namespace tlk::chainmote
