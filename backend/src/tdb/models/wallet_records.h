// Records of the player, wallet and chain tables (PLAYER, WALLET,
// PUBLIC_ADDR, SLP_TOKEN, TX, UXTO, TX_OUT, TX_IN, OPERATOR_OUTPUT) and the wallet's
// transaction-list line UxtoItem. Plain values: copy them freely between
// threads.
#pragma once

#include "tdb/models/table.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tlk::tdb::models {

// The longest user name, in bytes of UTF-8, that a game starts with. The name
// goes out with every chat line (which must fit one frame) and into fight
// logs whole; boat entries carry at most their own text bound of it.
inline constexpr std::size_t kMaxPlayerNameBytes = 256;

struct DbPlayer {
    int32_t ID = 0;
    std::string Username;
    int64_t CommPercentageInt64 = 0;
    int32_t CurrentTier = 0;
    int32_t XpCounter = 0;
    int64_t InsertDate = 0;
    std::string CurrentProffesion;
    int32_t CurrentEcoSystem = 0;

    static const TableDecl<DbPlayer>& Table();
    int32_t GetID() const { return ID; }
    void SetID(int32_t id) { ID = id; }
    // The stored rate divided by 100000 (5000 gives 0.05).
    double GetCommissionPercentage() const { return static_cast<double>(CommPercentageInt64) / 100000.0; }
};

struct DbWallet {
    int32_t ID = 0;
    int32_t PlayerID = 0;
    int32_t Currency = 0;
    int32_t NetworkType = 0;
    std::string PrivateKey;
    int32_t IsWifImported = 0;
    int64_t WifImportDate = 0;
    int64_t InsertDate = 0;
    std::string Bip39Seed;
    int32_t LastUsedPubKeyIndex = 0;
    std::string LastScannedBlock;
    int32_t LastScannedBlockHeight = 0;

    static const TableDecl<DbWallet>& Table();
    int32_t GetID() const { return ID; }
    void SetID(int32_t id) { ID = id; }
};

struct DbPublicAddr {
    int32_t ID = 0;
    int32_t WalletID = 0;
    int32_t PubKeyIdx = 0;
    std::string LegacyAddr;
    std::string BchAddr;
    std::string SlpAddr;
    int32_t IsUsed = 0;

    static const TableDecl<DbPublicAddr>& Table();
    int32_t GetID() const { return ID; }
    void SetID(int32_t id) { ID = id; }
};

struct DbSlpToken {
    int32_t ID = 0;
    std::string TokenID;
    int32_t TokenType = 0;
    std::string Ticker;
    std::string Name;
    std::string DocumentUri;
    std::string DocumentHash;
    int32_t Decimals = 0;
    int32_t MintBatonVout = 0;
    int64_t Quantity = 0;

    static const TableDecl<DbSlpToken>& Table();
    int32_t GetID() const { return ID; }
    void SetID(int32_t id) { ID = id; }
};

struct DbTx {
    int32_t ID = 0;
    int32_t WalletID = 0;
    std::string TxHash;
    int64_t TxOutValue = 0;
    int64_t TxReturnValue = 0;
    int64_t TxDate = 0;
    int32_t Status = 0;
    std::string Type;
    int32_t BatchID = 0;

    static const TableDecl<DbTx>& Table();
    int32_t GetID() const { return ID; }
    void SetID(int32_t id) { ID = id; }
};

struct DbUxto {
    int32_t ID = 0;
    int32_t WalletID = 0;
    int32_t TxInID = 0;
    int32_t TxOutID = 0;
    int32_t SlpTokenID = 0;
    std::string TxHash;
    int32_t Idx = 0;
    int64_t Value = 0;
    int64_t TxDate = 0;
    std::string SenderAddress;
    std::string PubScript;
    std::string OpRetScript;
    int64_t SlpQuantity = 0;
    int32_t Status = 0;
    int64_t InsertDate = 0;
    int32_t IsTokenGenesis = 0;
    int32_t IsTokenMintBaton = 0;

    static const TableDecl<DbUxto>& Table();
    int32_t GetID() const { return ID; }
    void SetID(int32_t id) { ID = id; }
    bool IsSpent() const { return Status == 1; }
};

struct DbTxOut {
    int32_t ID = 0;
    int32_t TxID = 0;
    int32_t SlpTokenID = 0;
    std::string PubScript;
    std::string Address;
    int64_t Value = 0;
    int32_t Idx = 0;
    int64_t SlpQuantity = 0;

    static const TableDecl<DbTxOut>& Table();
    int32_t GetID() const { return ID; }
    void SetID(int32_t id) { ID = id; }
};

struct DbTxIn {
    int32_t ID = 0;
    int32_t TxID = 0;
    int32_t SlpTokenID = 0;
    std::string PubScript;
    std::string Address;
    int64_t Value = 0;
    int32_t Idx = 0;
    int64_t SlpQuantity = 0;
    std::string PrevTxHash;

    static const TableDecl<DbTxIn>& Table();
    int32_t GetID() const { return ID; }
    void SetID(int32_t id) { ID = id; }
};

// An output paid to one of the operator's addresses, seen in a block. Only
// inputs that spend one of these, under a valid signature, make a chain record
// count as published by the operator.
struct DbOperatorOutput {
    int32_t ID = 0;
    std::string TxHash;
    int32_t Idx = 0;
    int64_t Value = 0;
    std::string PubScript;  // lower-case hex
    int32_t Height = 0;     // of the block that reported it

    static const TableDecl<DbOperatorOutput>& Table();
    int32_t GetID() const { return ID; }
    void SetID(int32_t id) { ID = id; }
};

// One line of the wallet's transaction list (no table; filled by GetUxtos).
struct UxtoItem {
    int32_t ID = 0;
    std::string TxHash;
    std::string TxType;
    int64_t Value = 0;
    std::string TokenTicker;
    int64_t TokenID = 0;
    int64_t TokenQuantity = 0;
    int64_t TxDate = 0;
    int32_t Status = 0;

    static const TableDecl<UxtoItem>& Table();
};

}  // namespace tlk::tdb::models
