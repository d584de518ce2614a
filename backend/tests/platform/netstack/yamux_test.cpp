// Yamux sessions against a peer that the test plays frame by frame over an
// in-memory connection: what a session answers, the limits it holds a peer
// to, and the frames that end it.
#include "platform/netstack/yamux.h"

#include "memory_pipe.h"
#include "support/instrumented.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include <gtest/gtest.h>

#include <array>
#include <future>
#include <string>
#include <thread>
#include <type_traits>

namespace tlk::netstack {
namespace {
namespace yamux_test {

using namespace test;
using namespace std::chrono_literals;

// Drives one Yamux session from the far end of an in-memory pipe. A test builds frames by hand,
// writes them to peer_, and checks the frames that come back and the state the session reports.
// The session, its streams and the pipe are used on one I/O thread while the test runs on its own;
// onIo carries work over and waits for it. start() comes before any sending, with onStream_ set
// ahead of it when streams are to be served. sync() is the barrier between sending frames and
// checking their effect, and advancing timers_ drives the keep-alives.
struct Frame {
    YamuxHeader h;
    Bytes body;
};

// Only Data frames have a body. In the others the length field holds a value, such as 4,096 bytes
// of new window or the number of a ping, so reading a body for them would wait for bytes that
// never come.
asio::awaitable<Result<Frame>> readFrame(ByteStream& s) {
    std::array<uint8_t, kYamuxHeaderSize> raw;
    if (auto r = co_await readExact(s, raw); !r) co_return std::unexpected(r.error());
    auto h = parseYamuxHeader(raw);
    if (!h) co_return std::unexpected(h.error());
    Frame f{*h, {}};
    if (h->type == YamuxType::Data) {
        f.body.resize(h->length);
        if (auto r = co_await readExact(s, f.body); !r) co_return std::unexpected(r.error());
    }
    co_return f;
}

class YamuxSessionTest : public ::testing::Test {
protected:
    // The session and its streams are let go on the I/O thread while it still runs, since onIo
    // needs it. Only then may the loop be stopped, and the thread has to be joined before its
    // std::thread is destroyed.
    ~YamuxSessionTest() override {
        onIo([this]() -> asio::awaitable<void> {
            if (session_) session_->close(Error("test over"));
            inbound_.clear();
            session_.reset();
            peer_.reset();
            co_return;
        });
        gate_->close();
        work_.reset();
        io_.stop();
        thread_.join();
    }

    // Runs f (returning an awaitable) on the session's thread and waits.
    template <class F>
    auto onIo(F f) -> typename std::invoke_result_t<F>::value_type {
        // co_spawn takes the callable itself and keeps it until the coroutine ends, so a lambda's
        // captures stay valid. Call this from the test's thread only: on the I/O thread the wait
        // would block the loop that has to finish the work. The limit turns a hang into a thrown
        // error.
        auto fut = asio::co_spawn(io_, std::move(f), asio::use_future);
        if (fut.wait_for(30s * tlk::test::kSlowdown) != std::future_status::ready) throw std::runtime_error("timed out on the I/O thread");
        return fut.get();
    }

    // The session under test is the listener unless asked otherwise; the
    // test is its peer.
    void start(bool dialer = false, YamuxLimits limits = {}) {
        // A second call replaces the session and the pipe, which the tests that loop over cases
        // rely on. In the default role the test plays the dialer, so the streams it opens have odd
        // ids.
        onIo([=, this]() -> asio::awaitable<void> {
            auto [ours, theirs] = MemoryEnd::pair(io_.get_executor());
            peer_ = std::move(ours);
            session_ = YamuxSession::start(
                std::move(theirs), dialer, limits, timers_, gate_, io_.get_executor(),
                [this](std::shared_ptr<YamuxStream> s) {
                    inbound_.push_back(s);
                    if (onStream_) onStream_(s);
                },
                [](const Error&) {});
            co_return;
        });
    }

