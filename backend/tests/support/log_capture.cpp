/*
 * Sends the logger's output to a temporary file and reads the whole of it back on request.
 */
#include "support/log_capture.h"

#include "log/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace tlk::test {

LogCapture::LogCapture() {
    char name[] = "/tmp/tlk-log-XXXXXX";
    fd_ = mkstemp(name);
    unlink(name);
    log::SetLogDest(fd_);
}

std::string LogCapture::text() const {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return {};
    std::string out(static_cast<std::size_t>(st.st_size), '\0');
    // pread does not move the offset that writes through fd_ use.
    ssize_t n = pread(fd_, out.data(), out.size(), 0);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

}  // namespace tlk::test
