/*
 * Runs the SLPDB client against a stub server and checks what it sends, how it reads an answer and
 * when it stays silent. A test calls install() to connect client and stub, answer() to fix the
 * reply, then queries and compares the result with the number of requests the stub saw. The
 * service keeps state between queries, namely a five-minute pause after a failure and the verdicts
 * already found, so tests move the manual clock or use new transaction ids. No test has to wait
 * out the pause.
 */
#include "chainmote/slpdb_client.h"

#include "config/config.h"
#include "support/log_capture.h"
#include "support/slpdb_stub.h"
#include "support/temp_dir.h"
#include "support/test_certificate.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tlk::chainmote {
namespace {
namespace slpdb_client_test {

using namespace std::chrono_literals;
using Reply = test::SlpdbStub::Reply;

// 64 hex digits, the text form of a 32-byte token id.
const std::string kToken(64, 'c');

class SlpdbClientTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so each one starts from the built-in
    // configuration, before install() is called.
    SlpdbClientTest() { config::LoadConfigFromAssets(); }

    // Has to run before a query that should reach the stub. The client needs the stub's
    // certificate file to accept its TLS connection, and the same clock object as the test, or
    // advance() would not end a pause.
    void install(const std::string& endpoint = "") {
        stub_.install(clock_, endpoint);
        SlpdbOptions options;
        options.caFile = stub_.caFile();
        options.clock = clock_;
        options.connectTimeout = 2s;
        options.totalTimeout = 5s;
        SlpdbService().SetOptions(options);
    }
    // The handler holds its own copy of the reply, so a temporary may be passed, and it gives that
    // reply to whatever query arrives until the next call.
    void answer(Reply reply) {
        stub_.setHandler([reply](const std::string&) { return reply; });
    }

    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(1'700'000'000);
    test::SlpdbStub stub_;
};

// A result needs a list with a usable first entry, and of two entries the first wins. The clock
// stands still and the token stays the same, so the last case also shows that an answer without a
// token neither starts the pause nor is kept: it still gets "ONE" after three empty results.
TEST_F(SlpdbClientTest, AnswersAreReadUnderTheListKeyOfAnyCase) {
    install();
    const struct {
        const char* what;
        std::string body;
        std::optional<std::string> symbol;
    } cases[] = {
        {"lower case", test::SlpdbStub::namesAnswer("ABC", "Abc"), "ABC"},
        {"upper case", test::SlpdbStub::namesAnswer("XYZ", "Xyz", "T"), "XYZ"},
        {"an empty list", R"({"t":[]})", std::nullopt},
        {"no list", R"({"c":[]})", std::nullopt},
        {"a symbol of the wrong type", R"({"t":[{"tokenDetails":{"symbol":5}}]})", std::nullopt},
        {"two entries", R"({"t":[{"tokenDetails":{"symbol":"ONE","name":"1"}},{"tokenDetails":{"symbol":"TWO"}}]})",
         "ONE"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        answer(Reply{200, k.body});
        auto info = queryForTokenDetails(kToken);
        ASSERT_EQ(info.has_value(), k.symbol.has_value());
        if (info) {
            EXPECT_EQ(info->T.front().TokenDetails.Symbol, *k.symbol);
        }
    }
}

TEST_F(SlpdbClientTest, NonJsonIsLogged) {
    install();
    answer(Reply{200, "<html>busy</html>"});
    // The capture has to exist before the query, since it is the query that writes the log line.
    test::LogCapture log;
    EXPECT_FALSE(queryForTokenDetails(kToken));
    EXPECT_NE(log.text().find("Failed to decode slp token info of " + kToken), std::string::npos);
}

TEST_F(SlpdbClientTest, AnAnswerOverOneMebibyteIsRefused) {
    install();
    // 2 << 20 is 2,097,152 bytes of padding, twice the limit of 1,048,576, in otherwise
    // well-formed JSON.
    answer(Reply{200, R"({"t":[],"pad":")" + std::string(2 << 20, 'x') + "\"}"});
    EXPECT_FALSE(queryForTokenDetails(kToken));
    answer(Reply{200, test::SlpdbStub::namesAnswer("OK", "Ok")});
    // Moves past the length of the pause, so the good answer is not held back by the refusal
    // before it.
    clock_->advance(5min);
    EXPECT_TRUE(queryForTokenDetails(kToken));
}

TEST_F(SlpdbClientTest, AStalledServiceEndsWithTheTimeOut) {
    install();
    // SetOptions takes a whole new set, so the certificate file and the clock are given again
    // along with the shorter time-out of 300 ms.
    SlpdbOptions options;
    options.caFile = stub_.caFile();
    options.clock = clock_;
    options.totalTimeout = 300ms;
    SlpdbService().SetOptions(options);
    stub_.stall();
    test::LogCapture log;
    EXPECT_FALSE(queryForTokenDetails(kToken));
    stub_.release();
    EXPECT_NE(log.text().find("Failed to retrieve slp token info via"), std::string::npos);
    EXPECT_NE(log.text().find("timed out"), std::string::npos);
}

// The good reply is in place before the clock moves, so the empty result at 299 seconds comes from
// the pause and not from the server. The request count stays at 1 there and becomes 2 at exactly
// 300 seconds.
TEST_F(SlpdbClientTest, AfterAFailureNoRequestIsMadeForFiveMinutes) {
    install();
    answer(Reply{500, "down"});
    EXPECT_FALSE(queryForTokenDetails(kToken));
    EXPECT_EQ(stub_.requestCount(), 1);
    answer(Reply{200, test::SlpdbStub::namesAnswer("UP", "Up")});
    clock_->advance(299s);
    EXPECT_FALSE(queryForTokenDetails(kToken));
    EXPECT_EQ(stub_.requestCount(), 1);
    clock_->advance(1s);
    EXPECT_TRUE(queryForTokenDetails(kToken));
    EXPECT_EQ(stub_.requestCount(), 2);
}

// The stub would give a good answer throughout, so each empty result comes from the client's own
// refusal. The count of zero at the end covers all three attempts.
TEST_F(SlpdbClientTest, NoEndpointPlainHttpAndAnUntrustedCertificateMakeNoQuery) {
    answer(Reply{200, test::SlpdbStub::namesAnswer("ABC", "Abc")});
    // The built-in configuration names no service.
    SlpdbOptions trusting;
    trusting.caFile = stub_.caFile();
    trusting.clock = clock_;
    SlpdbService().SetOptions(trusting);
    EXPECT_FALSE(queryForTokenDetails(kToken));

    std::string plain = stub_.endpoint();
    // Replaces the five characters of "https" by "http" and leaves the rest of the address as it
    // is.
    plain.replace(0, 5, "http");
    install(plain);
    EXPECT_FALSE(queryForTokenDetails(kToken));

    install();
    test::TempDir other;
    SlpdbOptions untrusting = trusting;
    // This certificate is made separately from the stub's, so trusting it does not make the stub's
    // certificate acceptable.
    untrusting.caFile = test::MakeTestCertificate(other.path()).certFile.string();
    SlpdbService().SetOptions(untrusting);
    EXPECT_FALSE(queryForTokenDetails(kToken));
    EXPECT_EQ(stub_.queries().size(), 0u);
}

// --- validity of a transaction's token message ------------------------------------------

const std::string kTx(64, 'e');

TEST_F(SlpdbClientTest, AValidityQueryAsksForOneTransaction) {
    install();
    answer(Reply{200, R"({"c":[{"slp":{"valid":true,"detail":{"tokenIdHex":")" + kToken + R"("}}}]})"});
    EXPECT_EQ(checkSlpTransaction(kTx, kToken), SlpValidity::Valid);
    ASSERT_EQ(stub_.queries().size(), 1u);
    // The text is compared as a whole, so the order of the keys counts too. One query covers both
    // lists, c and u, and asks for one entry with just the two fields the verdict needs.
    EXPECT_EQ(stub_.queries()[0], R"({"v":3,"q":{"db":["c","u"],"find":{"tx.h":")" + kTx +
                                      R"("},"project":{"slp.valid":1,"slp.detail.tokenIdHex":1,"_id":0},"limit":1}})");
    // Kept for the run.
    EXPECT_EQ(checkSlpTransaction(kTx, kToken), SlpValidity::Valid);
    // The second check was answered from the kept verdict, so the stub still counts one request.
    EXPECT_EQ(stub_.requestCount(), 1);
}