    // Returns when the write is done, not when the session has handled the bytes. The status is
    // dropped because a session that meets a bad frame may close before the write ends.
    void send(const Bytes& b) {
        onIo([this, b]() -> asio::awaitable<void> { (void)co_await peer_->write(b); });
    }
    Result<Frame> next() {
        return onIo([this]() -> asio::awaitable<Result<Frame>> { co_return co_await readFrame(*peer_); });
    }
    // Returns once the session has handled everything sent before: it
    // answers a ping only after the frames ahead of it. Posts from the
    // session's thread and from ours need not run in the order made.
    void sync() {
        // Each call uses a new number, so an old pong cannot satisfy it. Frames read before the
        // pong are thrown away: a test that wants to inspect an answer has to call next() before
        // sync().
        const uint32_t mark = 0x5eed0000 + ++syncs_;
        send(yamuxFrame(YamuxType::Ping, kYamuxSyn, 0, mark));
        for (;;) {
            auto f = next();
            ASSERT_TRUE(f) << f.error().message();
            if (f->h.type == YamuxType::Ping && f->h.flags == kYamuxAck && f->h.length == mark) return;
        }
    }
    // Frames until the session closes the connection.
    std::vector<Frame> rest() {
        // Ends at the first failed read, so a session that stays open and silent makes onIo throw
        // instead.
        std::vector<Frame> out;
        while (auto f = next()) out.push_back(std::move(*f));
        return out;
    }
    // Session state belongs to the I/O thread, so even these simple reads go through onIo.
    bool closed() {
        return onIo([this]() -> asio::awaitable<bool> { co_return session_->closed(); });
    }
    std::size_t streams() {
        return onIo([this]() -> asio::awaitable<std::size_t> { co_return session_->streamCount(); });
    }

