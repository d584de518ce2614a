// tlk_node: the backend alone, as a peer of the players' network (see
// startup/node.h). SIGINT, SIGTERM and SIGHUP end it after the start-up's
// stop.
#include "startup/node.h"

int main(int argc, char** argv) { return tlk::startup::runNodeUntilSignalled(argc, argv); }
