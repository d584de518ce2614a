// tlk_regtest_peer [-listen 127.0.0.1:PORT] [-blocks N]: serves a generated
// regtest chain of N blocks above genesis (default 100) on a loopback
// address (default port 0: any free one) for tests and benchmarks that run
// the light client in another process.
//
// Once it listens it prints "port PORT" and "tip HEIGHT" on standard output,
// one a line. It then reads commands from standard input, one a line, and
// answers each with one line:
//   tip                 -> "tip HEIGHT"
//   mine N              -> mines N blocks, the first carrying every held
//                          transaction; "tip HEIGHT" once they are announced
//   fund ADDRESS SATS   -> a payment of SATS to the regtest ADDRESS from a
//                          mature coinbase, held for the next block;
//                          "funded TXID"
//   held TXID           -> "held TXID" while the transaction waits for the
//                          next block, "not held TXID" otherwise (a client's
//                          send is seen before it is mined)
//   unspent TXID INDEX  -> "unspent TXID INDEX" while that output is in a
//                          block and nothing mined or held spends it,
//                          "spent TXID INDEX" otherwise
//   fee TXID            -> "fee SATS": what a held or mined transaction
//                          leaves to the miner (its inputs less its outputs)
//   operator            -> "operator ADDRESS": the regtest address of the
//                          game operator's key (a fixed test key whose coins
//                          the generated chain pays at its first heights)
//   mint TICKER NAME QUANTITY ADDRESS
//                       -> the operator's genesis of a new token (no
//                          baton, no decimals; NAME one word) with all its
//                          units on 546 satoshis to ADDRESS, held for the
//                          next block; "minted TOKENID"
//   slpdb               -> "slpdb URL CAFILE": the SLPDB stand-in on
//                          loopback HTTPS (started on first ask), answering
//                          token details and token validity from this
//                          chain's and the held transactions, and the
//                          certificate file a client must trust
// and "error REASON" for anything it cannot do.
//
// It takes the transactions its clients send as a node would: the coins
// they spend must exist unspent (coinbases mature after 100 blocks), their
// scripts must pass and their outputs must not exceed their inputs; a
// refused one gets a reject, an accepted one goes into the next block. The
// generated chain ends two minutes behind the clock, and mined blocks are
// dated by the clock, a second apart and never ahead of it: blocks beyond
// the room the clock leaves wait a second each. It ends by itself on end of standard input, SIGINT or
// SIGTERM, closing every connection first.
#include "base/clock.h"
#include "platform/bch/address.h"
#include "platform/bch/script.h"
#include "platform/bch/transaction.h"
#include "platform/crypto/ec_key.h"
#include "platform/crypto/hash.h"
#include "support/regtest_chain.h"
#include "support/regtest_mempool.h"
#include "support/regtest_peer.h"
#include "support/regtest_tokens.h"
#include "support/slpdb_stub.h"
#include "support/temp_dir.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <charconv>
#include <algorithm>
#include <chrono>
#include <iostream>
#include <sstream>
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

// How far behind the clock the generated chain ends: room for a first burst
// of mined blocks a second apart before they have to wait for the clock.
constexpr int64_t kClockRoomSeconds = 120;
// The most blocks one command mines.
constexpr int32_t kMaxMinedAtOnce = 10'000;

// Set once an ending signal came: a long mining run gives up.
std::atomic<bool> stopping{false};

// The key every coinbase pays, so the program can spend them; regtest only.
const tlk::crypto::PrivateKey& minerKey() {
    static const auto key = tlk::crypto::PrivateKey::fromBytes(std::vector<uint8_t>(32, 0x4d)).value();
    return key;
}

// The game operator's key: it mints the item tokens and may publish records
// only the operator may. Regtest only.
const tlk::crypto::PrivateKey& operatorKey() {
    static const auto key = tlk::crypto::PrivateKey::fromBytes(std::vector<uint8_t>(32, 0x6f)).value();
    return key;
}
// The operator's coins: one payment at each height from 2 on, one coin per
// genesis held in the same block.
constexpr int32_t kOperatorCoins = 20;
constexpr int64_t kOperatorCoinValue = 100'000'000;