    asio::io_context io_{1};
    // The guard has to exist before thread_ starts, or run() could return at once for want of
    // work. The loop runs before the members below are built, which holds because nothing that
    // uses them is queued until start().
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    std::thread thread_{[this] { io_.run(); }};
    std::shared_ptr<ManualTimers> timers_ = std::make_shared<ManualTimers>();
    std::shared_ptr<IoGate> gate_ = std::make_shared<IoGate>(io_.get_executor());
    std::unique_ptr<MemoryEnd> peer_;
    std::shared_ptr<YamuxSession> session_;
    std::vector<std::shared_ptr<YamuxStream>> inbound_;
    std::function<void(std::shared_ptr<YamuxStream>)> onStream_;
    uint32_t syncs_ = 0;
};

TEST(YamuxHeader, RoundTripsAndRefusesUnknownVersionsAndTypes) {
    Bytes b;
    appendYamuxHeader(b, {YamuxType::WindowUpdate, kYamuxSyn | kYamuxFin, 0x01020304, 0xa0b0c0d0});
    // Version, type, two bytes of flags, then stream id and length, four bytes each and high byte
    // first: 0x01020304 appears as 1, 2, 3, 4.
    EXPECT_EQ(b, (Bytes{0, 1, 0, 5, 1, 2, 3, 4, 0xa0, 0xb0, 0xc0, 0xd0}));
    auto h = parseYamuxHeader(b);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->type, YamuxType::WindowUpdate);
    EXPECT_EQ(h->flags, kYamuxSyn | kYamuxFin);
    EXPECT_EQ(h->streamId, 0x01020304u);
    EXPECT_EQ(h->length, 0xa0b0c0d0u);
    b[0] = 1;
    EXPECT_FALSE(parseYamuxHeader(b));
    // The version is put right again so that the type alone causes the next refusal.
    b[0] = 0;
    b[1] = 4;
    EXPECT_FALSE(parseYamuxHeader(b));
    EXPECT_FALSE(parseYamuxHeader(std::span(b).first(11)));
}

TEST_F(YamuxSessionTest, BadFramesEndTheSessionWithAGoAway) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool goAway;
    };
    Bytes version1 = yamuxFrame(YamuxType::Ping, kYamuxSyn, 0, 1);
    version1[0] = 1;
    Bytes type7 = yamuxFrame(YamuxType::Ping, kYamuxSyn, 0, 1);
    type7[1] = 7;
    // Opens stream 1, then sends one byte more than its initial window in a single frame, with no
    // window granted in between.
    Bytes pastWindow = yamuxFrame(YamuxType::WindowUpdate, kYamuxSyn, 1, 0);
    const Bytes big = yamuxFrame(YamuxType::Data, 0, 1, kYamuxInitialWindow + 1, Bytes(kYamuxInitialWindow + 1, 7));
    pastWindow.insert(pastWindow.end(), big.begin(), big.end());
    const std::vector<Case> cases = {
        {"version 1", version1, true},
        {"type 7", type7, true},
        {"a SYN with the listener's parity", yamuxFrame(YamuxType::WindowUpdate, kYamuxSyn, 2, 0), true},
        {"a SYN on stream 0", yamuxFrame(YamuxType::Data, kYamuxSyn, 0, 0), true},
        {"a second SYN for an open stream",
         [] {
             Bytes b = yamuxFrame(YamuxType::WindowUpdate, kYamuxSyn, 1, 0);
             Bytes again = yamuxFrame(YamuxType::WindowUpdate, kYamuxSyn, 1, 0);
             b.insert(b.end(), again.begin(), again.end());
             return b;
         }(),
         true},
        {"data past the window with the SYN",
         yamuxFrame(YamuxType::Data, kYamuxSyn, 1, kYamuxInitialWindow + 1, Bytes(kYamuxInitialWindow + 1, 7)), true},
        {"data past the window of an open stream", pastWindow, true},
        {"a header and nothing after it", yamuxFrame(YamuxType::Data, kYamuxSyn, 1, 100), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        send(c.bytes);
        // The header promises 100 bytes. Closing the write side tells the session they will not
        // come; without it the session would keep waiting and rest() would time out.
        if (!c.goAway) onIo([this]() -> asio::awaitable<void> { peer_->shutdownWrite(); co_return; });
        auto frames = rest();
        const bool sawGoAway = std::any_of(frames.begin(), frames.end(), [](const Frame& f) {
            return f.h.type == YamuxType::GoAway && f.h.length == static_cast<uint32_t>(GoAwayCode::ProtocolError);
        });
        EXPECT_EQ(sawGoAway, c.goAway);
        EXPECT_TRUE(closed());
        // Streams opened before the fault report it to their readers.
        for (auto& s : onIo([this]() -> asio::awaitable<std::vector<std::shared_ptr<YamuxStream>>> { co_return inbound_; }))
            EXPECT_FALSE(onIo([s]() -> asio::awaitable<Result<std::size_t>> {
                std::array<uint8_t, 1> b;
                co_return co_await s->readSome(b);
            }));
        onIo([this]() -> asio::awaitable<void> {
            inbound_.clear();
            co_return;
        });
    }
}

TEST_F(YamuxSessionTest, DataMayComeWithTheSynAndTheFirstAnswerCarriesAck) {
    // Set before start(), because the session's thread calls it as soon as a stream arrives.
    onStream_ = [this](std::shared_ptr<YamuxStream> s) {
        asio::co_spawn(io_, [s]() -> asio::awaitable<void> {
            Bytes in(5);
            if (!co_await readExact(*s, in)) co_return;
            Bytes out{'w', 'o', 'r', 'l', 'd'};
            (void)co_await s->write(out);
            s->close();
        }, asio::detached);
    };
    start();
    send(yamuxFrame(YamuxType::Data, kYamuxSyn, 1, 5, {'h', 'e', 'l', 'l', 'o'}));
    auto reply = next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->h.type, YamuxType::Data);
    // No separate acknowledgement comes first: the ACK flag rides on the reply's data.
    EXPECT_EQ(reply->h.flags, kYamuxAck);
    EXPECT_EQ(reply->h.streamId, 1u);
    EXPECT_EQ(reply->body, (Bytes{'w', 'o', 'r', 'l', 'd'}));
    auto fin = next();
    ASSERT_TRUE(fin);
    EXPECT_EQ(fin->h.flags, kYamuxFin);
    // Our side is finished but the peer's is not, so the stream still counts. The peer's FIN
    // removes it, and sync() makes sure that FIN was handled before the next count.
    EXPECT_EQ(streams(), 1u);
    send(yamuxFrame(YamuxType::WindowUpdate, kYamuxFin, 1, 0));
    sync();
    EXPECT_EQ(streams(), 0u);
}

