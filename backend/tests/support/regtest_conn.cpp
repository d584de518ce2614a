/*
 * Carries framed peer messages over a blocking loopback socket. dial hands its connected
 * descriptor to a WireConn, whose destructor closes it. send encodes and goes through sendRaw,
 * while read loops over readFrame, which feeds received bytes to the decoder until a frame comes
 * out. Writers share writeMu_, but the decoder has no lock, so reads must stay on one thread.
 */
#include "support/regtest_conn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tlk::test {

WireConn::~WireConn() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::unique_ptr<WireConn>> WireConn::dial(uint16_t port, const std::array<uint8_t, 4>& magic) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // close may overwrite errno, so the reason is kept first.
        int e = errno;
        ::close(fd);
        return fail(std::string("connect: ") + std::strerror(e));
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return std::make_unique<WireConn>(fd, magic);
}

// The lock spans the whole loop: send may take part of the bytes, and another writer's must not
// land inside a frame. MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE.
Status WireConn::sendRaw(std::span<const uint8_t> bytes) {
    std::lock_guard<std::mutex> g(writeMu_);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(std::string("send: ") + std::strerror(errno));
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

Status WireConn::send(const bch::Message& m) { return sendRaw(bch::encodeMessage(magic_, m)); }

Result<bch::Frame> WireConn::readFrame(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Asked before the socket, since one recv may have brought several frames.
        auto f = decoder_.next();
        if (!f) return std::unexpected(f.error());
        if (*f) return std::move(**f);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return fail("read timed out");
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return fail("read timed out");
        uint8_t buf[64 * 1024];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("connection closed");
        decoder_.feed(std::span(buf, static_cast<size_t>(n)));
    }
}

Result<bch::Message> WireConn::read(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto f = readFrame(std::max(left, std::chrono::milliseconds(1)));
        if (!f) return std::unexpected(f.error());
        auto m = bch::decodePayload(f->command, f->payload);
        if (m) return m;
        // Skipping relies on the wording of decodePayload's error; a changed prefix would make
        // unknown commands fail the read.
        if (m.error().message().rfind("unhandled command", 0) != 0) return std::unexpected(m.error());
    }
}

// The descriptor stays open for a reader still using it; the destructor closes it.
void WireConn::shutdown() { ::shutdown(fd_, SHUT_RDWR); }

}  // namespace tlk::test
