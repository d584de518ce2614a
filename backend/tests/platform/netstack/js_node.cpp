/*
 * Runs the node as a child process behind two pipes and exchanges JSON lines with it. start()
 * spawns the script and then blocks in waitFor() for the ready event, which supplies the peer ID
 * and address. send() writes commands; readLine() cuts whole lines out of buffer_, and waitFor()
 * parks events that do not match in pending_ for later calls. The destructor calls stop(), which
 * closes the child's input before reaping it. Nothing here locks, so an object belongs to one
 * thread at a time.
 */
#include "js_node.h"

#include "support/temp_dir.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace tlk::netstack::test {

using Clock = std::chrono::steady_clock;

std::optional<std::string> JsNode::start(const std::vector<std::string>& args) {
    const char* npm = std::getenv("TLK_NPM_DIR");
    const std::string script = (tlk::test::sourceDir() / "tools/interop/run_js_node.sh").string();
    // TLK_NPM_DIR names the node_modules folder; the script takes either.
    const std::string npmDir = npm ? npm : (tlk::test::sourceDir() / "third_party/npm").string();
    int inPipe[2], outPipe[2];
    // Close-on-exec keeps our pipe ends out of the child; the dup2 copies on 0 and 1 lose the flag
    // and survive. A child holding the write end of its own input would not see it close.
    if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0) return "cannot make pipes";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    std::vector<const char*> argv{"/bin/bash", script.c_str(), npmDir.c_str()};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, "/bin/bash", &fa, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(inPipe[0]);
    // While we held this write end, reading out_ could not report end of file after the child
    // exits.
    close(outPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    if (rc != 0) {
        pid_ = -1;
        return "cannot start " + script + "; run make deps";
    }
    auto ready = waitFor([](const nlohmann::json& e) { return e.value("event", "") == "ready"; },
                         std::chrono::seconds(30));
    if (!ready) return "the js-libp2p node did not start (node 20 and the npm packages come from make deps)";
    peerId_ = (*ready)["peerId"];
    address_ = (*ready)["addrs"][0];
    return std::nullopt;
}

JsNode::~JsNode() { stop(); }

void JsNode::stop() {
    if (in_ >= 0) close(in_);
    in_ = -1;
    if (pid_ > 0) {
        // It ends by itself once its input closes; only a stuck one is killed.
        const auto until = Clock::now() + std::chrono::seconds(10);
        int status = 0;
        bool outOpen = true;
        // Output is drained while waiting, so a child blocked on a full pipe can go on to exit.
        // After end of file, poll gets no descriptor and is just a 50 ms pause, which avoids a
        // busy loop.
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > until) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            pollfd p{out_, POLLIN, 0};
            if (poll(outOpen ? &p : nullptr, outOpen ? 1 : 0, 50) > 0) {
                char sink[4096];
                outOpen = read(out_, sink, sizeof sink) > 0;
            }
        }
        pid_ = -1;
    }
    if (out_ >= 0) close(out_);
    out_ = -1;
}

void JsNode::send(const nlohmann::json& command) {
    const std::string line = command.dump() + "\n";
    for (std::size_t at = 0; at < line.size();) {
        ssize_t n = write(in_, line.data() + at, line.size() - at);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

std::optional<std::string> JsNode::readLine(Clock::time_point until) {
    for (;;) {
        if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        // Checked after the buffer, so a complete line already read is returned even past the
        // deadline.
        if (left <= 0 || out_ < 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        // A timeout or an interrupted poll loops back to work out the time left.
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char chunk[4096];
        ssize_t n = read(out_, chunk, sizeof chunk);
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::optional<nlohmann::json> JsNode::waitFor(const std::function<bool(const nlohmann::json&)>& match,
                                              std::chrono::seconds limit) {
    // Parked events are tried first, oldest first, which keeps arrival order among matches.
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (match(*it)) {
            auto e = std::move(*it);
            pending_.erase(it);
            return e;
        }
    }
    const auto until = Clock::now() + limit;
    while (auto line = readLine(until)) {
        auto e = nlohmann::json::parse(*line, nullptr, false);
        // Lines that are not JSON are skipped, so other output does not end the wait.
        if (e.is_discarded()) continue;
        if (match(e)) return e;
        pending_.push_back(std::move(e));
    }
    return std::nullopt;
}

}  // namespace tlk::netstack::test