TEST_F(YamuxSessionTest, AWriterStopsAtTheWindowUntilThePeerGrantsMore) {
    start(/*dialer=*/true);
    auto s = onIo([this]() -> asio::awaitable<Result<std::shared_ptr<YamuxStream>>> { co_return session_->open(); });
    ASSERT_TRUE(s);
    auto syn = next();
    ASSERT_TRUE(syn);
    EXPECT_EQ(syn->h.type, YamuxType::WindowUpdate);
    EXPECT_EQ(syn->h.flags, kYamuxSyn);
    EXPECT_EQ(syn->h.streamId, 1u);  // the dialer's ids are odd

    const Bytes data(kYamuxInitialWindow + 1000, 0x42);
    // data is captured by reference, so it has to stay alive until the future is ready.
    auto wrote = asio::co_spawn(io_, [st = *s, &data]() -> asio::awaitable<Status> { co_return co_await st->write(data); },
                                asio::use_future);
    std::size_t got = 0;
    // The window may arrive in several frames, so the bodies are added up. The total must land
    // exactly on the window, with the last 1,000 bytes held back.
    while (got < kYamuxInitialWindow) {
        auto f = next();
        ASSERT_TRUE(f);
        ASSERT_EQ(f->h.type, YamuxType::Data);
        got += f->body.size();
    }
    EXPECT_EQ(got, kYamuxInitialWindow);
    EXPECT_EQ(wrote.wait_for(100ms), std::future_status::timeout);
    // 4,096 is more than the 1,000 bytes still waiting, so this one grant lets the write finish.
    send(yamuxFrame(YamuxType::WindowUpdate, kYamuxAck, 1, 4096));
    auto last = next();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->body.size(), 1000u);
    ASSERT_EQ(wrote.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(wrote.get());
}

TEST_F(YamuxSessionTest, AReaderThatKeepsUpGrowsItsWindowToTheLimitAndNoFurther) {
    onStream_ = [this](std::shared_ptr<YamuxStream> s) {
        asio::co_spawn(io_, [s]() -> asio::awaitable<void> {
            std::vector<uint8_t> sink(1 << 20);
            while (co_await s->readSome(sink)) {
            }
        }, asio::detached);
    };
    start();
    const uint32_t limit = YamuxLimits{}.maxReceiveWindow;
    auto r = onIo([this, limit]() -> asio::awaitable<Result<uint64_t>> {
        // credit is what the session still allows the peer to send. The inner loop spends it to 0,
        // so after an update it equals that single grant, and most ends as the largest grant seen,
        // or the initial window. Sending 64 MiB in all gives the window time to grow.
        uint64_t credit = kYamuxInitialWindow, most = credit, sent = 0;
        const Bytes chunk(1 << 20, 1);
        if (!co_await peer_->write(yamuxFrame(YamuxType::WindowUpdate, kYamuxSyn, 1, 0))) co_return fail("write");
        while (sent < (64u << 20)) {
            while (credit > 0) {
                const auto n = static_cast<uint32_t>(std::min<uint64_t>(credit, chunk.size()));
                Bytes f = yamuxFrame(YamuxType::Data, 0, 1, n);
                f.insert(f.end(), chunk.begin(), chunk.begin() + n);
                if (!co_await peer_->write(f)) co_return fail("write");
                credit -= n;
                sent += n;
            }
            auto f = co_await readFrame(*peer_);
            if (!f) co_return std::unexpected(f.error());
            if (f->h.type != YamuxType::WindowUpdate) continue;
            credit += f->h.length;
            most = std::max(most, credit);
            if (credit > limit) co_return fail("a window of " + std::to_string(credit));
        }
        co_return most;
    });
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_GT(*r, limit / 2);
    EXPECT_LE(*r, limit);
}

