#include "platform/bch/chain_params.h"

namespace tlk::bch {

const ChainParams& MainNetParams() {
    static const ChainParams p = [] {
        ChainParams c;
        c.name = "mainnet";
        c.cashAddrPrefix = "bitcoincash";
        c.slpAddrPrefix = "simpleledger";
        c.legacyPubKeyHashAddrId = 0x00;
        c.legacyScriptHashAddrId = 0x05;
        return c;
    }();
    return p;
}

const ChainParams& TestNet3Params() {
    static const ChainParams p = [] {
        ChainParams c;
        c.name = "testnet3";
        c.cashAddrPrefix = "bchtest";
        c.slpAddrPrefix = "slptest";
        c.legacyPubKeyHashAddrId = 0x6f;
        c.legacyScriptHashAddrId = 0xc4;
        return c;
    }();
    return p;
}

const ChainParams& RegTestParams() {
    static const ChainParams p = [] {
        ChainParams c;
        c.name = "regtest";
        c.cashAddrPrefix = "bchreg";
        c.slpAddrPrefix = "slpreg";
        c.legacyPubKeyHashAddrId = 0x6f;
        c.legacyScriptHashAddrId = 0xc4;
        return c;
    }();
    return p;
}

}  // namespace tlk::bch
