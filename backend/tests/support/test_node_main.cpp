// tlk_test_node CONFIG_FILE [-exports] [tlk_node's flags]: the stand-alone
// node for tests that run several nodes as processes. It reads its
// configuration document from CONFIG_FILE in place of the built-in one,
// listens on 127.0.0.1 only, and otherwise runs as tlk_node does (SIGINT and
// SIGTERM end it after the start-up's stop).
//
// A document whose chainNetworkType is "regtest" runs the wallet on a local
// regtest chain whose light client dials only the peers of its
// "regtestPeers" list ("host:port"), never DNS seeds.
//
// With -exports it answers export calls read from standard input, one a
// line: the export's name, then its arguments, separated by tabs. Each answer
// is one line on standard output: "export NAME " and the answer with its
// line breaks escaped as "\n".
#include "chainmote/neutrino/chain_service.h"
#include "chainmote/wallet_chain.h"
#include "config/config.h"
#include "config/test_chain.h"
#include "startup/node.h"
#include "support/exports.h"
#include "support/loopback_network.h"

#include <nlohmann/json.hpp>

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Exports the -exports channel can call, by name.
const std::map<std::string, std::function<char*(const std::vector<std::string>&)>>& exportTable() {
    static const std::map<std::string, std::function<char*(const std::vector<std::string>&)>> table{
        {"M3", [](const std::vector<std::string>&) { return M3(); }},
        {"M8", [](const std::vector<std::string>&) { return M8(); }},
        {"M18", [](const std::vector<std::string>&) { return M18(); }},
    };
    return table;
}

std::string escapeLineBreaks(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

void answerExports() {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::vector<std::string> parts;
        std::stringstream split(line);
        for (std::string part; std::getline(split, part, '\t');) parts.push_back(part);
        if (parts.empty()) continue;
        const std::string name = parts.front();
        parts.erase(parts.begin());
        std::string answer;
        const auto& table = exportTable();
        if (auto it = table.find(name); it != table.end()) {
            char* text = it->second(parts);
            answer = text ? text : "";
            std::free(text);
        } else {
            answer = "unknown export";
        }
        std::cout << "export " << name << " " << escapeLineBreaks(answer) << std::endl;
    }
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "Usage: tlk_test_node CONFIG_FILE [-exports] [-username NAME] [-peerid]\n";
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

    if (auto peers = regtestPeersOf(text.str())) {
        tlk::config::allowRegtestForTesting();
        tlk::chainmote::SetChainServiceFactory([peers = *peers](const tlk::chainmote::neutrino::ChainServiceConfig& cfg) {
            auto withPeers = cfg;
            withPeers.ConnectPeers = peers;
            return tlk::chainmote::neutrino::NewChainService(withPeers);
        });
    }

    bool exports = false;
    std::vector<const char*> args{argv[0]};
    for (int i = 2; i < argc; ++i) {
        if (std::string(argv[i]) == "-exports") exports = true;
        else args.push_back(argv[i]);
    }
    if (exports) {
        // The node takes SIGINT and SIGTERM on a watcher of its own; this
        // reader must not take them either.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        sigset_t previous;
        pthread_sigmask(SIG_BLOCK, &signals, &previous);
        // Ends with standard input or with the process.
        std::thread(answerExports).detach();
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    return tlk::startup::runNodeUntilSignalled(static_cast<int>(args.size()), args.data());
}
