// Seeded random-input runs of the Yamux frame reader: a session (as
// listener or as dialer, with a stream of its own open) reads mutated
// sequences of well-formed frames from a peer in memory and echoes what its
// streams receive. It passes when nothing crashes, the run ends by itself and
// the session is closed once its input ends. The seed is printed so a
// failure can be repeated with TLK_FUZZ_SEED; TLK_FUZZ_SECONDS sets the
// budget.
#include "platform/netstack/yamux.h"

#include "memory_pipe.h"
#include "support/fuzz_support.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <gtest/gtest.h>

#include <random>

namespace tlk::netstack {
namespace {

using namespace test;

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<Bytes> seeds() {
    const Bytes hello{'h', 'e', 'l', 'l', 'o'};
    return {
        cat({yamuxFrame(YamuxType::Data, kYamuxSyn, 1, 5, hello), yamuxFrame(YamuxType::WindowUpdate, kYamuxFin, 1, 0)}),
        cat({yamuxFrame(YamuxType::WindowUpdate, kYamuxSyn, 3, 0), yamuxFrame(YamuxType::Data, 0, 3, 5, hello),
             yamuxFrame(YamuxType::WindowUpdate, 0, 3, 1 << 20), yamuxFrame(YamuxType::Data, kYamuxFin, 3, 0)}),
        cat({yamuxFrame(YamuxType::Ping, kYamuxSyn, 0, 7), yamuxFrame(YamuxType::Ping, kYamuxAck, 0, 1),
             yamuxFrame(YamuxType::GoAway, 0, 0, 0)}),
        cat({yamuxFrame(YamuxType::WindowUpdate, kYamuxSyn, 5, 0), yamuxFrame(YamuxType::WindowUpdate, kYamuxRst, 5, 0),
             yamuxFrame(YamuxType::Data, kYamuxAck, 2, 5, hello), yamuxFrame(YamuxType::WindowUpdate, kYamuxAck, 2, 4096)}),
        cat({yamuxFrame(YamuxType::Data, kYamuxSyn | kYamuxFin, 7, 5, hello), yamuxFrame(YamuxType::GoAway, 0, 0, 1)}),
    };
}

// One session over one input; returns whether it ended closed.
bool runSession(const Bytes& input, bool dialer) {
    asio::io_context io(1);
    auto timers = std::make_shared<ManualTimers>();
    auto gate = std::make_shared<IoGate>(io.get_executor());
    auto [peer, ours] = MemoryEnd::pair(io.get_executor());
    auto echo = [&io](std::shared_ptr<YamuxStream> s) {
        asio::co_spawn(io, [s]() -> asio::awaitable<void> {
            std::array<uint8_t, 4096> buf;
            while (auto n = co_await s->readSome(buf))
                if (!co_await s->write(std::span(buf).first(*n))) co_return;
            s->close();
        }, asio::detached);
    };
    auto session = YamuxSession::start(std::move(ours), dialer, {}, timers, gate, io.get_executor(), echo,
                                       [](const Error&) {});
    if (dialer)
        if (auto s = session->open()) echo(*s);
    asio::co_spawn(io, [&peer = *peer, &input]() -> asio::awaitable<void> {
        (void)co_await peer.write(input);
        peer.shutdownWrite();
        std::array<uint8_t, 4096> sink;
        while (co_await peer.readSome(sink)) {
        }
    }, asio::detached);
    io.run();
    const bool closed = session->closed();
    session->close(Error("run over"));
    session.reset();
    io.restart();
    io.run();
    gate->close();
    return closed;
}

TEST(Fuzz, YamuxFrameReaderSurvivesRandomInput) {
    const auto run = tlk::test::fuzzRunFromEnv();
    std::mt19937_64 rng(run.seed);
    const auto corpus = seeds();
    static const uint8_t kSpecial[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x07, 0x08, 0x0c, 0x10, 0x40, 0x7f, 0x80, 0xff};
    uint64_t runs = 0;
    do {
        const Bytes input = tlk::test::mutateSeed(corpus, kSpecial, rng, 4096);
        ASSERT_TRUE(runSession(input, rng() % 2 == 0)) << "run " << runs << " of seed " << run.seed;
        ++runs;
    } while (run.more());
    std::cout << runs << " inputs" << std::endl;
}

}  // namespace
}  // namespace tlk::netstack
