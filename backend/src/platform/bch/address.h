// Pay-to-public-key-hash and pay-to-script-hash addresses of one network:
// decoding CashAddr (with or without prefix) and legacy Base58Check texts, and
// the printed forms (CashAddr, SLP CashAddr, legacy).
#pragma once

#include "base/result.h"
#include "platform/bch/chain_params.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tlk::bch {

enum class AddressType : uint8_t { P2PKH = 0, P2SH = 1 };

struct Address {
    AddressType type = AddressType::P2PKH;
    std::array<uint8_t, 20> hash{};
    const ChainParams* params = nullptr;

    // The printed form: CashAddr without prefix.
    std::string String() const;
    std::string CashAddr(bool withPrefix = true) const;
    std::string SlpAddr(bool withPrefix = true) const;
    std::string Legacy() const;

    bool operator==(const Address& o) const { return type == o.type && hash == o.hash && params == o.params; }
};

// CashAddr with the network's prefix or none, or a legacy text of the network.
// Texts with the SLP prefix, or of another network, are refused.
Result<Address> DecodeAddress(std::string_view text, const ChainParams& params);

}  // namespace tlk::bch