std::string operatorAddress() {
    tlk::bch::Address address;
    const auto h = tlk::crypto::hash160(operatorKey().publicKey().compressed());
    std::copy(h.begin(), h.end(), address.hash.begin());
    address.params = &tlk::bch::RegTestParams();
    return address.CashAddr();
}

std::string mint(tlk::test::RegtestPeer& peer, const std::vector<std::string>& args) {
    uint64_t quantity = 0;
    if (!parseNumber(args[2], quantity) || quantity == 0)
        return "error mint takes a ticker, a name, a quantity and an address";
    auto decoded = tlk::bch::DecodeAddress(args[3], tlk::bch::RegTestParams());
    if (!decoded) return "error not a regtest address: " + args[3];
    tlk::Result<tlk::bch::Transaction> tx = tlk::fail("not made");
    peer.withMempool([&](const tlk::test::RegtestChain& chain, tlk::test::RegtestMempool& pool) {
        tx = tlk::test::tokenGenesisTransaction(chain, pool, operatorKey(), args[0], args[1], quantity,
                                                tlk::bch::payToAddress(*decoded));
    });
    if (!tx) return "error " + tx.error().message();
    if (auto refused = peer.submit(*tx)) return "error refused: " + refused->reason;
    return "minted " + tx->txid();
}

// The SLPDB stand-in, made on first ask; the handler reads the chain under
// the peer's lock on the server's thread.
std::unique_ptr<tlk::test::SlpdbStub> slpdb;

std::string startSlpdb(tlk::test::RegtestPeer& peer) {
    if (!slpdb) {
        slpdb = std::make_unique<tlk::test::SlpdbStub>();
        slpdb->setHandler([&peer](const std::string& query) {
            std::string body;
            peer.withMempool([&](const tlk::test::RegtestChain& chain, tlk::test::RegtestMempool& pool) {
                body = tlk::test::slpdbAnswer(chain, pool, query);
            });
            return tlk::test::SlpdbStub::Reply{200, body};
        });
    }
    return "slpdb " + slpdb->endpoint() + " " + slpdb->caFile();
}

std::string fee(tlk::test::RegtestPeer& peer, const std::string& txId) {
    auto hash = tlk::bch::hashFromHex(txId);
    if (!hash) return "error fee takes a transaction id";
    std::string answer = "error unknown transaction " + txId;
    peer.withMempool([&](const tlk::test::RegtestChain& chain, tlk::test::RegtestMempool& pool) {
        auto find = [&](const tlk::bch::Hash256& h) {
            const auto* tx = chain.findTx(h);
            return tx ? tx : pool.find(h);
        };
        const auto* tx = find(*hash);
        if (!tx) return;
        int64_t left = 0;
        for (const auto& in : tx->inputs) {
            const auto* from = find(in.prevout.hash);
            if (!from || in.prevout.index >= from->outputs.size()) {
                answer = "error an input of " + txId + " is unknown";
                return;
            }
            left += from->outputs[in.prevout.index].value;
        }
        for (const auto& out : tx->outputs) left -= out.value;
        answer = "fee " + std::to_string(left);
    });
    return answer;
}

std::string mine(tlk::test::RegtestPeer& peer, int32_t count) {
    int32_t tip = 0;
    peer.withChain([&](tlk::test::RegtestChain& chain) { tip = chain.tipHeight(); });
    for (int32_t left = count; left > 0;) {
        // Never ahead of the clock: blocks beyond what it allows wait until
        // each can be dated a second after the last.
        int32_t allowed = 0;
        const bool waited = tlk::test::waitFor(
            [&] {
                peer.withChain([&](tlk::test::RegtestChain& chain) { allowed = chain.blocksTheClockAllows(); });
                return allowed > 0 || stopping;
            },
            std::chrono::seconds(10));
        if (stopping) return "error stopping";
        if (!waited) return "error the clock does not move";
        const int32_t now = std::min(left, allowed);
        tip = peer.mine(now);
        left -= now;
    }
    return "tip " + std::to_string(tip);
}

