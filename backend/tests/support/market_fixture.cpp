/*
 * Builds signed transactions that spend a sale covenant or a bid covenant, from keys and values in
 * vector files, for checks of what the script interpreter accepts. The constructor makes the two
 * images (the outputs a covenant demands) and the scripts that commit to them. spend() picks a
 * case by name and runs one of the builders, which lay out inputs, the outputs they spend and the
 * new outputs, and sign last. Changes to the outputs come before signing, so the signatures are
 * made over the altered transaction. Spend::verify() then runs the inputs one by one.
 */
#include "support/market_fixture.h"

#include "chainmote/slp/slp.h"
#include "platform/bch/hd_key.h"
#include "platform/bch/interpreter.h"
#include "platform/bch/script.h"
#include "platform/bch/signer.h"
#include "support/bip44_vectors.h"
#include "support/temp_dir.h"

#include <fstream>
#include <map>
#include <stdexcept>

namespace tlk::test {
namespace {

// Throws on bad hex, so a broken vector file shows up by its text and not as a spend that fails
// for no clear reason.
bch::Bytes unhex(const std::string& h) {
    crypto::Bytes b;
    if (!crypto::fromHex(h, b)) throw std::runtime_error("bad hex in market vectors: " + h);
    return b;
}

// The reference points into the static document of marketVectors(), so it stays valid between
// calls.
const nlohmann::json& fixtureValues() { return marketVectors().at("fixture"); }

crypto::PrivateKey walletKey(int index) {
    const auto& xprv = bip44Vectors().at("addresses").at(index).at("xprv").get<std::string>();
    return bch::ExtendedKey::parse(xprv, bch::MainNetParams()).value().privateKey().value();
}

// The hash is copied with no reversal here and without a length check: the file must give it in
// the order the transaction holds it, at no more than prevout.hash's size.
bch::TxIn input(const char* name) {
    const auto& o = fixtureValues().at(name);
    bch::TxIn in;
    const auto hash = unhex(o.at("hash").get<std::string>());
    std::copy(hash.begin(), hash.end(), in.prevout.hash.begin());
    in.prevout.index = o.at("index").get<uint32_t>();
    return in;
}

int64_t valueOf(const char* name) { return fixtureValues().at(name).at("value").get<int64_t>(); }

// Output 0 is the message itself, so amounts[0] goes to output 1: {0, 0, q} gives q tokens to
// output 3.
bch::Bytes slpSend(const std::vector<uint64_t>& amounts) {
    return chainmote::slp::CreateOpReturnSend(1, unhex(fixtureValues().at("tokenId").get<std::string>()), amounts)
        .value();
}

bch::Address ownerOf(const crypto::PrivateKey& key) {
    const auto pub = key.publicKey().compressed();
    return {bch::AddressType::P2PKH, crypto::hash160(pub), &bch::MainNetParams()};
}

// The signature covers the value of the spent output and the new outputs, so both must be final.
// It does not cover the unlocking scripts, which is why the covenant input can be filled in before
// this one is signed.
Status signP2pkh(Spend& s, std::size_t index, const crypto::PrivateKey& key) {
    auto script = bch::signInput(s.tx, index, key, s.sourceOutputs[index].script, s.sourceOutputs[index].value);
    if (!script) return fail(script.error());
    s.tx.inputs[index].script = std::move(*script);
    return {};
}

}  // namespace

// Parsed once, on the first call. A file that cannot be read makes parse throw, and the next call
// tries again.
const nlohmann::json& marketVectors() {
    static const nlohmann::json j = [] {
        std::ifstream in(sourceDir() / "backend/tests/market/vectors/market.json");
        return nlohmann::json::parse(in);
    }();
    return j;
}

// sourceOutputs must have an entry for each input, at the same index. The first input that fails
// ends the check and its error is returned.
Status Spend::verify() const {
    for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
        if (auto s = bch::verifyInput(tx, i, sourceOutputs[i].script, sourceOutputs[i].value); !s) return s;
    }
    return {};
}

MarketFixture::MarketFixture()
    : seller(walletKey(fixtureValues().at("seller").get<int>())),
      bidder(walletKey(fixtureValues().at("bidder").get<int>())),
      taker(walletKey(fixtureValues().at("taker").get<int>())) {
    const auto& f = fixtureValues();
    const uint64_t quantity = f.at("quantity").get<uint64_t>();
    bch::Address commission{bch::AddressType::P2PKH, {}, &bch::MainNetParams()};
    const auto hash = unhex(f.at("commissionHash").get<std::string>());
    std::copy(hash.begin(), hash.end(), commission.hash.begin());
    // Outputs 1 and 2 pay the seller and the commission and carry no tokens; the whole quantity
    // goes to output 3, the first one after the image.
    saleImage = {{0, slpSend({0, 0, quantity})},
                 payTo(seller, f.at("askingPrice").get<int64_t>()),
                 {f.at("commission").get<int64_t>(), bch::payToAddress(commission)}};
    // Here the tokens go to output 1, the bidder's own, so the delivery lies within the image.
    bidImage = {{0, slpSend({quantity})}, payTo(bidder, 546)};
    // The script is made from the serialized image and the owner's address, so a change to an
    // image must come before this step.
    saleScript = market::GenerateMarketSmartContractScript(market::SerializeRequiredOutputs(saleImage), ownerOf(seller))
                     .value();
    bidScript = market::GenerateMarketSmartContractScript(market::SerializeRequiredOutputs(bidImage), ownerOf(bidder))
                    .value();
}

