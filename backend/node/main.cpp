// tlk_node: the backend alone, as a peer of the players' network (see
// startup/node.h). SIGINT and SIGTERM end it after the start-up's stop.
#include "game/world_clock.h"
#include "startup/node.h"

#include <csignal>
#include <pthread.h>

#include <memory>
#include <stop_token>
#include <thread>

int main(int argc, char** argv) {
    // Every thread the node starts inherits the blocked signals, so only the
    // watcher below receives them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::stop_source stop;
    std::thread([&stop, signals] {
        int received = 0;
        sigwait(&signals, &received);
        stop.request_stop();
    }).detach();

    tlk::startup::NodeOptions options;
    options.sleeper = std::make_shared<tlk::game::RealSleeper>();
    options.stop = stop.get_token();
    return tlk::startup::runNode(argc, argv, options);
}
