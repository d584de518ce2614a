// Parameters of the Bitcoin Cash networks the backend can follow: the main
// network and test network 3 (selectable by the configuration), and a regtest
// set used by tests only. Plain data; one immutable instance per network,
// safe to read from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/crypto/hash.h"

namespace tlk::bch {

// Block hashes are kept as the 32 digest bytes in computed order (the reverse
// of the usual display order).
using BlockHash = crypto::Hash256;

struct Checkpoint {
    int32_t height = 0;
    BlockHash hash{};
};

// The genesis block header, spelled out so the chain parameters stay plain
// data below the block layer.
struct GenesisHeader {
    int32_t version = 1;
    BlockHash merkleRoot{};
    uint32_t timestamp = 0;
    uint32_t bits = 0;
    uint32_t nonce = 0;
};

// The block from which the aserti3-2d difficulty rule counts (the last block
// before it took effect). Headers above anchorHeight follow that rule.
struct AsertAnchor {
    int32_t height = 0;
    uint32_t bits = 0;
    int64_t parentTime = 0;  // time of the anchor's parent block
    int64_t halfLife = 0;    // seconds
};

// A DNS seeder: its host name, and whether it answers service-filtered names
// ("x<services in hex>.<host>").
struct DNSSeed {
    std::string host;
    bool hasFiltering = false;
    bool operator==(const DNSSeed&) const = default;
};

struct ChainParams {
    std::string name;            // "mainnet", "testnet3", "regtest"
    std::string cashAddrPrefix;  // "bitcoincash", "bchtest", "bchreg"
    std::string slpAddrPrefix;   // "simpleledger", "slptest", "slpreg"
    uint8_t legacyPubKeyHashAddrId = 0;
    uint8_t legacyScriptHashAddrId = 0;

    // Peer-to-peer network.
    std::array<uint8_t, 4> netMagic{};  // as sent on the wire
    std::string defaultPort;
    // Seeders that filter by service bits come first.
    std::vector<DNSSeed> dnsSeeds;

    // Genesis block: its header, its single (coinbase) transaction in wire
    // form, and its hash.
    GenesisHeader genesis;
    std::vector<uint8_t> genesisCoinbaseTx;
    BlockHash genesisHash{};

    // Proof of work. powLimit is the big-endian 256-bit ceiling target.
    std::array<uint8_t, 32> powLimit{};
    uint32_t powLimitBits = 0;
    int64_t targetTimePerBlock = 600;  // seconds
    int64_t targetTimespan = 14 * 24 * 3600;
    int64_t retargetAdjustmentFactor = 4;
    bool reduceMinDifficulty = false;
    int64_t minDiffReductionTime = 0;  // seconds
    // The required target is the limit at every height (regtest only).
    bool noRetargeting = false;

    // Difficulty-rule switches by height: the August 2017 emergency rule, the
    // November 2017 work-based rule and the November 2020 aserti3-2d rule.
    int32_t uahfForkHeight = 0;
    int32_t daaForkHeight = 0;
    AsertAnchor asert;
    // Canonical transaction order applies to blocks above this height.
    int32_t magneticAnomalyForkHeight = 0;

    // Ascending by height.
    std::vector<Checkpoint> checkpoints;

    // Where the game's own records on this chain begin: operator catalogue
    // chunks count from configChunkFirstHeight, and tokens first seen from
    // tokenAssetFirstHeight on become items (those below are test tokens).
    // A local test chain starts both at 0.
    int32_t configChunkFirstHeight = 0;
    int32_t tokenAssetFirstHeight = 0;

    int64_t blocksPerRetarget() const { return targetTimespan / targetTimePerBlock; }
    int64_t minRetargetTimespan() const { return targetTimespan / retargetAdjustmentFactor; }
    int64_t maxRetargetTimespan() const { return targetTimespan * retargetAdjustmentFactor; }
};

const ChainParams& MainNetParams();
const ChainParams& TestNet3Params();
// Tests only: never selectable by the configuration. As on regtest nodes the
// required target is always the limit, so blocks need only trivial proof of
// work however closely they follow one another.
const ChainParams& RegTestParams();

// Hash from the usual (byte-reversed) display form; fatal on malformed text,
// so it is meant for built-in constants only.
BlockHash hashFromDisplayHex(const std::string& hex);
std::string hashToDisplayHex(const BlockHash& hash);

}  // namespace tlk::bch