bch::TxOut MarketFixture::payTo(const crypto::PrivateKey& key, int64_t value) const {
    return {value, bch::payToAddress(ownerOf(key))};
}

// The output holds only the hash of the script; the spender has to show the script itself, byte
// for byte.
bch::TxOut MarketFixture::covenantOutput(const bch::Bytes& script, int64_t value) const {
    return {value, bch::payToScriptHash(crypto::hash160(script))};
}

Result<Spend> MarketFixture::takeListing(const Options& o) const {
    Spend s;
    s.sourceOutputs = {covenantOutput(saleScript, 546), payTo(taker, valueOf("takerOutpoint"))};
    s.tx.inputs = {input("saleOutpoint"), input("takerOutpoint")};
    s.tx.outputs = saleImage;
    // The optional outputs follow the image, at indexes 3 and 4; the first of them receives the
    // tokens.
    if (o.optional) s.tx.outputs.insert(s.tx.outputs.end(), {payTo(taker, 546), payTo(taker, 98'000)});
    if (o.mutate) o.mutate(s.tx.outputs);
    // The spent output stays locked to saleScript whatever o.script says, so another script fails
    // the hash comparison.
    const bch::Bytes& script = o.script ? *o.script : saleScript;
    Result<bch::Bytes> unlock;
    // getSmartContractSignature() takes no key, so a chosen signer needs the unlocking script put
    // together here.
    if (o.signer) {
        // The covenant branch by hand, with another key pair.
        auto head = market::SerializeRequiredInputs(s.tx, script, 0, o.value);
        auto sig = market::signSmartContractInput(s.tx, 0, script, *o.signer, o.value);
        if (!head || !sig) return fail("signing failed");
        bch::Bytes u;
        // The order of the pushes is fixed: pay-to-script-hash takes the last one as the redeem
        // script, and that script finds the others on the stack in the order they were left.
        bch::appendPush(u, o.signer->publicKey().compressed());
        bch::appendPush(u, *sig);
        bch::appendPush(u, bch::Bytes{0, 0, 0, 0, 0x41, 0, 0, 0});
        bch::appendPush(u, *head);
        // The image has three outputs, so the optional ones start at index 3; for a bid the same
        // argument is 2.
        bch::appendPush(u, market::SerializeOptionalOutputs(s.tx, 3));
        bch::appendPush(u, bch::Bytes{0x51});
        bch::appendPush(u, script);
        unlock = u;
    } else {
        // o.value is what gets signed, while verify() uses the 546 in sourceOutputs. With 547 the
        // two disagree.
        unlock = market::getSmartContractSignature(s.tx, script, 0, 3, o.value);
    }
    if (!unlock) return fail(unlock.error());
    s.tx.inputs[0].script = *unlock;
    if (auto r = signP2pkh(s, 1, taker); !r) return fail(r.error());
    return s;
}

// The covenant holds the bidder's money here, so its input carries the offer and not the 546 of a
// listing.
Result<Spend> MarketFixture::fillBid(bool optional) const {
    Spend s;
    const int64_t offer = valueOf("bidOutpoint");
    s.sourceOutputs = {covenantOutput(bidScript, offer), payTo(taker, valueOf("takerOutpoint"))};
    s.tx.inputs = {input("bidOutpoint"), input("takerOutpoint")};
    s.tx.outputs = bidImage;
    if (optional) s.tx.outputs.insert(s.tx.outputs.end(), {payTo(taker, 546), payTo(taker, 247'908)});
    auto unlock = market::getSmartContractSignature(s.tx, bidScript, 0, 2, offer);
    if (!unlock) return fail(unlock.error());
    s.tx.inputs[0].script = *unlock;
    if (auto r = signP2pkh(s, 1, taker); !r) return fail(r.error());
    return s;
}

// Both inputs have the same script and therefore demand the same first two outputs, so one
// delivery to the bidder meets both and the taker collects both offers.
Result<Spend> MarketFixture::fillTwoBids() const {
    Spend s;
    const int64_t first = valueOf("bidOutpoint"), second = valueOf("secondBidOutpoint");
    s.sourceOutputs = {covenantOutput(bidScript, first), covenantOutput(bidScript, second),
                       payTo(taker, valueOf("takerOutpoint"))};
    s.tx.inputs = {input("bidOutpoint"), input("secondBidOutpoint"), input("takerOutpoint")};
    s.tx.outputs = bidImage;
    s.tx.outputs.push_back(payTo(taker, 297'000));
    for (std::size_t i = 0; i < 2; ++i) {
        // Each input is signed for its own index and value: the first offer for input 0, the
        // second for input 1.
        auto unlock = market::getSmartContractSignature(s.tx, bidScript, i, 2, i == 0 ? first : second);
        if (!unlock) return fail(unlock.error());
        s.tx.inputs[i].script = *unlock;
    }
    if (auto r = signP2pkh(s, 2, taker); !r) return fail(r.error());
    return s;
}

// Takes the owner's branch, so the outputs need not follow the sale image: the tokens return to
// the seller at output 1. Only the covenant input uses signer; the other is signed by the seller,
// so a wrong key shows in input 0 alone.
Result<Spend> MarketFixture::withdrawListing(const crypto::PrivateKey& signer) const {
    Spend s;
    s.sourceOutputs = {covenantOutput(saleScript, 546), payTo(seller, valueOf("sellerOutpoint"))};
    s.tx.inputs = {input("saleOutpoint"), input("sellerOutpoint")};
    s.tx.outputs = {{0, slpSend({fixtureValues().at("quantity").get<uint64_t>()})}, payTo(seller, 546),
                    payTo(seller, 9'500)};
    auto unlock = market::getOwnerSignature(s.tx, saleScript, 0, signer, 546);
    if (!unlock) return fail(unlock.error());
    s.tx.inputs[0].script = *unlock;
    if (auto r = signP2pkh(s, 1, seller); !r) return fail(r.error());
    return s;
}

Result<Spend> MarketFixture::spend(const std::string& name) const {
    using Outputs = std::vector<bch::TxOut>;
    auto with = [](const std::function<void(Options&)>& set) {
        Options o;
        set(o);
        return o;
    };
    // m is captured by reference but copied into the options before with() returns, so the stored
    // function does not depend on it.
    auto mutated = [&](std::function<void(Outputs&)> m) { return with([&](Options& o) { o.mutate = m; }); };
    const auto randomKey = crypto::PrivateKey::fromBytes(unhex(fixtureValues().at("randomKey").get<std::string>()));
    const auto programKey = market::generateKeys();
    if (!randomKey || !programKey) return fail("fixture keys");
    bch::Bytes longer = saleScript;
    longer.push_back(0x00);
    // The table is built on each call, but only the chosen entry runs, and it does so before the
    // locals it refers to go away. In the mutated cases o[0] is the token message, o[1] the
    // seller's output and o[2] the commission. script[3 + 5] is byte 5 of the address hash, which
    // starts after three bytes in a pay-to-public-key-hash script.
    const std::map<std::string, std::function<Result<Spend>()>> spends = {
        {"take listing, no optional outputs", [&] { return takeListing({}); }},
        {"take listing, two optional outputs", [&] { return takeListing(with([](Options& o) { o.optional = true; })); }},
        {"fill bid, no optional outputs", [&] { return fillBid(false); }},
        {"fill bid, two optional outputs", [&] { return fillBid(true); }},
        {"two bids of one image filled with one delivery", [&] { return fillTwoBids(); }},
        {"take listing signed with a random key", [&] { return takeListing(with([&](Options& o) { o.signer = *randomKey; })); }},
        {"withdraw listing with the owner key", [&] { return withdrawListing(seller); }},
        {"asking price one satoshi higher",
         [&] { return takeListing(mutated([](Outputs& o) { o[1].value += 1; })); }},
        {"seller address hash byte changed",
         [&] { return takeListing(mutated([](Outputs& o) { o[1].script[3 + 5] ^= 0x01; })); }},
        {"token amount byte changed",
         [&] { return takeListing(mutated([](Outputs& o) { o[0].script.back() ^= 0x01; })); }},
        {"seller and commission outputs swapped",
         [&] { return takeListing(mutated([](Outputs& o) { std::swap(o[1], o[2]); })); }},
        {"commission output missing", [&] { return takeListing(mutated([](Outputs& o) { o.resize(2); })); }},
        {"withdraw listing with the program-wide key", [&] { return withdrawListing(programKey->privateKey); }},
        {"head carries another input value", [&] { return takeListing(with([](Options& o) { o.value = 547; })); }},
        {"redeem script with one extra byte", [&] { return takeListing(with([&](Options& o) { o.script = longer; })); }},
    };
    auto it = spends.find(name);
    // An unknown name gives an error that quotes it, so a misspelled case can be told from a spend
    // that fails.
    if (it == spends.end()) return fail("no spend named " + name);
    return it->second();
}

}  // namespace tlk::test
