#include "market/market_records.h"

#include "chainmote/transaction_builder.h"
#include "platform/json/writer.h"

#include <openssl/evp.h>

namespace tlk::market {
namespace {

using Json = nlohmann::ordered_json;

std::string base64(const bch::Bytes& b) {
    std::string out(4 * ((b.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), b.data(), static_cast<int>(b.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

Json cashBackJson(const std::optional<chainmote::CashBackTxOut>& c) {
    if (!c) return nullptr;
    return Json{{"aAmount", c->Amount},
                {"sequence", c->Sequence},
                {"_", base64(c->PubScript)},
                {"pubScript", c->PubScriptHex},
                {"tokenQuantity", c->TokenQuantity},
                {"dbTokenId", c->DbTokenID},
                {"persistInDb", c->PersistInDb}};
}

Json builderJson(const chainmote::WalletTransactionBuilder* b) {
    if (!b) return nullptr;
    return Json{{"rawTx", b->RawTxJson},
                {"totalAmountRequired", b->TotalAmountRequired},
                {"networkFee", b->NetworkFee},
                {"estimatedTxSize", b->EstimatedTxSize},
                {"minerFeePerByte", b->MinerFeePerByte},
                {"actualTxSize", b->ActualTxSize},
                {"cashBack", cashBackJson(b->CashBack)},
                {"slpCashBack", cashBackJson(b->SlpCashBack)},
                {"txHash", b->TxHashString},
                {"tokenId", b->TokenId},
                {"isTokenCancel", b->IsTokenCancel},
                {"tokenDbId", b->TokenDbID}};
}

Json baseJson(const chainmote::BaseTransaction& base) {
    return Json{{"builder", builderJson(base.TxBuilder.get())},
                {"created", base.CreateDate},
                {"txType", base.TxType},
                {"batchID", base.BatchID}};
}

}  // namespace

std::string MarketTransactionRecord::ToJson() const { return toJson(*this); }

Json MarketTransactionRecord::fields() const { return Json{{"base", baseJson(Base)}}; }

Json TokenSaleTransaction::fields() const {
    Json j = MarketTransactionRecord::fields();
    j["AssetCode"] = AssetCode;
    return j;
}

Json TokenBuyTransaction::fields() const {
    Json j = MarketTransactionRecord::fields();
    j["AssetCode"] = AssetCode;
    return j;
}

std::string toJson(const MarketTransactionRecord& record) {
    if (const auto& builder = record.Base.TxBuilder) (void)builder->RawTxToJsonString();
    auto text = json::write(record.fields(), json::Layout::Indented);
    return text ? *text : text.error().message();
}

}  // namespace tlk::market
