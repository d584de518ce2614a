// tlk_test_node CONFIG_FILE [-exports | -player] [tlk_node's flags]: the
// stand-alone node for tests that run several nodes as processes. It reads
// its configuration document from CONFIG_FILE in place of the built-in one,
// listens on 127.0.0.1 only, and otherwise runs as tlk_node does (SIGINT,
// SIGTERM and SIGHUP end it after the start-up's stop).
//
// A document with "slpdbCaFile" makes the SLPDB client trust the certificates
// of that file (a local stand-in's) in place of the system's.
//
// A document whose chainNetworkType is "regtest" runs the wallet on a local
// regtest chain whose light client dials only the peers of its
// "regtestPeers" list ("host:port"), never DNS seeds.
//
// With -exports it answers export calls read from standard input, one a
// line, while the node runs: the export's name, then its arguments,
// separated by tabs. Each answer is one line on standard output: "export
// NAME " and the answer. A backslash, line break, carriage return or tab
// inside an argument or an answer is written "\\", "\n", "\r" or "\t"
// (support/export_calls.h). Every export of the library can be called; an
// unknown one, or one given too many arguments, answers "error: " and why.
//
// With -player it is a player's game as the frontend runs it: it starts
// nothing by itself and only answers export calls as above, so the caller
// starts the game with M13 (pass phrase) and M14 (pass phrase, user name),
// as the frontend does. The end of standard input, SIGINT or SIGTERM stop
// what the start-up started (after the call under way) and end it with 0.
// A regtest player dies by SIGKILL on its next send while a file named
// "kill-before-send" lies in its folder, and right after its next send
// while one named "kill-after-send" does.
#include "chainmote/neutrino/chain_service.h"
#include "chainmote/slpdb_client.h"
#include "chainmote/wallet_chain.h"
#include "config/config.h"
#include "config/test_chain.h"
#include "startup/startup.h"
#include "startup/node.h"
#include "support/export_calls.h"
#include "support/loopback_network.h"

#include <nlohmann/json.hpp>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Calls are answered one at a time, in order; a player's stop waits for the
// call under way and answers none after it.
std::mutex& callMu() {
    static std::mutex mu;
    return mu;
}
bool closing = false;  // under callMu()

