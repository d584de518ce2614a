// tlk_regtest_peer [-listen 127.0.0.1:PORT] [-blocks N]: serves a generated
// regtest chain of N blocks above genesis (default 100) on a loopback
// address (default port 0: any free one) for tests and benchmarks that run
// the light client in another process.
//
// Once it listens it prints "port PORT" and "tip HEIGHT" on standard output,
// one a line. It then reads commands from standard input, one a line, and
// answers each with one line ("tip": "tip HEIGHT"; anything else: "error
// unknown command"). It ends by itself on end of standard input, SIGINT or
// SIGTERM, closing every connection first.
#include "base/clock.h"
#include "support/regtest_chain.h"
#include "support/regtest_peer.h"

#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <iostream>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

struct Options {
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    int32_t blocks = 100;
};

template <typename N>
bool parseNumber(const std::string& text, N& out) {
    const auto* end = text.data() + text.size();
    auto [at, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && at == end;
}

bool parseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) return false;
        const std::string value = argv[++i];
        if (flag == "-listen") {
            const auto colon = value.rfind(':');
            if (colon == std::string::npos || !parseNumber(value.substr(colon + 1), o.port)) return false;
            o.host = value.substr(0, colon);
        } else if (flag == "-blocks") {
            if (!parseNumber(value, o.blocks) || o.blocks < 0) return false;
        } else {
            return false;
        }
    }
    return true;
}

std::string answer(tlk::test::RegtestPeer& peer, const std::string& command) {
    if (command == "tip") {
        int32_t tip = 0;
        peer.withChain([&](tlk::test::RegtestChain& chain) { tip = chain.tipHeight(); });
        return "tip " + std::to_string(tip);
    }
    return "error unknown command";
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseArgs(argc, argv, options)) {
        std::cerr << "Usage: tlk_regtest_peer [-listen 127.0.0.1:PORT] [-blocks N]\n";
        return 2;
    }
    // Only the wait below takes the ending signals; every thread started
    // from here on inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const auto clock = tlk::systemClock();
    auto chain = std::make_shared<tlk::test::RegtestChain>(options.blocks, *clock);
    tlk::test::RegtestPeer peer(chain);
    if (auto s = peer.start(options.host, options.port); !s) {
        std::cerr << "cannot listen on " << options.host << ":" << options.port << ": " << s.error().message() << "\n";
        return 1;
    }
    std::cout << "port " << peer.port() << "\ntip " << chain->tipHeight() << std::endl;

    // End of standard input ends the program as SIGTERM does. The reader
    // may still wait on its input when the program ends: it touches the peer
    // only under the lock, and never once the peer has stopped.
    std::mutex mu;
    bool stopped = false;
    std::thread commands([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::lock_guard lock(mu);
            if (stopped) return;
            std::cout << answer(peer, line) << std::endl;
        }
        ::kill(::getpid(), SIGTERM);
    });
    commands.detach();

    int received = 0;
    sigwait(&signals, &received);
    std::lock_guard lock(mu);
    stopped = true;
    peer.stop();
    // Ends here, without unwinding what the reader may still hold.
    std::cout.flush();
    std::_Exit(0);
}