// Valid needs the JSON value true and the id of the token asked about. A plain false is enough for
// Invalid, even without a token id, and every other answer in the table is Unknown. An entry in c
// is read before one in u, so a false there outweighs a later true.
TEST_F(SlpdbClientTest, OnlyAPlainTrueForTheSameTokenIsValid) {
    install();
    const std::string other(64, 'd');
    const struct {
        const char* what;
        std::string body;
        SlpValidity verdict;
    } cases[] = {
        {"valid, confirmed", R"({"c":[{"slp":{"valid":true,"detail":{"tokenIdHex":")" + kToken + R"("}}}],"u":[]})",
         SlpValidity::Valid},
        {"valid, unconfirmed, keys in upper case",
         R"({"C":[],"U":[{"SLP":{"Valid":true,"Detail":{"TokenIdHex":")" + kToken + R"("}}}]})", SlpValidity::Valid},
        {"the first entry is read",
         R"({"c":[{"slp":{"valid":false}}],"u":[{"slp":{"valid":true,"detail":{"tokenIdHex":")" + kToken + R"("}}}]})",
         SlpValidity::Invalid},
        {"invalid", R"({"c":[{"slp":{"valid":false,"detail":{"tokenIdHex":")" + kToken + R"("}}}]})",
         SlpValidity::Invalid},
        {"no entry", R"({"c":[],"u":[]})", SlpValidity::Unknown},
        {"valid as a string", R"({"c":[{"slp":{"valid":"true","detail":{"tokenIdHex":")" + kToken + R"("}}}]})",
         SlpValidity::Unknown},
        {"valid as a number", R"({"c":[{"slp":{"valid":1,"detail":{"tokenIdHex":")" + kToken + R"("}}}]})",
         SlpValidity::Unknown},
        {"another token", R"({"c":[{"slp":{"valid":true,"detail":{"tokenIdHex":")" + other + R"("}}}]})",
         SlpValidity::Unknown},
        {"no token id", R"({"c":[{"slp":{"valid":true}}]})", SlpValidity::Unknown},
        {"random JSON", R"({"t":[1,2],"c":{"slp":true},"u":"x"})", SlpValidity::Unknown},
        {"a list", R"([{"slp":{"valid":true}}])", SlpValidity::Unknown},
        {"no JSON", "<html>busy</html>", SlpValidity::Unknown},
    };
    // Gives the twelve cases the endings 1000 to 1011; with the 60 letters before them each id has
    // the usual 64 characters. A repeated id would return the verdict of an earlier case.
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        answer(Reply{200, k.body});
        // A fresh id each time: verdicts are kept.
        EXPECT_EQ(checkSlpTransaction(std::string(60, 'a') + std::to_string(1000 + n++), kToken), k.verdict);
        // Decodes the same body directly, so a difference between the two checks points at the
        // request or the kept verdicts and not at the decoding.
        EXPECT_EQ(decodeSlpTxValidity(k.body, kToken), k.verdict);
    }
}

// Unknown is not kept, unlike Valid and Invalid, so the same transaction can still get its verdict
// later. The stub counts two requests: the one answered with 500 and the one after the pause. The
// check between them returns Unknown although the stub would already answer false.
TEST_F(SlpdbClientTest, AFailureOrNoEndpointIsUnknownAndAskedAgain) {
    EXPECT_EQ(checkSlpTransaction(kTx, kToken), SlpValidity::Unknown);
    install();
    answer(Reply{500, "down"});
    EXPECT_EQ(checkSlpTransaction(kTx, kToken), SlpValidity::Unknown);
    answer(Reply{200, R"({"c":[{"slp":{"valid":false}}]})"});
    EXPECT_EQ(checkSlpTransaction(kTx, kToken), SlpValidity::Unknown);  // paused
    clock_->advance(5min);
    EXPECT_EQ(checkSlpTransaction(kTx, kToken), SlpValidity::Invalid);
    EXPECT_EQ(stub_.requestCount(), 2);
}

}  // namespace slpdb_client_test
}  // namespace
}  // namespace tlk::chainmote
