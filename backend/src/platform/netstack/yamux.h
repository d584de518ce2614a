// Yamux, the stream multiplexer of a secure connection, as libp2p speaks it.
//
// Every frame starts with a 12-byte big-endian header: version (0), type
// (data, window update, ping, go-away), flags (SYN, ACK, FIN, RST), stream id
// and length. Data frames carry `length` bytes; a window update grants the
// peer `length` more bytes; pings and go-aways use `length` for their opaque
// value and error code, on stream 0. The dialer of the connection opens odd
// stream ids, the listener even ones. Each direction of a stream starts with
// a 256 KiB window; a reader that has consumed half its window grants it
// again (doubling it, up to the receive-window limit).
//
// A peer is held to limits: open streams per session, inbound streams it
// opened that we have not yet acknowledged (further SYNs are answered with
// RST), and its windows. A frame of an unknown version or type, a SYN with a
// stream id of our parity, or data past a window ends the session with a
// go-away (protocol error). Keep-alive pings go out every interval; a session
// whose ping stays unanswered for the time-out is closed.
//
// Threads: a session and its streams live on one I/O thread (the executor
// given to start()); every call, and every callback, happens there.
#pragma once

#include "base/result.h"
#include "base/timers.h"
#include "platform/netstack/byte_stream.h"
#include "platform/netstack/io_gate.h"
#include "platform/netstack/keys.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace tlk::netstack {

inline constexpr std::string_view kYamuxProtocolId = "/yamux/1.0.0";
inline constexpr std::size_t kYamuxHeaderSize = 12;
inline constexpr uint32_t kYamuxInitialWindow = 256 * 1024;

enum class YamuxType : uint8_t { Data = 0, WindowUpdate = 1, Ping = 2, GoAway = 3 };
inline constexpr uint16_t kYamuxSyn = 1;
inline constexpr uint16_t kYamuxAck = 2;
inline constexpr uint16_t kYamuxFin = 4;
inline constexpr uint16_t kYamuxRst = 8;
enum class GoAwayCode : uint32_t { Normal = 0, ProtocolError = 1, InternalError = 2 };

struct YamuxHeader {
    YamuxType type = YamuxType::Data;
    uint16_t flags = 0;
    uint32_t streamId = 0;
    uint32_t length = 0;
};

void appendYamuxHeader(Bytes& out, const YamuxHeader& h);
// Exactly 12 bytes; a version other than 0 or an unknown type is an error.
Result<YamuxHeader> parseYamuxHeader(std::span<const uint8_t> bytes);

struct YamuxLimits {
    std::size_t maxStreams = 256;
    std::size_t maxAckBacklog = 256;
    uint32_t maxReceiveWindow = 16u << 20;
    Timers::Duration keepAliveInterval = std::chrono::seconds(30);
    Timers::Duration keepAliveTimeout = std::chrono::seconds(60);
    // A stream closed on our side whose peer has not closed its side by
    // then is reset, so it stops counting against the limits.
    Timers::Duration closeTimeout = std::chrono::seconds(10);
};

class YamuxSession;

// One stream. Reading returns buffered bytes; at the peer's end of stream it
// reports an error and atEnd() turns true. close() ends our side (FIN) and
// stops reading; reset() abandons the stream in both directions (RST).
class YamuxStream final : public ByteStream, public std::enable_shared_from_this<YamuxStream> {
public:
    uint32_t id() const { return id_; }
    bool outbound() const { return outbound_; }
    // The peer closed its side and every byte it sent has been read.
    bool atEnd() const { return finReceived_ && bufAt_ == buf_.size(); }
    bool wasReset() const { return reset_; }

    asio::awaitable<Result<std::size_t>> readSome(std::span<uint8_t> out) override;
    // Waits for window, and while the connection lags behind, for it.
    asio::awaitable<Status> write(std::span<const uint8_t> data) override;
    // Half-close: the peer reads its end of stream after our last byte.
    void closeWrite();
    void close() override;
    void reset();
    // Resets the stream once d has passed (an earlier deadline is replaced);
    // zero clears it.
    void setDeadline(Timers::Duration d);
    // A second deadline that setDeadline neither replaces nor clears, so no
    // deadline set later reaches past it; zero lifts it (a stream handed on
    // to live as a connection).
    void setCeiling(Timers::Duration d);

