// tlk_test_node CONFIG_FILE [tlk_node's flags]: the stand-alone node for tests
// that run several nodes as processes. It reads its configuration document
// from CONFIG_FILE in place of the built-in one, listens on 127.0.0.1 only,
// and otherwise runs as tlk_node does (SIGINT and SIGTERM end it after the
// start-up's stop).
#include "config/config.h"
#include "startup/node.h"
#include "support/loopback_network.h"

#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "Usage: tlk_test_node CONFIG_FILE [-username NAME] [-peerid]\n";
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

    std::vector<const char*> args{argv[0]};
    for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
    return tlk::startup::runNodeUntilSignalled(static_cast<int>(args.size()), args.data());
}
