/*
 * Binds the player, wallet, address, token and transaction records to their tables and columns.
 * Each Table() returns one list, built on the first call and shared by all later callers, which
 * getValue, setValue, toJson and fromJson walk field by field. The foreign keys lead from
 * addresses, transactions and coins to WALLET, from WALLET to PLAYER, and from inputs, outputs and
 * coins to TX and SLP_TOKEN, so a referenced row has to exist before its ID can be stored. No
 * field here sets a JSON key, so the first string of each entry is also its key in JSON.
 */
#include "tdb/models/wallet_records.h"

namespace tlk::tdb::models {

// Column and record names are independent: "CurrentProffesion" is the JSON key and PROFESSION the
// column. Changing the first string alters the JSON form, changing the second alters the table.
const TableDecl<DbPlayer>& DbPlayer::Table() {
    using R = DbPlayer;
    static const TableDecl<R>& t = *new TableDecl<R>{"PLAYER", "DbPlayer", {
        Col("ID", "ID", &R::ID),
        Col("Username", "USERNAME", &R::Username),
        Col("CommPercentageInt64", "COMMISSION_PERCENTAGE", &R::CommPercentageInt64),
        Col("CurrentTier", "CURRENT_TIER", &R::CurrentTier),
        Col("XpCounter", "XP_COUNTER", &R::XpCounter),
        Col("InsertDate", "INSERT_DATE", &R::InsertDate),
        Col("CurrentProffesion", "PROFESSION", &R::CurrentProffesion),
        Col("CurrentEcoSystem", "ECO_SYSTEM", &R::CurrentEcoSystem),
    }};
    return t;
}

// WifImportDate is nullable but no foreign key, so getValue writes its zero value as it is and not
// as NULL. A NULL read from the column still becomes the zero value.
const TableDecl<DbWallet>& DbWallet::Table() {
    using R = DbWallet;
    static const TableDecl<R>& t = *new TableDecl<R>{"WALLET", "DbWallet", {
        Col("ID", "ID", &R::ID),
        Col("PlayerID", "PLAYER_ID", &R::PlayerID).Fk("PLAYER(ID)"),
        Col("Currency", "CURRENCY", &R::Currency),
        Col("NetworkType", "NETWORK_TYPE", &R::NetworkType),
        Col("PrivateKey", "PRIVATE_KEY", &R::PrivateKey),
        Col("IsWifImported", "WIF_IMPORTED", &R::IsWifImported),
        Col("WifImportDate", "WIF_IMPORT_DATE", &R::WifImportDate).Nullable(),
        Col("InsertDate", "INSERT_DATE", &R::InsertDate),
        Col("Bip39Seed", "BIP_39_SEED", &R::Bip39Seed),
        Col("LastUsedPubKeyIndex", "LAST_PUB_KEY_INDEX", &R::LastUsedPubKeyIndex),
        Col("LastScannedBlock", "LAST_SCANNED_BLOCK", &R::LastScannedBlock),
        Col("LastScannedBlockHeight", "LAST_SCANNED_BLOCK_HEIGHT", &R::LastScannedBlockHeight),
    }};
    return t;
}

// One row holds the three address forms of one key index, with the wallet as owner. The index
// column is PUB_KEY_IX, without the "d" of the member name.
const TableDecl<DbPublicAddr>& DbPublicAddr::Table() {
    using R = DbPublicAddr;
    static const TableDecl<R>& t = *new TableDecl<R>{"PUBLIC_ADDR", "DbPublicAddr", {
        Col("ID", "ID", &R::ID),
        Col("WalletID", "WALLET_ID", &R::WalletID).Fk("WALLET(ID)"),
        Col("PubKeyIdx", "PUB_KEY_IX", &R::PubKeyIdx),
        Col("LegacyAddr", "LEGACY_ADDR", &R::LegacyAddr),
        Col("BchAddr", "BCH_ADDR", &R::BchAddr),
        Col("SlpAddr", "SLP_ADDR", &R::SlpAddr),
        Col("IsUsed", "IS_USED", &R::IsUsed),
    }};
    return t;
}

// ID is the local row number and TokenID a separate value. The SLP_TOKEN_ID columns of other
// tables refer to ID, so a TokenID must not be stored in them.
const TableDecl<DbSlpToken>& DbSlpToken::Table() {
    using R = DbSlpToken;
    static const TableDecl<R>& t = *new TableDecl<R>{"SLP_TOKEN", "DbSlpToken", {
        Col("ID", "ID", &R::ID),
        Col("TokenID", "TOKEN_ID", &R::TokenID),
        Col("TokenType", "TOKEN_TYPE", &R::TokenType),
        Col("Ticker", "TICKER", &R::Ticker),
        Col("Name", "NAME", &R::Name),
        Col("DocumentUri", "DOCUMENT_URI", &R::DocumentUri),
        Col("DocumentHash", "DOCUMENT_HASH", &R::DocumentHash),
        Col("Decimals", "DECIMALS", &R::Decimals),
        Col("MintBatonVout", "MINT_BATON_VOUT", &R::MintBatonVout),
        Col("Quantity", "QUANTITY", &R::Quantity),
    }};
    return t;
}

// TxHash is indexed for lookup, but the declaration does not make it unique. BatchID has no
// foreign key, so a 0 in it is stored as 0 and not as NULL.
const TableDecl<DbTx>& DbTx::Table() {
    using R = DbTx;
    static const TableDecl<R>& t = *new TableDecl<R>{"TX", "DbTx", {
        Col("ID", "ID", &R::ID),
        Col("WalletID", "WALLET_ID", &R::WalletID).Fk("WALLET(ID)"),
        Col("TxHash", "TX_HASH", &R::TxHash).Index(),
        Col("TxOutValue", "TX_OUT_VALUE", &R::TxOutValue),
        Col("TxReturnValue", "TX_RETURN_VALUE", &R::TxReturnValue),
        Col("TxDate", "TX_DATE", &R::TxDate),
        Col("Status", "STATUS", &R::Status),
        Col("Type", "TYPE", &R::Type),
        Col("BatchID", "BATCH_ID", &R::BatchID),
    }};
    return t;
}

// Refers to TX twice: TxInID is required, while TxOutID may be NULL, so a row can be stored before
// it has an outgoing transaction. As 32-bit foreign keys, TxOutID and SlpTokenID go from 0 to NULL
// when written and back to 0 when read. TxHash is kept in the row too, with its own index, so a
// search by hash needs no join with TX.
const TableDecl<DbUxto>& DbUxto::Table() {
    using R = DbUxto;
    static const TableDecl<R>& t = *new TableDecl<R>{"UXTO", "DbUxto", {
        Col("ID", "ID", &R::ID),
        Col("WalletID", "WALLET_ID", &R::WalletID).Fk("WALLET(ID)"),
        Col("TxInID", "TXIN_ID", &R::TxInID).Fk("TX(ID)"),
        Col("TxOutID", "TXOUT_ID", &R::TxOutID).Nullable().Fk("TX(ID)"),
        Col("SlpTokenID", "SLP_TOKEN_ID", &R::SlpTokenID).Nullable().Fk("SLP_TOKEN(ID)"),
        Col("TxHash", "TX_HASH", &R::TxHash).Index(),
        Col("Idx", "IDX", &R::Idx),
        Col("Value", "VALUE", &R::Value),
        Col("TxDate", "TX_DATE", &R::TxDate),
        Col("SenderAddress", "SENDER_ADDR", &R::SenderAddress),
        Col("PubScript", "PUB_SCRIPT", &R::PubScript),
        Col("OpRetScript", "OP_RET_SCRIPT", &R::OpRetScript),
        Col("SlpQuantity", "SLP_QUANTITY", &R::SlpQuantity),
        Col("Status", "STATUS", &R::Status),
        Col("InsertDate", "INSERT_DATE", &R::InsertDate),
        Col("IsTokenGenesis", "IS_TOKEN_GENESIS", &R::IsTokenGenesis),
        Col("IsTokenMintBaton", "IS_TOKEN_MINT_BATON", &R::IsTokenMintBaton),
    }};
    return t;
}

// Address is stored in SENDER_ADDR here but in RECEIVER_ADDR by DbTxIn, so a statement written
// with column names for one table does not fit the other.
const TableDecl<DbTxOut>& DbTxOut::Table() {
    using R = DbTxOut;
    static const TableDecl<R>& t = *new TableDecl<R>{"TX_OUT", "DbTxOut", {
        Col("ID", "ID", &R::ID),
        Col("TxID", "TX_ID", &R::TxID).Fk("TX(ID)"),
        Col("SlpTokenID", "SLP_TOKEN_ID", &R::SlpTokenID).Nullable().Fk("SLP_TOKEN(ID)"),
        Col("PubScript", "PUB_SCRIPT", &R::PubScript),
        Col("Address", "SENDER_ADDR", &R::Address),
        Col("Value", "VALUE", &R::Value),
        Col("Idx", "IDX", &R::Idx),
        Col("SlpQuantity", "SLP_QUANTITY", &R::SlpQuantity),
    }};
    return t;
}

// SlpTokenID is nullable, so an input without a token is stored with NULL there. PrevTxHash is
// plain text and no foreign key, so the earlier transaction need not have a row in TX.
const TableDecl<DbTxIn>& DbTxIn::Table() {
    using R = DbTxIn;
    static const TableDecl<R>& t = *new TableDecl<R>{"TX_IN", "DbTxIn", {
        Col("ID", "ID", &R::ID),
        Col("TxID", "TX_ID", &R::TxID).Fk("TX(ID)"),
        Col("SlpTokenID", "SLP_TOKEN_ID", &R::SlpTokenID).Nullable().Fk("SLP_TOKEN(ID)"),
        Col("PubScript", "PUB_SCRIPT", &R::PubScript),
        Col("Address", "RECEIVER_ADDR", &R::Address),
        Col("Value", "VALUE", &R::Value),
        Col("Idx", "IDX", &R::Idx),
        Col("SlpQuantity", "SLP_QUANTITY", &R::SlpQuantity),
        // Not indexed: existing files were created without it.
        Col("PrevTxHash", "PREV_TX_HASH", &R::PrevTxHash),
    }};
    return t;
}

// The table name is empty and each field is declared with Mem, so this record has no place in the
// database. The list still gives toJson and fromJson what they need, and its order sets the order
// of the keys.
const TableDecl<UxtoItem>& UxtoItem::Table() {
    using R = UxtoItem;
    static const TableDecl<R>& t = *new TableDecl<R>{"", "UxtoItem", {
        Mem("ID", &R::ID),
        Mem("TxHash", &R::TxHash),
        Mem("TxType", &R::TxType),
        Mem("Value", &R::Value),
        Mem("TokenTicker", &R::TokenTicker),
        Mem("TokenID", &R::TokenID),
        Mem("TokenQuantity", &R::TokenQuantity),
        Mem("TxDate", &R::TxDate),
        Mem("Status", &R::Status),
    }};
    return t;
}

// Has no foreign keys, so rows can be stored without a matching WALLET or TX row. Only TX_HASH is
// indexed; Idx tells apart several outputs that share a hash.
const TableDecl<DbOperatorOutput>& DbOperatorOutput::Table() {
    using R = DbOperatorOutput;
    static const TableDecl<R>& t = *new TableDecl<R>{"OPERATOR_OUTPUT", "DbOperatorOutput", {
        Col("ID", "ID", &R::ID),
        Col("TxHash", "TX_HASH", &R::TxHash).Index(),
        Col("Idx", "IDX", &R::Idx),
        Col("Value", "VALUE", &R::Value),
        Col("PubScript", "PUB_SCRIPT", &R::PubScript),
        Col("Height", "HEIGHT", &R::Height),
    }};
    return t;
}

}  // namespace tlk::tdb::models
