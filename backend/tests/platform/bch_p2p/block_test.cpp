/*
 * Checks block hashing, filter building and parsing, with a genesis block as the starting point of
 * each test. Mainnet and testnet genesis blocks go through buildBasicFilter and filterHeader and
 * are compared with fixed values. A regtest block extended with two spends shows which items enter
 * a filter and that serializing and parsing give the same block back. Damaged copies of the
 * mainnet bytes must be refused.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/bch/block.h"

namespace tlk::bch {
namespace {
namespace block_test {

TEST(GenesisFilters, MatchThePublishedValues) {
    struct Case {
        const ChainParams* params;
        const char* filter;
        const char* header;
    };
    const Case cases[] = {
        {&MainNetParams(), "017fa880", "02c2392180d0ce2b5b6f8b08d39a11ffe831c673311a3ecf77b97fc3f0303c9f"},
        {&TestNet3Params(), "019dfca8", "21584579b7eb08997773e5aeff3a7f932700042d0ed2a6129012b7d7ae81b750"},
    };
    for (const auto& c : cases) {
        Block g = genesisBlock(*c.params);
        EXPECT_EQ(g.hash(), c.params->genesisHash);
        EXPECT_EQ(g.computeMerkleRoot(), g.header.merkleRoot);
        auto f = buildBasicFilter(g);
        ASSERT_TRUE(f);
        EXPECT_EQ(crypto::toHex(f->nBytes()), c.filter) << c.params->name;
        // A genesis block has no predecessor, so its filter header is chained to a zero hash.
        EXPECT_EQ(hashToDisplayHex(filterHeader(f->hash(), BlockHash{})), c.header) << c.params->name;
    }
}

Transaction spend(const OutPoint& from, std::vector<std::vector<uint8_t>> scripts) {
    Transaction tx;
    TxIn in;
    in.prevout = from;
    in.script = {0x51};
    tx.inputs.push_back(in);
    for (auto& s : scripts) tx.outputs.push_back({1000, s});
    return tx;
}

TEST(BlockItems, OutpointsOfSpendsAndNonEmptyScriptsWithoutDuplicates) {
    Block b = genesisBlock(RegTestParams());
    OutPoint op;
    op.hash.fill(0xab);
    // Four different bytes make the byte order visible: the item must end in 04 03 02 01, the
    // index in little-endian form.
    op.index = 0x01020304;
    const std::vector<uint8_t> p2pkh = {0x76, 0xa9, 0x14, 1, 2, 3, 0x88, 0xac};
    const std::vector<uint8_t> opReturn = {0x6a, 0x04, 'T', 'L', 'K', 'T'};
    // Of these four outputs two distinct scripts should remain, since the empty one is skipped and
    // p2pkh appears twice.
    b.transactions.push_back(spend(op, {p2pkh, opReturn, {}, p2pkh}));
    b.transactions.push_back(spend(op, {p2pkh}));  // the same outpoint again (a double spend in the set)
    b.header.merkleRoot = b.computeMerkleRoot();

    auto items = basicFilterItems(b);
    std::vector<uint8_t> outpoint(op.hash.begin(), op.hash.end());
    outpoint.insert(outpoint.end(), {0x04, 0x03, 0x02, 0x01});
    const auto& coinbaseScript = b.transactions[0].outputs[0].script;
    // One outpoint and three scripts. The outpoint is spent twice but listed once, and the
    // coinbase input adds nothing.
    std::set<std::vector<uint8_t>> want = {outpoint, p2pkh, opReturn, coinbaseScript};
    EXPECT_EQ(std::set<std::vector<uint8_t>>(items.begin(), items.end()), want);
    // The set comparison above would hide repeats, so the raw count is checked too.
    EXPECT_EQ(items.size(), 4u);

    auto f = buildBasicFilter(b);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->match(filterKey(b.hash()), opReturn));
    EXPECT_TRUE(f->match(filterKey(b.hash()), outpoint));

    auto back = Block::parse(b.serialize());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, b);
}

TEST(BlockParse, RefusesHostileCountsAndTrailingBytes) {
    auto raw = genesisBlock(MainNetParams()).serialize();
    auto trailing = raw;
    trailing.push_back(0);
    EXPECT_FALSE(Block::parse(trailing));
    std::vector<uint8_t> huge(raw.begin(), raw.begin() + 80);
    // After the 80-byte header this count claims 0x0fffffff transactions, about 268 million, with
    // no bytes behind it.
    huge.insert(huge.end(), {0xfe, 0xff, 0xff, 0xff, 0x0f});
    EXPECT_FALSE(Block::parse(huge));
    // One byte short of a full header.
    EXPECT_FALSE(Block::parse(std::span(raw.data(), 79)));
}

}  // namespace block_test
}  // namespace
}  // namespace tlk::bch
