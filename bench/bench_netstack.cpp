// The peer stack over loopback: handshakes per second from our node to our
// node (RSA and Ed25519 identities), the throughput of one encrypted
// connection beside plain TCP, streams per second between two hosts (open,
// one 1 KiB frame, close), and one Yamux stream's throughput beside the bare
// encrypted connection, each with its ratio.
#include "platform/netstack/host.h"
#include "platform/netstack/tcp_transport.h"

#include "platform/netstack/net_harness.h"
#include "platform/netstack/vectors.h"

#include <asio/io_context.hpp>

#include <benchmark/benchmark.h>

#include <thread>

namespace {

using namespace tlk::netstack;
using namespace tlk::netstack::test;

PrivateKey stored(const char* kind) {
    return *PrivateKey::fromProtobuf(tlk::test::unhex(tlk::test::netstackVectors()[kind]["private"]));
}

// With port 0 each listener gets a free port of its own; callers dial the address that listen
// returns.
const Multiaddr& loopback() {
    static const Multiaddr a = *Multiaddr::parse("/ip4/127.0.0.1/tcp/0");
    return a;
}

// Argument 0 selects the RSA identity and 1 the Ed25519 one, for both ends.
void BM_Handshake(benchmark::State& state) {
    const char* kind = state.range(0) == 0 ? "rsa" : "ed25519";
    Inbox inbox;
    TcpTransport listener(stored(kind)), dialer(stored(kind));
    auto addr = *listener.listen(loopback(), inbox.handler());
    for (auto _ : state) {
        auto out = runOn(dialer.executor(), dialer.dial(addr));
        // Waiting for the accepted side as well makes an iteration end only when both ends have
        // finished the handshake.
        auto in = inbox.next();
        if (!out || !in) {
            state.SkipWithError("handshake failed");
            break;
        }
        // Each end is dropped on the executor of the transport that owns it, not on the benchmark
        // thread. This is part of the measured time.
        runOn(dialer.executor(), dropConnection(std::move(*out)));
        runOn(listener.executor(), dropConnection(std::move(in)));
    }
    state.SetLabel(kind);
    state.counters["handshakes/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// The work happens on the transports' threads while this one waits, so its CPU time would say
// little; real time is used instead.
BENCHMARK(BM_Handshake)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Moves data from one stream to the other, writer and reader each on its own
// I/O thread; returns the seconds taken.
double transfer(ByteStream& from, const asio::any_io_executor& fromEx, ByteStream& to,
                const asio::any_io_executor& toEx, const Bytes& data) {
    const auto start = std::chrono::steady_clock::now();
    // The write must be under way before the read blocks this thread. Writing to the end first
    // would hang, since 8 MiB does not fit in the socket buffers while nobody reads.
    auto wrote = asio::co_spawn(fromEx, writeAll(from, data), asio::use_future);
    auto got = runOn(toEx, readBytes(to, data.size()));
    // Waiting for the writer also keeps the borrowed streams and data alive until its coroutine is
    // done.
    if (!wrote.get() || !got) throw std::runtime_error("transfer failed");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Member order matters: the context and its work guard exist before the thread starts. Without the
// guard, run() would return at once for lack of work.
struct IoThread {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread{[this] { io.run(); }};
    // Stopping ends run() even if operations are pending, and the join must finish before the
    // context is destroyed.
    ~IoThread() {
        work.reset();
        io.stop();
        thread.join();
    }
};

// Takes ownership so that the stream is destroyed inside the coroutine, on the executor it was
// started on.
asio::awaitable<void> closeStreams(std::unique_ptr<TcpStream> s) {
    s.reset();
    co_return;
}

void BM_EncryptedAgainstPlainTcp(benchmark::State& state) {
    const Bytes data(8 << 20, 0x5a);
    Inbox inbox;
    TcpTransport listener(stored("ed25519")), dialer(stored("ed25519"));
    auto addr = *listener.listen(loopback(), inbox.handler());
    auto secureOut = std::move(*runOn(dialer.executor(), dialer.dial(addr)));
    auto secureIn = inbox.next();

    // Two threads, one for each plain end, mirror the two transports of the encrypted connection.
    IoThread a, b;
    asio::ip::tcp::acceptor acceptor(a.io, {asio::ip::make_address("127.0.0.1"), 0});
    asio::ip::tcp::socket sa(a.io), sb(b.io);
    // A blocking connect before accept works on one thread because the acceptor already listens,
    // and the kernel completes the connection from its backlog.
    sb.connect(acceptor.local_endpoint());
    acceptor.accept(sa);
    auto plainA = std::make_unique<TcpStream>(std::move(sa));
    auto plainB = std::make_unique<TcpStream>(std::move(sb));

    double secureSeconds = 0, plainSeconds = 0;
    for (auto _ : state) {
        secureSeconds += transfer(*secureOut, dialer.executor(), *secureIn, listener.executor(), data);
        plainSeconds += transfer(*plainB, b.io.get_executor(), *plainA, a.io.get_executor(), data);
    }
    // Each iteration moves 8 MiB one way on each connection, so 10 iterations give 80.
    const double mib = static_cast<double>(state.iterations()) * static_cast<double>(data.size()) / (1 << 20);
    state.counters["encrypted_MiB/s"] = mib / secureSeconds;
    state.counters["plain_MiB/s"] = mib / plainSeconds;
    state.counters["encrypted/plain"] = plainSeconds / secureSeconds;

    // The streams go while their I/O threads still run; the destructors of a and b stop those
    // loops afterwards.
    runOn(a.io.get_executor(), closeStreams(std::move(plainA)));
    runOn(b.io.get_executor(), closeStreams(std::move(plainB)));
    runOn(dialer.executor(), dropConnection(std::move(secureOut)));
    runOn(listener.executor(), dropConnection(std::move(secureIn)));
}
BENCHMARK(BM_EncryptedAgainstPlainTcp)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two hosts, b connected to a; a's handler reads what a stream carries and
// closes it.
struct HostPair {
    std::unique_ptr<Host> a, b;
    HostPair() {
        HostOptions o;
        o.listen = {loopback()};
        // The options are copied, not moved, because the second host needs them too.
        a = std::move(*Host::create(stored("rsa"), o));
        b = std::move(*Host::create(stored("ed25519"), o));
        a->setStreamHandler(kFrames, [](PeerStream& s) { (void)s.readToEnd(64 * 1024); }, 32);
        // The limit of 16 MiB leaves room for the 8 MiB that the bulk benchmark sends.
        a->setStreamHandler("/bench/bulk", [](PeerStream& s) { (void)s.readToEnd(16 << 20); }, 4);
        if (!b->connect(a->id(), a->listenAddresses())) throw std::runtime_error("cannot connect the hosts");
    }
    // Opens a stream, writes data, closes our side and waits until the
    // handler has read it all and closed its own.
    bool send(const std::string& protocol, const Bytes& data) {
        auto s = b->newStream(a->id(), protocol);
        if (!s || !(*s)->write(data)) return false;
        (*s)->closeWrite();
        // The handler sends nothing back, so zero bytes are allowed and only the end of the stream
        // is awaited. Our side must be closed first: the handler reads to the end, and each would
        // otherwise wait for the other.
        return static_cast<bool>((*s)->readToEnd(0));
    }
};

void BM_StreamPerFrame(benchmark::State& state) {
    HostPair hosts;
    // The payload is 1,022 bytes, leaving two for what the frame adds, 1 KiB in all.
    const Bytes f = frame(std::string(1024 - 2, 'f'));
    for (auto _ : state) {
        if (!hosts.send(kFrames, f)) {
            state.SkipWithError("stream failed");
            break;
        }
    }
    state.counters["streams/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StreamPerFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_YamuxStreamAgainstNoise(benchmark::State& state) {
    const Bytes data(8 << 20, 0x5a);
    HostPair hosts;
    Inbox inbox;
    TcpTransport listener(stored("ed25519")), dialer(stored("ed25519"));
    auto addr = *listener.listen(loopback(), inbox.handler());
    auto secureOut = std::move(*runOn(dialer.executor(), dialer.dial(addr)));
    auto secureIn = inbox.next();

    double yamuxSeconds = 0, noiseSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // This time includes opening the stream and waiting for the handler's close, while the
        // bare connection below is already open and is timed for the data alone.
        if (!hosts.send("/bench/bulk", data)) {
            state.SkipWithError("stream failed");
            break;
        }
        yamuxSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        noiseSeconds += transfer(*secureOut, dialer.executor(), *secureIn, listener.executor(), data);
    }
    const double mib = static_cast<double>(state.iterations()) * static_cast<double>(data.size()) / (1 << 20);
    state.counters["yamux_MiB/s"] = mib / yamuxSeconds;
    state.counters["noise_MiB/s"] = mib / noiseSeconds;
    // Below 1 the stream is slower: 2 s over Yamux against 1 s over the bare connection gives 0.5.
    state.counters["yamux/noise"] = noiseSeconds / yamuxSeconds;

    runOn(dialer.executor(), dropConnection(std::move(secureOut)));
    runOn(listener.executor(), dropConnection(std::move(secureIn)));
}
BENCHMARK(BM_YamuxStreamAgainstNoise)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
