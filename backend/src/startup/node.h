// The stand-alone node: the backend without a frontend, as a peer of the
// players' network and, for a regular node, with the player's wallet and the
// game running. It shares the start-up pieces with the start-up export.
//
// A regular node keys its database with the pass phrase kept in
// data/node.passphrase (made on the first run; refused when anyone but the
// user may read it). The flag -peerid prints the node's peer id and ends.
#pragma once

#include "base/result.h"
#include "game/world_clock.h"

#include <iosfwd>
#include <memory>
#include <stop_token>
#include <string>

namespace tlk::chainmote {
class Wallet;
}

namespace tlk::startup {

inline constexpr const char* kNodePassphraseFile = "data/node.passphrase";

struct NodeOptions {
    // The waits for the wallet's sync (1 s) and between polls (3 s).
    std::shared_ptr<game::Sleeper> sleeper;
    // Ends the node (the program's SIGINT, SIGTERM and SIGHUP).
    std::stop_token stop;
    // Where -peerid and the usage text go.
    std::ostream* out = nullptr;
};

// Runs the node until `stop`; the process's exit code. Fatal conditions end
// the process with their message; those met once the database is open stop
// what start-up started and close the database first.
int runNode(int argc, const char* const* argv, const NodeOptions& options);

// The program's entry: runs the node until the process receives SIGINT,
// SIGTERM or SIGHUP (in place of options.stop), then stops what start-up
// started. The signals are blocked first in the calling thread, and every thread the
// node starts inherits that, so only the watcher here takes them: call it
// before the process starts any other thread.
int runNodeUntilSignalled(int argc, const char* const* argv, NodeOptions options = {});

// The line the node prints to its terminal once its wallet has started:
// the wallet's receive address (never its recovery phrase or keys).
std::string ReceiveAddressLine(chainmote::Wallet& wallet);

// The line the node prints to its terminal every 10 s while it waits for the
// wallet's sync: chain peers, header and filter-header heights, and the
// players connected, then what the chain client waits for, if anything.
std::string SyncProgressLine(chainmote::Wallet& wallet);

// The node's pass phrase: read from kNodePassphraseFile, or made there on a
// first run. Refused, without its content, unless the file is a regular file
// of this user that no one else may read or write, holding more than 5 bytes
// before its first newline.
Result<std::string> NodePassphrase(bool firstRun);

}  // namespace tlk::startup