TEST_F(YamuxSessionTest, ASynFloodIsAnsweredWithResetsAndHoldsNoMoreThanTheBacklog) {
    start();
    Bytes flood;
    for (uint32_t i = 0; i < 10'000; ++i) {
        Bytes f = yamuxFrame(YamuxType::WindowUpdate, kYamuxSyn, 2 * i + 1, 0);
        flood.insert(flood.end(), f.begin(), f.end());
    }
    send(flood);
    auto resets = onIo([this]() -> asio::awaitable<Result<std::size_t>> {
        std::size_t n = 0;
        // No stream is answered, so the first 256, ids 1 to 511, fill the backlog and the other
        // 9,744 are reset. The first of those has i = 256 and id 2 * 256 + 1 = 513.
        for (std::size_t i = 0; i < 10'000 - 256; ++i) {
            auto f = co_await readFrame(*peer_);
            if (!f) co_return std::unexpected(f.error());
            if (f->h.flags != kYamuxRst || f->h.streamId < 2u * 256 + 1) co_return fail("not a reset of a late stream");
            ++n;
        }
        co_return n;
    });
    ASSERT_TRUE(resets) << resets.error().message();
    EXPECT_EQ(*resets, 10'000u - 256);
    EXPECT_EQ(streams(), 256u);
    EXPECT_FALSE(closed());
}

TEST_F(YamuxSessionTest, AcknowledgedStreamsStopAtTheOpenStreamLimit) {
    YamuxLimits limits;
    limits.maxStreams = 256;
    // Each stream writes a byte, which carries its ACK. An acknowledged stream no longer counts as
    // backlog, so the limit met here is maxStreams.
    onStream_ = [this](std::shared_ptr<YamuxStream> s) {
        asio::co_spawn(io_, [s]() -> asio::awaitable<void> {
            const Bytes one{1};
            (void)co_await s->write(one);
        }, asio::detached);
    };
    start(false, limits);
    for (uint32_t i = 0; i < 257; ++i) send(yamuxFrame(YamuxType::WindowUpdate, kYamuxSyn, 2 * i + 1, 0));
    std::size_t acks = 0, resets = 0;
    // 257 SYNs bring 257 answers, counted without relying on their order: 256 with an ACK and one
    // reset, for id 513.
    for (int i = 0; i < 257; ++i) {
        auto f = next();
        ASSERT_TRUE(f);
        if (f->h.flags == kYamuxAck) ++acks;
        if (f->h.flags == kYamuxRst) {
            ++resets;
            EXPECT_EQ(f->h.streamId, 2u * 256 + 1);
        }
    }
    EXPECT_EQ(acks, 256u);
    EXPECT_EQ(resets, 1u);
    // Our side cannot open past the limit either.
    EXPECT_FALSE(onIo([this]() -> asio::awaitable<Result<std::shared_ptr<YamuxStream>>> { co_return session_->open(); }));
}

TEST_F(YamuxSessionTest, PingsAreEchoedWithAckAndUnansweredKeepAlivesCloseTheSession) {
    start();
    send(yamuxFrame(YamuxType::Ping, kYamuxSyn, 0, 77));
    auto pong = next();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->h.type, YamuxType::Ping);
    EXPECT_EQ(pong->h.flags, kYamuxAck);
    EXPECT_EQ(pong->h.length, 77u);

    timers_->advance(30s);
    auto ping = next();
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->h.type, YamuxType::Ping);
    EXPECT_EQ(ping->h.flags, kYamuxSyn);
    send(yamuxFrame(YamuxType::Ping, kYamuxAck, 0, ping->h.length));
    // Makes sure the answer has been handled before the clock moves, or the ping could count as
    // unanswered.
    sync();
    timers_->advance(30s);  // answered: a new ping goes out
    auto second = next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->h.type, YamuxType::Ping);
    EXPECT_EQ(second->h.flags, kYamuxSyn);
    timers_->advance(30s);
    // 30 s without an answer is still allowed. sync() also swallows whatever was sent before its
    // pong, so rest() below can expect nothing.
    sync();
    EXPECT_FALSE(closed());
    timers_->advance(30s);  // 60 s without an answer
    EXPECT_TRUE(rest().empty());
    EXPECT_TRUE(closed());
}

TEST_F(YamuxSessionTest, AGoAwayEndsTheSessionOnceItsStreamsAreDone) {
    start();
    send(yamuxFrame(YamuxType::WindowUpdate, kYamuxSyn, 1, 0));
    send(yamuxFrame(YamuxType::GoAway, 0, 0, 0));
    sync();
    // Stream 1 is still open, so the session stays; only opening new streams is refused.
    EXPECT_FALSE(closed());
    EXPECT_FALSE(onIo([this]() -> asio::awaitable<Result<std::shared_ptr<YamuxStream>>> { co_return session_->open(); }));
    send(yamuxFrame(YamuxType::WindowUpdate, kYamuxFin, 1, 0));
    sync();
    // With the peer's FIN already handled, this close finishes stream 1 and the session ends by
    // itself. The frame is also the first one our side sends on that stream, so it carries ACK
    // along with FIN.
    onIo([this]() -> asio::awaitable<void> {
        inbound_.front()->close();
        co_return;
    });
    auto frames = rest();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].h.flags, kYamuxAck | kYamuxFin);
    EXPECT_TRUE(closed());
}

