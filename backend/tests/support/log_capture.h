// Everything the backend's logger writes from the capture's creation on, read
// back from an unlinked temporary file. The logger cannot drop a destination,
// so the file stays open (and written) for the rest of the test program.
#pragma once

#include <string>

namespace tlk::test {

class LogCapture {
public:
    LogCapture();
    std::string text() const;

private:
    int fd_ = -1;
};

}  // namespace tlk::test
