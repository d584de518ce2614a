/*
 * Checks that an output script yields the cash address of the network asked for, and that a script
 * without an address yields text starting with "error:".
 */
#include "chainmote/script_address.h"

#include "platform/bch/script.h"

#include <gtest/gtest.h>

namespace tlk::chainmote {
namespace {
namespace script_address_test {

TEST(ScriptAddress, FirstAddressOrTheErrorText) {
    bch::Address a;
    a.hash.fill(0x22);
    a.params = &bch::MainNetParams();
    EXPECT_EQ(extractAddressFromPubScript(bch::payToAddress(a), bch::MainNetParams()), a.CashAddr(false));
    // The same script read on the test network names the test address.
    bch::Address t = a;
    t.params = &bch::TestNet3Params();
    EXPECT_EQ(extractAddressFromPubScript(bch::payToAddress(a), bch::TestNet3Params()), t.CashAddr(false));

    const bch::Bytes opReturn = {0x6a, 0x04, 'T', 'L', 'K', 'T'};
    EXPECT_EQ(extractAddressFromPubScript(opReturn, bch::MainNetParams()),
              "error: no error given but the returned list is empty");
    // The 0x14 announces a 20-byte push but one byte follows, so the text must differ from the one
    // for a script that parses and merely holds no address.
    const bch::Bytes truncatedPush = {0x76, 0xa9, 0x14, 0x01};
    EXPECT_TRUE(extractAddressFromPubScript(truncatedPush, bch::MainNetParams()).starts_with("error:"));
    EXPECT_NE(extractAddressFromPubScript(truncatedPush, bch::MainNetParams()),
              "error: no error given but the returned list is empty");
}

}  // namespace script_address_test
}  // namespace
}  // namespace tlk::chainmote
