// The secure channel: Noise against the published vectors, multistream as
// byte transcripts, and our node against our node and against peers that
// misbehave, over 127.0.0.1.
#include "platform/netstack/handshake_payload.h"
#include "platform/netstack/multistream.h"
#include "platform/netstack/noise.h"
#include "platform/netstack/secure_conn.h"
#include "platform/netstack/tcp_transport.h"

#include "net_harness.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "vectors.h"

#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

namespace tlk::netstack {
namespace {
namespace secure_conn_test {

using namespace test;
using tlk::test::unhex;

// Checks the parts of the secure channel one layer at a time. Two Noise state machines talk to
// each other with fixed keys and must match recorded ciphertexts, then handshake payloads are
// built, altered and verified. The multistream negotiation runs over a scripted in-memory stream:
// the script supplies the peer's bytes, a private io_context runs the coroutine to its end, and
// the recorded writes are compared as hex. Bad hex in a vector throws, which fails the test.
X25519Key key32(const std::string& hex) {
    auto b = unhex(hex);
    X25519Key k;
    std::copy(b.begin(), b.end(), k.begin());
    return k;
}

// ---------------------------------------------------------------- Noise

TEST(Noise, PublishedVectorsReproduceByteForByte) {
    std::ifstream in(tlk::test::sourceDir() / "backend/tests/platform/netstack/vectors/noise_xx.json");
    const auto vectors = nlohmann::json::parse(in)["vectors"];
    ASSERT_EQ(vectors.size(), 2u);
    for (const auto& v : vectors) {
        SCOPED_TRACE(v["source"].get<std::string>());
        auto initPro = unhex(v["init_prologue"]), respPro = unhex(v["resp_prologue"]);
        // Both static and ephemeral secrets come from the vector, because a random ephemeral key
        // would change the ciphertexts and leave nothing to compare.
        NoiseHandshake init(true, X25519KeyPair::fromSecret(key32(v["init_static"])), initPro,
                            X25519KeyPair::fromSecret(key32(v["init_ephemeral"])));
        NoiseHandshake resp(false, X25519KeyPair::fromSecret(key32(v["resp_static"])), respPro,
                            X25519KeyPair::fromSecret(key32(v["resp_ephemeral"])));
        std::optional<NoiseHandshake::Ciphers> ic, rc;
        const auto& msgs = v["messages"];
        for (std::size_t i = 0; i < msgs.size(); ++i) {
            SCOPED_TRACE(i);
            const auto payload = unhex(msgs[i]["payload"]);
            const auto expected = unhex(msgs[i]["ciphertext"]);
            // Messages alternate, so even indexes come from the initiator. Indexes 0 to 2 are the
            // three XX handshake messages; from 3 on the split ciphers take over, and index 3 is
            // the responder's.
            const bool fromInit = i % 2 == 0;
            if (i < 3) {
                auto& w = fromInit ? init : resp;
                auto& r = fromInit ? resp : init;
                auto sent = w.writeMessage(payload);
                ASSERT_TRUE(sent) << sent.error().message();
                EXPECT_EQ(crypto::toHex(*sent), crypto::toHex(expected));
                auto got = r.readMessage(*sent);
                ASSERT_TRUE(got) << got.error().message();
                EXPECT_EQ(*got, payload);
                // Only the third message carries the initiator's static key, so the responder
                // cannot be asked for it any earlier.
                if (i == 2) {
                    ASSERT_TRUE(init.done() && resp.done());
                    if (v.contains("handshake_hash")) {
                        EXPECT_EQ(crypto::toHex(init.handshakeHash()), v["handshake_hash"].get<std::string>());
                    }
                    EXPECT_EQ(*resp.remoteStatic(), init.localStaticPublic());
                    ic = *init.split();
                    rc = *resp.split();
                }
            } else {
                auto& w = fromInit ? ic->send : rc->send;
                auto& r = fromInit ? rc->receive : ic->receive;
                Bytes sent, back;
                ASSERT_TRUE(w.encrypt({}, payload, sent));
                EXPECT_EQ(crypto::toHex(sent), crypto::toHex(expected));
                ASSERT_TRUE(r.decrypt({}, sent, back));
                EXPECT_EQ(back, payload);
            }
        }
    }
}

TEST(Noise, LowOrderPointsAndExhaustedNoncesAreRefused) {
    NoiseHandshake resp(false, X25519KeyPair::generate());
    // The first XX message needs no Diffie-Hellman step, so the bad key is accepted here. The
    // responder first mixes it in when writing message 2, and that is where the refusal must show.
    ASSERT_TRUE(resp.readMessage(Bytes(32, 0)));  // an all-zero ephemeral key
    auto m2 = resp.writeMessage({});
    ASSERT_FALSE(m2);
    EXPECT_NE(m2.error().message().find("low-order"), std::string::npos);

    std::array<uint8_t, 32> k{};
    NoiseCipher send(k), receive(k);
    // Both counters start at 2^64-2, the last usable nonce. One message succeeds and moves them to
    // 2^64-1, where another use must fail instead of wrapping to 0 and repeating nonces under the
    // same key.
    send.setNonceForTesting(~uint64_t{0} - 1);
    receive.setNonceForTesting(~uint64_t{0} - 1);
    Bytes c, p;
    ASSERT_TRUE(send.encrypt({}, Bytes{1, 2, 3}, c));
    ASSERT_TRUE(receive.decrypt({}, c, p));
    EXPECT_FALSE(send.encrypt({}, Bytes{1}, c));  // 2^64-1 is reserved
    EXPECT_FALSE(receive.decrypt({}, c, p));
}

// ---------------------------------------------------------------- payload

TEST(HandshakePayload, ProvesTheIdentityAndSkipsExtensions) {
    const auto& vec = tlk::test::netstackVectors();
    for (const char* kind : {"rsa", "ed25519"}) {
        SCOPED_TRACE(kind);
        auto id = PrivateKey::fromProtobuf(unhex(vec[kind]["private"]));
        ASSERT_TRUE(id);
        auto noise = X25519KeyPair::generate();
        auto payload = makeHandshakePayload(*id, noise.pub);
        ASSERT_TRUE(payload);
        // A peer's muxer list (extensions, field 4) and unknown fields are read past.
        Bytes withExtras = *payload;
        Bytes ext;
        appendMultistreamMessage(ext, "x");  // any bytes will do inside the extension
        // 0x22 is field 4 with wire type 2 (4 * 8 + 2), so a length follows. One byte holds it
        // because ext is 3 bytes; from 128 on a varint needs two.
        withExtras.push_back(0x22);
        withExtras.push_back(static_cast<uint8_t>(ext.size()));
        withExtras.insert(withExtras.end(), ext.begin(), ext.end());
        withExtras.insert(withExtras.end(), {0x28, 0x05});  // field 5, varint
        auto key = verifyHandshakePayload(withExtras, noise.pub);
        ASSERT_TRUE(key) << key.error().message();
        EXPECT_EQ(*key, id->publicKey());
        // The signature binds the identity to one Noise static key, so the same payload must fail
        // with another key.
        EXPECT_FALSE(verifyHandshakePayload(*payload, X25519KeyPair::generate().pub));
    }
    // In order: field 1 claiming 5 bytes with 2 present, a tag with no length, a payload without
    // field 1, wire type 7, which protobuf does not have (0x0f is 1 * 8 + 7), and nothing at all.
    for (const Bytes& bad : {Bytes{0x0a, 0x05, 1, 2}, Bytes{0x0a}, Bytes{0x12, 0x01, 0x00}, Bytes{0x0f}, Bytes{}}) {
        EXPECT_FALSE(decodeHandshakePayload(bad)) << crypto::toHex(bad);
    }
}

// ---------------------------------------------------------------- multistream

// A stream that plays back chunks and records what is written to it.
class ScriptedStream final : public ByteStream {
public:
    explicit ScriptedStream(std::deque<Bytes> in, bool writesFail = false)
        : in_(std::move(in)), writesFail_(writesFail) {}
    // One read returns bytes of at most one chunk, so the way a test cuts its script decides how
    // the reader sees the data. What takeUnread yields goes ahead of the script. An exhausted
    // script is an error and not a wait, so a negotiation that wants more bytes ends instead of
    // hanging.
    asio::awaitable<Result<std::size_t>> readSome(std::span<uint8_t> out) override {
        if (std::size_t n = takeUnread(out)) co_return n;
        if (in_.empty()) co_return fail("end of script");
        Bytes& front = in_.front();
        const std::size_t n = std::min(out.size(), front.size());
        std::copy_n(front.begin(), n, out.begin());
        front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
        if (front.empty()) in_.pop_front();
        co_return n;
    }
    asio::awaitable<Status> write(std::span<const uint8_t> data) override {
        if (writesFail_) co_return fail("broken pipe");
        written.insert(written.end(), data.begin(), data.end());
        co_return Status{};
    }
    void close() override {}
    Bytes written;

private:
    std::deque<Bytes> in_;
    bool writesFail_;
};

// An exception inside the coroutine is rethrown by get(). run() returns once no work is left, so
// this suits coroutines that need nothing from outside, as those over a ScriptedStream do.
template <class T>
T runLocal(asio::awaitable<T> aw) {
    asio::io_context io;
    auto f = asio::co_spawn(io, std::move(aw), asio::use_future);
    io.run();
    return f.get();
}

Bytes bytesOf(std::string_view hexText) { return unhex(std::string(hexText)); }

// Each constant is one framed message in hex: a length, the text and a newline, with the newline
// counted. "/noise" has 6 characters, so it starts with 07 and ends with 0a.
constexpr std::string_view kHeaderHex = "132f6d756c746973747265616d2f312e302e300a";
constexpr std::string_view kNoiseHex = "072f6e6f6973650a";
constexpr std::string_view kYamuxHex = "0d2f79616d75782f312e302e300a";
constexpr std::string_view kMplexHex = "0d2f6d706c65782f362e372e300a";
constexpr std::string_view kNaHex = "036e610a";

TEST(Multistream, DialerTranscripts) {
    const std::vector<std::string> noise{"/noise"};
    {  // plain: header and proposal in one write, answered with header and echo
        ScriptedStream s({bytesOf(std::string(kHeaderHex) + std::string(kNoiseHex))});
        auto r = runLocal(multistreamSelect(s, noise));
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(*r, "/noise");
        EXPECT_EQ(crypto::toHex(s.written), std::string(kHeaderHex) + std::string(kNoiseHex));
    }
    {  // "na", then the second proposal
        const std::vector<std::string> two{"/mplex/6.7.0", "/yamux/1.0.0"};
        ScriptedStream s({bytesOf(kHeaderHex), bytesOf(kNaHex), bytesOf(kYamuxHex)});
        auto r = runLocal(multistreamSelect(s, two));
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(*r, "/yamux/1.0.0");
        EXPECT_EQ(crypto::toHex(s.written), std::string(kHeaderHex) + std::string(kMplexHex) + std::string(kYamuxHex));
    }
    {  // a peer that speaks none of them
        ScriptedStream s({bytesOf(std::string(kHeaderHex) + std::string(kNaHex))});
        EXPECT_FALSE(runLocal(multistreamSelect(s, noise)));
    }
}

TEST(Multistream, ListenerTranscripts) {
    const std::vector<std::string> noise{"/noise"};
    {  // pipelined header, protocol and data in one write; our echo write fails
        ScriptedStream s({bytesOf(std::string(kHeaderHex) + std::string(kNoiseHex) + "68656c6c6f")}, true);
        auto r = runLocal(multistreamHandle(s, noise));
        // The failed echo must not fail the negotiation: the dialer has already sent its data, and
        // that is still there to read.
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(*r, "/noise");
        // Reading from the same stream shows that the negotiation kept nothing beyond the protocol
        // line, though all of it came in one chunk.
        auto rest = runLocal(readBytes(s, 5));
        ASSERT_TRUE(rest);
        EXPECT_EQ(std::string(rest->begin(), rest->end()), "hello");
    }
    {  // "na" to an unknown protocol, then the echo, byte by byte
        Bytes all = bytesOf(std::string(kHeaderHex) + std::string(kMplexHex) + std::string(kNoiseHex));
        std::deque<Bytes> chunks;
        // One byte per chunk splits even the length prefix from its text, so the listener has to
        // gather each message over several reads.
        for (uint8_t b : all) chunks.push_back({b});
        ScriptedStream s(std::move(chunks));
        auto r = runLocal(multistreamHandle(s, noise));
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(crypto::toHex(s.written), std::string(kHeaderHex) + std::string(kNaHex) + std::string(kNoiseHex));
    }
}

TEST(Multistream, HostileInputIsRefused) {
    const std::vector<std::string> noise{"/noise"};
    Bytes longLine;
    appendMultistreamMessage(longLine, std::string(1999, 'a'));
    Bytes longCase = bytesOf(kHeaderHex);
    longCase.insert(longCase.end(), longLine.begin(), longLine.end());
    Bytes manyNa = bytesOf(kHeaderHex);
    // One proposal more than the limit, each unknown to the listener, so none of them ends the
    // negotiation by matching.
    for (int i = 0; i < kMaxMultistreamProposals + 1; ++i) appendMultistreamMessage(manyNa, "/other/1");
    // The line "abc" has all 3 bytes its length promises, so only the missing newline is wrong
    // with it.
    const std::vector<std::pair<const char*, Bytes>> cases{
        {"a 2,000-byte line", longCase},
        {"garbage for the header", Bytes{'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P'}},
        {"another header", multistream({"/multistream/2.0.0", "/noise"})},
        {"a line without its newline", Bytes{0x03, 'a', 'b', 'c'}},
        {"an empty line", Bytes{0x00}},
        {"too many proposals", manyNa},
    };
    for (const auto& [what, input] : cases) {
        ScriptedStream s({input});
        EXPECT_FALSE(runLocal(multistreamHandle(s, noise))) << what;
    }
    // Lengths are judged before the bytes arrive.
    Bytes partial{0xd0, 0x0f};
    // d0 0f is the varint for 80 + 15 * 128 = 2,000. No text follows, so the refusal has to rest
    // on the length alone.
    auto taken = takeMultistreamMessage(partial);
    EXPECT_FALSE(taken);
}

}  // namespace secure_conn_test
}  // namespace
}  // namespace tlk::netstack
