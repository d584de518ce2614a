#include "platform/bch/chain_params.h"

#include <algorithm>

#include "base/result.h"

namespace tlk::bch {

BlockHash hashFromDisplayHex(const std::string& hex) {
    crypto::Bytes b;
    if (!crypto::fromHex(hex, b) || b.size() != 32) fatal("bad built-in hash: " + hex);
    BlockHash h{};
    std::reverse_copy(b.begin(), b.end(), h.begin());
    return h;
}

std::string hashToDisplayHex(const BlockHash& hash) {
    BlockHash r{};
    std::reverse_copy(hash.begin(), hash.end(), r.begin());
    return crypto::toHex(r);
}

namespace {

std::vector<uint8_t> bytesFromHex(const std::string& hex) {
    crypto::Bytes b;
    if (!crypto::fromHex(hex, b)) fatal("bad built-in hex");
    return b;
}

std::array<uint8_t, 32> limitFromHex(const std::string& hex) {
    auto b = bytesFromHex(hex);
    std::array<uint8_t, 32> out{};
    std::copy(b.begin(), b.end(), out.begin());
    return out;
}

// The coinbase of the original genesis block, shared by every network here.
const char* kGenesisCoinbase =
    "01000000010000000000000000000000000000000000000000000000000000000000000000ffffffff4d04ffff001d01"
    "04455468652054696d65732030332f4a616e2f32303039204368616e63656c6c6f72206f6e206272696e6b206f662073"
    "65636f6e64206261696c6f757420666f722062616e6b73ffffffff0100f2052a01000000434104678afdb0fe55482719"
    "67f1a67130b7105cd6a828e03909a67962e0ea1f61deb649f6bc3f4cef38c4f35504e51ec112de5c384df7ba0b8d578a"
    "4c702b6bf11d5fac00000000";
const char* kGenesisMerkle = "4a5e1e4baab89f3a32518a88c31bc87f618f76673e2cc77ab2127b7afdeda33b";

ChainParams base() {
    ChainParams c;
    c.genesis.version = 1;
    c.genesis.merkleRoot = hashFromDisplayHex(kGenesisMerkle);
    c.genesisCoinbaseTx = bytesFromHex(kGenesisCoinbase);
    return c;
}

}  // namespace

const ChainParams& MainNetParams() {
    static const ChainParams& p = *new ChainParams([] {
        ChainParams c = base();
        c.name = "mainnet";
        c.cashAddrPrefix = "bitcoincash";
        c.slpAddrPrefix = "simpleledger";
        c.legacyPubKeyHashAddrId = 0x00;
        c.legacyScriptHashAddrId = 0x05;
        c.netMagic = {0xe3, 0xe1, 0xf3, 0xe8};
        c.defaultPort = "8333";
        // The seeders of Bitcoin Cash Node's main network parameters
        // (src/chainparams.cpp), in its order. The filtering flags follow the
        // seed lists of Bitcoin Unlimited and bchd; seeders that neither marks
        // as filtering are asked by their plain names, last.
        c.dnsSeeds = {
            {"seed.flowee.cash", true},
            {"seed-bch.bitcoinforks.org", true},
            {"btccash-seeder.bitcoinunlimited.info", true},
            {"seed.bchd.cash", true},
            {"seed.bch.loping.net", true},
            {"dnsseed.electroncash.de", true},
            {"bchseed.c3-soft.com", false},
            {"bch.bitjson.com", false},
        };
        c.genesis.timestamp = 1231006505;
        c.genesis.bits = 0x1d00ffff;
        c.genesis.nonce = 2083236893;
        c.genesisHash = hashFromDisplayHex("000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f");
        c.powLimit = limitFromHex("00000000ffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
        c.powLimitBits = 0x1d00ffff;
        c.uahfForkHeight = 478558;
        c.daaForkHeight = 504031;
        c.magneticAnomalyForkHeight = 556766;
        c.asert = {661647, 0x1804dafe, 1605447844, 172800};
        c.configChunkFirstHeight = 684121;
        c.tokenAssetFirstHeight = 695305;
        const std::pair<int32_t, const char*> cps[] = {
            {11111, "0000000069e244f73d78e8fd29ba2fd2ed618bd6fa2ee92559f542fdb26e7c1d"},
            {33333, "000000002dd5588a74784eaa7ab0507a18ad16a236e7b1ce69f00d7ddfb5d0a6"},
            {74000, "0000000000573993a3c9e41ce34471c079dcf5f52a0e824a81e7f953b8661a20"},
            {105000, "00000000000291ce28027faea320c8d2b054b2e0fe44a773f3eefb151d6bdc97"},
            {134444, "00000000000005b12ffd4cd315cd34ffd4a594f430ac814c91184a0d42d2b0fe"},
            {168000, "000000000000099e61ea72015e79632f216fe6cb33d7899acb35b75c8303b763"},
            {193000, "000000000000059f452a5f7340de6682a977387c17010ff6e6c3bd83ca8b1317"},
            {210000, "000000000000048b95347e83192f69cf0366076336c639f9b7228e9ba171342e"},
            {216116, "00000000000001b4f4b433e81ee46494af945cf96014816a4e2370f11b23df4e"},
            {225430, "00000000000001c108384350f74090433e7fcf79a606b8e797f065b130575932"},
            {250000, "000000000000003887df1f29024b06fc2200b55f8af8f35453d7be294df2d214"},
            {279000, "0000000000000001ae8c72a0b0c301f67e3afca10e819efa9041e458e9bd7e40"},
            {295000, "00000000000000004d9b4ef50f0f9d686fd69db2e03af35a100370c64632a983"},
            {478558, "0000000000000000011865af4122fe3b144e2cbeea86142e8ff2fb4107352d43"},
            {504031, "0000000000000000011ebf65b60d0a3de80b8175be709d653b4c1a1beeb6ab9c"},
            {530359, "0000000000000000011ada8bd08f46074f44a8f155396f43e38acf9501c49103"},
            {556767, "0000000000000000004626ff6e3b936941d341c5932ece4357eeccac44e6d56c"},
            // The first block under aserti3-2d on this chain; the chain that
            // split from it in November 2020 has another block here.
            {661648, "0000000000000000029e471c41818d24b8b74c911071c4ef0b4a0509f9b5a8ce"},
        };
        for (const auto& [h, hex] : cps) c.checkpoints.push_back({h, hashFromDisplayHex(hex)});
        return c;
    }());
    return p;
}

const ChainParams& TestNet3Params() {
    static const ChainParams& p = *new ChainParams([] {
        ChainParams c = base();
        c.name = "testnet3";
        c.cashAddrPrefix = "bchtest";
        c.slpAddrPrefix = "slptest";
        c.legacyPubKeyHashAddrId = 0x6f;
        c.legacyScriptHashAddrId = 0xc4;
        c.netMagic = {0xf4, 0xe5, 0xf3, 0xf4};
        c.defaultPort = "18333";
        // Test network 3 seeders of Bitcoin Cash Node (src/chainparams.cpp)
        // and Bitcoin Unlimited, flagged as for the main network.
        c.dnsSeeds = {
            {"testnet-seed.bchd.cash", true},
            {"seed.tbch.loping.net", true},
            {"testnet-seed-bch.bitcoinforks.org", true},
            {"testnet-seed.bitcoinunlimited.info", false},
        };
        c.genesis.timestamp = 1296688602;
        c.genesis.bits = 0x1d00ffff;
        c.genesis.nonce = 414098458;
        c.genesisHash = hashFromDisplayHex("000000000933ea01ad0ee984209779baaec3ced90fa3f408719526f8d77f4943");
        c.powLimit = limitFromHex("00000000ffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
        c.powLimitBits = 0x1d00ffff;
        c.reduceMinDifficulty = true;
        c.minDiffReductionTime = 20 * 60;
        c.uahfForkHeight = 1155875;
        c.daaForkHeight = 1188697;
        c.magneticAnomalyForkHeight = 1267996;
        c.asert = {1421481, 0x1d00ffff, 1605445400, 3600};
        // The main network's heights: the game has always counted from
        // them on this network too.
        c.configChunkFirstHeight = 684121;
        c.tokenAssetFirstHeight = 695305;
        const std::pair<int32_t, const char*> cps[] = {
            {546, "000000002a936ca763904c3c35fce2f3556c559c0214345d31b1bcebf76acb70"},
            {1155875, "00000000f17c850672894b9a75b63a1e72830bbd5f4c8889b5c1a80e7faef138"},
            {1188697, "0000000000170ed0918077bde7b4d36cc4c91be69fa09211f748240dabe047fb"},
        };
        for (const auto& [h, hex] : cps) c.checkpoints.push_back({h, hashFromDisplayHex(hex)});
        return c;
    }());
    return p;
}

const ChainParams& RegTestParams() {
    static const ChainParams& p = *new ChainParams([] {
        ChainParams c = base();
        c.name = "regtest";
        c.cashAddrPrefix = "bchreg";
        c.slpAddrPrefix = "slpreg";
        c.legacyPubKeyHashAddrId = 0x6f;
        c.legacyScriptHashAddrId = 0xc4;
        c.netMagic = {0xda, 0xb5, 0xbf, 0xfa};
        c.defaultPort = "18444";
        c.genesis.timestamp = 1296688602;
        c.genesis.bits = 0x207fffff;
        c.genesis.nonce = 2;
        c.genesisHash = hashFromDisplayHex("0f9188f13cb7b2c71f2a335e3a4fc328bf5beb436012afca590b1a11466e2206");
        c.powLimit = limitFromHex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
        c.powLimitBits = 0x207fffff;
        // No minimum-difficulty walk: generated test chains keep the limit
        // bits, and the walk would cost a store read per header.
        c.reduceMinDifficulty = false;
        // Far above any test chain: without retargets, every block carries the
        // limit bits and needs only a couple of hashing tries.
        c.uahfForkHeight = 100000000;
        c.daaForkHeight = 100000001;
        c.magneticAnomalyForkHeight = 100000000;
        c.asert = {100000002, 0x207fffff, 0, 3600};
        // Regtest nodes never retarget: blocks keep the limit bits however
        // fast they come.
        c.noRetargeting = true;
        // The game's records count from the start of a test chain.
        c.configChunkFirstHeight = 0;
        c.tokenAssetFirstHeight = 0;
        return c;
    }());
    return p;
}

}  // namespace tlk::bch