    // Made by the session only.
    YamuxStream(std::shared_ptr<YamuxSession> session, uint32_t id, bool outbound, asio::any_io_executor ex);
    ~YamuxStream() override;

private:
    friend class YamuxSession;
    uint16_t takeOpeningFlags();
    void resetWith(const char* why);
    void armDeadline(TimerId& timer, Timers::Duration d);
    void wake();
    void cancelTimers();

    std::shared_ptr<YamuxSession> session_;
    uint32_t id_;
    bool outbound_;
    bool needSyn_;
    bool needAck_;
    Bytes buf_;
    std::size_t bufAt_ = 0;
    uint32_t window_ = kYamuxInitialWindow;  // what we grant at most
    uint32_t credit_ = kYamuxInitialWindow;  // what the peer may still send
    uint32_t consumed_ = 0;                  // read since the last grant
    uint64_t sendWindow_ = kYamuxInitialWindow;
    bool finSent_ = false;
    bool finReceived_ = false;
    bool readClosed_ = false;
    bool reset_ = false;
    const char* resetWhy_ = "stream reset";
    asio::steady_timer signal_;  // cancelled to wake waiting readers and writers
    TimerId deadline_ = 0;
    TimerId ceiling_ = 0;
    TimerId linger_ = 0;
};

class YamuxSession final : public std::enable_shared_from_this<YamuxSession> {
public:
    using StreamHandler = std::function<void(std::shared_ptr<YamuxStream>)>;
    using CloseHandler = std::function<void(const Error&)>;

    // Starts reading conn and the keep-alive. onStream gets each stream the
    // peer opens (with any data that came with its SYN buffered); onClose
    // runs once when the session ends. Call on ex's thread.
    static std::shared_ptr<YamuxSession> start(std::unique_ptr<ByteStream> conn, bool dialer, YamuxLimits limits,
                                               std::shared_ptr<Timers> timers, std::shared_ptr<IoGate> gate,
                                               asio::any_io_executor ex, StreamHandler onStream,
                                               CloseHandler onClose);
    ~YamuxSession();

    // A new stream; its SYN goes out at once (a window update without data).
    Result<std::shared_ptr<YamuxStream>> open();
    // No new streams either way; the session ends when its last stream does.
    void goAway();
    // Ends the session now; every stream reports an error.
    void close(const Error& why);

    bool closed() const { return closed_; }
    // Neither side may open streams any more.
    bool goingAway() const { return goAwaySent_ || goAwayReceived_; }
    std::size_t streamCount() const { return streams_.size(); }
    const Error& closeReason() const { return closeReason_; }

    // Made by start() only.
    YamuxSession(std::unique_ptr<ByteStream> conn, bool dialer, YamuxLimits limits, std::shared_ptr<Timers> timers,
                 std::shared_ptr<IoGate> gate, asio::any_io_executor ex);

private:
    friend class YamuxStream;

    asio::awaitable<void> readLoop();
    asio::awaitable<Status> handleFrame(const YamuxHeader& h);
    Result<std::shared_ptr<YamuxStream>> acceptSyn(const YamuxHeader& h);
    asio::awaitable<Status> discard(uint32_t n);
    void protocolError(const std::string& why);
    void keepAliveTick();

    // Queues one frame; returns the connection offset just past it.
    uint64_t send(YamuxType type, uint16_t flags, uint32_t id, uint32_t length, std::span<const uint8_t> body = {});
    asio::awaitable<void> writeLoop();
    void closeWhenFlushed(Error why);
    void streamDone(uint32_t id);
    void finishIfIdle();

    std::unique_ptr<ByteStream> conn_;
    bool dialer_;
    YamuxLimits limits_;
    std::shared_ptr<Timers> timers_;
    std::shared_ptr<IoGate> gate_;
    asio::any_io_executor ex_;
    StreamHandler onStream_;
    CloseHandler onClose_;

    std::map<uint32_t, std::shared_ptr<YamuxStream>> streams_;
    uint32_t nextId_;
    std::size_t unacked_ = 0;  // inbound streams not yet acknowledged

    Bytes out_;  // frames not yet handed to the connection
    uint64_t queued_ = 0;
    uint64_t written_ = 0;
    bool writing_ = false;
    asio::steady_timer flushed_;  // cancelled after each write

    bool closed_ = false;
    std::optional<Error> closeWhenFlushed_;
    bool goAwaySent_ = false;
    bool goAwayReceived_ = false;
    Error closeReason_;

    std::optional<uint32_t> pingOut_;
    std::chrono::system_clock::time_point pingSentAt_;
    uint32_t nextPing_ = 1;
    std::unique_ptr<Ticker> keepAlive_;
};

}  // namespace tlk::netstack