TEST_F(YamuxSessionTest, AReaderSeesADataFrameOnlyOnceAllOfItHasArrived) {
    start();
    send(yamuxFrame(YamuxType::Data, kYamuxSyn, 1, 2, Bytes{'a', 'b'}));
    sync();
    const auto read = [this] {
        // A failed read comes back as no bytes. The buffer is larger than all the data, so the
        // result is what was available, not what fitted.
        return onIo([this]() -> asio::awaitable<Bytes> {
            Bytes b(64);
            auto n = co_await inbound_.front()->readSome(b);
            b.resize(n ? *n : 0);
            co_return b;
        });
    };
    // The next frame's header and the first two bytes of its six: the
    // session waits for the rest, and the reader gets only what came whole.
    Bytes frame = yamuxFrame(YamuxType::Data, 0, 1, 6, Bytes{'c', 'd', 'e', 'f', 'g', 'h'});
    send(Bytes(frame.begin(), frame.end() - 4));
    EXPECT_EQ(streams(), 1u);  // the session's thread has taken the part sent
    EXPECT_EQ(read(), (Bytes{'a', 'b'}));
    send(Bytes(frame.end() - 4, frame.end()));
    EXPECT_EQ(read(), (Bytes{'c', 'd', 'e', 'f', 'g', 'h'}));
}

TEST_F(YamuxSessionTest, AResetReachesBothEnds) {
    start();
    send(yamuxFrame(YamuxType::WindowUpdate, kYamuxSyn, 1, 0));
    send(yamuxFrame(YamuxType::WindowUpdate, kYamuxRst, 1, 0));
    sync();
    auto read = onIo([this]() -> asio::awaitable<Result<std::size_t>> {
        std::array<uint8_t, 4> b;
        co_return co_await inbound_.front()->readSome(b);
    });
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "stream reset by the peer");
    EXPECT_EQ(streams(), 0u);

    send(yamuxFrame(YamuxType::WindowUpdate, kYamuxSyn, 3, 0));
    sync();
    onIo([this]() -> asio::awaitable<void> {
        inbound_.back()->reset();
        co_return;
    });
    auto rst = next();
    ASSERT_TRUE(rst);
    EXPECT_EQ(rst->h.streamId, 3u);
    // Nothing was sent on stream 3 before, so the reset carries the ACK as well.
    EXPECT_EQ(rst->h.flags, kYamuxAck | kYamuxRst);
    EXPECT_EQ(streams(), 0u);
}

// A stream opened in bytes that were already in hand when the session
// closed: the session acts on none of it, and once let go nothing of it
// stays behind.
TEST_F(YamuxSessionTest, AStreamOpenedAsTheSessionClosesDoesNotKeepItAlive) {
    const std::pair<const char*, Bytes> cases[] = {
        {"window update", yamuxFrame(YamuxType::WindowUpdate, kYamuxSyn, 1, 0)},
        {"data", yamuxFrame(YamuxType::Data, kYamuxSyn, 1, 2, Bytes{'a', 'b'})},
    };
    for (const auto& [name, syn] : cases) {
        start();
        const bool released = onIo([this, syn]() -> asio::awaitable<bool> {
            // The write wakes the session's reader on a later turn; the
            // close comes first, as when the host shuts down meanwhile.
            (void)co_await peer_->write(syn);
            session_->close(Error("closing"));
            // A weak pointer watches the session without holding it. Work pending at the close may
            // still own a reference, so the loop gets up to 100 turns to finish it; expiry ends
            // the wait early.
            std::weak_ptr<YamuxSession> weak = session_;
            session_.reset();
            for (int i = 0; i < 100 && !weak.expired(); ++i) co_await asio::post(io_, asio::use_awaitable);
            co_return weak.expired();
        });
        EXPECT_TRUE(released) << name;
        EXPECT_TRUE(inbound_.empty()) << name;
    }
}

}  // namespace yamux_test
}  // namespace
}  // namespace tlk::netstack
