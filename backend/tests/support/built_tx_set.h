// A committed set of transactions that the wallet's builder signed in a test,
// each with the source outputs of its inputs (a covenant input's financing
// row holds the covenant output it spends). tools/oracles/built_tx_check.mjs
// verifies such a set with libauth's virtual machine and marks it; the test
// then requires every transaction it builds to equal the verified one, byte
// for byte. With TLK_WRITE_BUILT_TXS=1 the test writes the set instead.
// Several tests may share one file, each owning a named group of it.
#pragma once

#include "chainmote/transaction_builder.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tlk::test {

class BuiltTxSet {
public:
    // relative: the set's file from the source tree's root; group: this
    // test's part of it (entries without a group belong to the unnamed one).
    explicit BuiltTxSet(std::string relative, std::string group = {})
        : relative_(std::move(relative)), group_(std::move(group)) {}

    // Adds the builder's signed transaction; one changed byte in the first
    // input's unlocking script must fail the builder's script check, as it
    // fails libauth's.
    void record(const std::string& name, chainmote::WalletTransactionBuilder& b);

    // Compares the recorded group with the verified one (or writes it over
    // the group's place in the file, keeping the other groups). True when it
    // was written, so the caller can skip.
    bool check() const;

private:
    std::string relative_;
    std::string group_;
    nlohmann::ordered_json built_ = nlohmann::ordered_json::array();
};

}  // namespace tlk::test