void writeLine(const std::string& text) {
    // One write per line, as the log writes its lines to the same output, so
    // an answer never has a log line inside it.
    const std::string line = text + "\n";
    for (std::size_t done = 0; done < line.size();) {
        const ssize_t n = ::write(1, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void answerExports() {
    std::string line;
    while (std::getline(std::cin, line)) {
        auto fields = tlk::test::splitCallLine(line);
        if (fields.empty()) continue;
        const std::string name = fields.front();
        fields.erase(fields.begin());
        std::lock_guard g(callMu());
        if (closing) return;
        auto answer = tlk::test::callExport(name, fields);
        writeLine(tlk::test::answerLine(name, answer ? *answer : "error: " + answer.error().message()));
    }
}

// A player: answers calls until its input ends or a signal comes, then
// stops what the calls started.
int runPlayer() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // The end of the input stops the player as a signal does.
    std::thread([] {
        answerExports();
        ::kill(::getpid(), SIGTERM);
    }).detach();
    int received = 0;
    sigwait(&signals, &received);
    {
        std::lock_guard g(callMu());
        closing = true;
    }
    tlk::startup::StopStartedServices();
    return 0;
}

// The regtest peers of a regtest document; none for any other document.
std::optional<std::vector<std::string>> regtestPeersOf(const std::string& text) {
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object() || doc.value("chainNetworkType", "") != "regtest") return std::nullopt;
    std::vector<std::string> peers;
    if (auto it = doc.find(tlk::test::kRegtestPeersKey); it != doc.end() && it->is_array())
        for (const auto& p : *it)
            if (p.is_string()) peers.push_back(p.get<std::string>());
    return peers;
}

// The light client of a regtest player, with one stop of its own: while a
// file named "kill-before-send" lies in the working folder, the process
// ends by SIGKILL when it is about to send a transaction, as a player's
// machine may die between storing a transaction and sending it; while one
// named "kill-after-send" does, it ends so right after the send.
class KillableChainService final : public tlk::chainmote::neutrino::ChainService {
public:
    explicit KillableChainService(std::unique_ptr<tlk::chainmote::neutrino::ChainService> inner)
        : inner_(std::move(inner)) {}

    tlk::Result<tlk::chainmote::neutrino::BlockStamp> BestBlock() const override { return inner_->BestBlock(); }
    bool IsFullySynced() const override { return inner_->IsFullySynced(); }
    int32_t PeerCount() const override { return inner_->PeerCount(); }
    tlk::chainmote::neutrino::ChainTips Tips() const override { return inner_->Tips(); }
    std::string SyncReason() const override { return inner_->SyncReason(); }
    tlk::Status Start() override { return inner_->Start(); }
    tlk::Status Stop() override { return inner_->Stop(); }
    void RegisterCustomMempoolCallback(std::function<void(const tlk::bch::Transaction& tx)> callback) override {
        inner_->RegisterCustomMempoolCallback(std::move(callback));
    }
    tlk::Result<std::unique_ptr<tlk::chainmote::neutrino::Rescan>> NewRescan(
        tlk::chainmote::neutrino::RescanOptions options) override {
        return inner_->NewRescan(std::move(options));
    }
    tlk::chainmote::neutrino::SendResult SendTransactionInSynch(const tlk::bch::Transaction& tx) override {
        if (std::ifstream("kill-before-send")) ::kill(::getpid(), SIGKILL);
        auto sent = inner_->SendTransactionInSynch(tx);
        if (std::ifstream("kill-after-send")) ::kill(::getpid(), SIGKILL);
        return sent;
    }
    tlk::chainmote::neutrino::MempoolResult WaitForTxMempoolConfirmation(const tlk::bch::Transaction& tx) override {
        return inner_->WaitForTxMempoolConfirmation(tx);
    }
    void KeepAnnouncing(const tlk::bch::Transaction& tx) override { inner_->KeepAnnouncing(tx); }
    void StopAnnouncing(const tlk::bch::Hash256& hash) override { inner_->StopAnnouncing(hash); }
    void AnnounceKeptNow() override { inner_->AnnounceKeptNow(); }
    tlk::Result<tlk::bch::BlockHash> GetBlockHash(int64_t height) const override { return inner_->GetBlockHash(height); }
    tlk::Result<tlk::bch::BlockHeader> GetBlockHeader(const tlk::bch::BlockHash& hash) const override {
        return inner_->GetBlockHeader(hash);
    }
    tlk::Result<std::optional<tlk::bch::GcsFilter>> GetCFilter(const tlk::bch::BlockHash& hash,
                                                               tlk::chainmote::neutrino::FilterFetch fetch) override {
        return inner_->GetCFilter(hash, fetch);
    }
    tlk::Result<std::shared_ptr<const tlk::bch::Block>> GetBlock(const tlk::bch::BlockHash& hash) override {
        return inner_->GetBlock(hash);
    }

private:
    std::unique_ptr<tlk::chainmote::neutrino::ChainService> inner_;
};

// The SLPDB certificate file a document names; none when it names none.
std::optional<std::string> slpdbCaFileOf(const std::string& text) {
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object()) return std::nullopt;
    auto it = doc.find(tlk::test::kSlpdbCaFileKey);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "Usage: tlk_test_node CONFIG_FILE [-exports | -player] [-username NAME] [-peerid]\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    tlk::config::overrideBuiltInTextForTesting(text.str());
    tlk::startup::bindStartupServices(std::make_shared<tlk::test::LoopbackStartupServices>());

    if (auto caFile = slpdbCaFileOf(text.str())) {
        tlk::chainmote::SlpdbOptions options;
        options.caFile = *caFile;
        tlk::chainmote::SlpdbService().SetOptions(std::move(options));
    }
    if (auto peers = regtestPeersOf(text.str())) {
        tlk::config::allowRegtestForTesting();
        tlk::chainmote::SetChainServiceFactory([peers = *peers](const tlk::chainmote::neutrino::ChainServiceConfig& cfg) {
            auto withPeers = cfg;
            withPeers.ConnectPeers = peers;
            auto made = tlk::chainmote::neutrino::NewChainService(withPeers);
            if (!made) return made;
            return tlk::Result<std::unique_ptr<tlk::chainmote::neutrino::ChainService>>(
                std::make_unique<KillableChainService>(std::move(*made)));
        });
    }

    bool exports = false;
    std::vector<const char*> args{argv[0]};
    for (int i = 2; i < argc; ++i) {
        if (std::string(argv[i]) == "-exports") exports = true;
        else if (std::string(argv[i]) == "-player") return runPlayer();
        else args.push_back(argv[i]);
    }
    if (exports) {
        // The node takes SIGINT, SIGTERM and SIGHUP on a watcher of its own;
        // this reader must not take them either.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGHUP);
        sigset_t previous;
        pthread_sigmask(SIG_BLOCK, &signals, &previous);
        // Ends with standard input or with the process.
        std::thread(answerExports).detach();
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    return tlk::startup::runNodeUntilSignalled(static_cast<int>(args.size()), args.data());
}
