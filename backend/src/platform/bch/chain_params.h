// Parameters of the Bitcoin Cash networks the backend can follow: the main
// network and test network 3 (selectable by the configuration), and a regtest
// set used by tests only. Plain data; one immutable instance per network.
#pragma once

#include <cstdint>
#include <string>

namespace tlk::bch {

struct ChainParams {
    std::string name;            // "mainnet", "testnet3", "regtest"
    std::string cashAddrPrefix;  // "bitcoincash", "bchtest", "bchreg"
    std::string slpAddrPrefix;   // "simpleledger", "slptest", "slpreg"
    uint8_t legacyPubKeyHashAddrId = 0;
    uint8_t legacyScriptHashAddrId = 0;
};

const ChainParams& MainNetParams();
const ChainParams& TestNet3Params();
const ChainParams& RegTestParams();

}  // namespace tlk::bch