std::string fund(tlk::test::RegtestPeer& peer, const std::string& address, int64_t value) {
    auto decoded = tlk::bch::DecodeAddress(address, tlk::bch::RegTestParams());
    if (!decoded) return "error not a regtest address: " + address;
    tlk::Result<tlk::bch::Transaction> tx = tlk::fail("not made");
    peer.withMempool([&](const tlk::test::RegtestChain& chain, tlk::test::RegtestMempool& pool) {
        tx = tlk::test::fundingTransaction(chain, pool, minerKey(), tlk::bch::payToAddress(*decoded), value);
    });
    if (!tx) return "error " + tx.error().message();
    if (auto refused = peer.submit(*tx)) return "error refused: " + refused->reason;
    return "funded " + tx->txid();
}

std::string answer(tlk::test::RegtestPeer& peer, const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    std::vector<std::string> args;
    for (std::string a; in >> a;) args.push_back(a);
    if (command == "tip" && args.empty()) {
        int32_t tip = 0;
        peer.withChain([&](tlk::test::RegtestChain& chain) { tip = chain.tipHeight(); });
        return "tip " + std::to_string(tip);
    }
    if (command == "mine" && args.size() == 1) {
        int32_t count = 0;
        if (!parseNumber(args[0], count) || count < 0 || count > kMaxMinedAtOnce)
            return "error mine takes a count from 0 to " + std::to_string(kMaxMinedAtOnce);
        return mine(peer, count);
    }
    if (command == "fund" && args.size() == 2) {
        int64_t value = 0;
        if (!parseNumber(args[1], value) || value <= 0) return "error fund takes an address and an amount in satoshis";
        return fund(peer, args[0], value);
    }
    if (command == "held" && args.size() == 1) {
        auto hash = tlk::bch::hashFromHex(args[0]);
        if (!hash) return "error held takes a transaction id";
        bool held = false;
        peer.withMempool([&](const tlk::test::RegtestChain&, tlk::test::RegtestMempool& pool) {
            held = pool.find(*hash) != nullptr;
        });
        return (held ? "held " : "not held ") + args[0];
    }
    if (command == "unspent" && args.size() == 2) {
        auto hash = tlk::bch::hashFromHex(args[0]);
        uint32_t index = 0;
        if (!hash || !parseNumber(args[1], index)) return "error unspent takes a transaction id and an output index";
        bool unspent = false;
        peer.withMempool([&](const tlk::test::RegtestChain& chain, tlk::test::RegtestMempool& pool) {
            unspent = pool.isUnspent(chain, tlk::bch::OutPoint{*hash, index});
        });
        return (unspent ? "unspent " : "spent ") + args[0] + " " + args[1];
    }
    if (command == "fee" && args.size() == 1) return fee(peer, args[0]);
    if (command == "operator" && args.empty()) return "operator " + operatorAddress();
    if (command == "mint" && args.size() == 4) return mint(peer, args);
    if (command == "slpdb" && args.empty()) return startSlpdb(peer);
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
    tlk::test::RegtestChainOptions dating;
    dating.clockRoom = kClockRoomSeconds;
    dating.coinbaseScript = tlk::test::payToKey(minerKey());
    for (int32_t h = 2; h < 2 + kOperatorCoins; ++h)
        dating.payments.push_back({h, tlk::test::payToKey(operatorKey()), kOperatorCoinValue});
    auto chain = std::make_shared<tlk::test::RegtestChain>(options.blocks, *clock, std::move(dating));
    tlk::test::RegtestPeer peer(chain);
    peer.checkTransactions();
    // A light client sends a transaction by announcing it: a node asks for it.
    peer.setAskForAnnouncedTxs(true);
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
    stopping = true;
    std::lock_guard lock(mu);
    stopped = true;
    slpdb.reset();
    peer.stop();
    // Ends here, without unwinding what the reader may still hold.
    std::cout.flush();
    std::_Exit(0);
}
