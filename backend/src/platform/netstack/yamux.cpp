/*
 * Carries many independent streams over one connection as yamux frames. Outgoing frames from all
 * streams are appended to one queue, which a single write loop sends in batches; a single read
 * loop takes in frames one after another and updates the stream each belongs to. Readers and
 * writers sleep on timers that serve as signals and look at the state again whenever they are
 * woken. Session and streams hold each other by shared pointers, so a stream must be taken out of
 * the session's map, when it ends or the session closes, for either to be freed. The state has no
 * lock and relies on running on one executor; timer callbacks get there through the gate.
 */
#include "platform/netstack/yamux.h"

#include "log/log.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

// GCC 12 pairs asio's coroutine frame allocator with the wrong delete when
// it inlines a frame's destruction (a known false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tlk::netstack {
namespace {

// A data frame and its header fill at most one Noise frame.
constexpr uint32_t kMaxDataFrame = 65'519 - kYamuxHeaderSize;
// A writer waits while this much is queued for the connection.
constexpr uint64_t kMaxUnflushed = 1u << 20;
// More than this queued means the peer has stopped reading.
constexpr std::size_t kMaxQueued = 32u << 20;

// The timers used here are set to expire at the end of time, so a wait ends only through cancel(),
// which wakes everyone waiting at that moment. A cancel with nobody waiting is not remembered, so
// callers test their condition first and again after each wake.
asio::awaitable<void> waitOnTimer(asio::steady_timer& signal) {
    std::error_code ignored;
    co_await signal.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// Each byte is widened before the shift; as an int, a first byte of 0x80 or more would overflow
// when shifted by 24.
uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void putBe32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

}  // namespace

// Writes version 0, type, flags, stream id and length, big-endian: 1 + 1 + 2 + 4 + 4 = 12 bytes.
// What length means depends on the type: body bytes for Data, added window for WindowUpdate, the
// echoed value for Ping and a code for GoAway.
void appendYamuxHeader(Bytes& out, const YamuxHeader& h) {
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(h.type));
    out.push_back(static_cast<uint8_t>(h.flags >> 8));
    out.push_back(static_cast<uint8_t>(h.flags));
    putBe32(out, h.streamId);
    putBe32(out, h.length);
}

Result<YamuxHeader> parseYamuxHeader(std::span<const uint8_t> b) {
    if (b.size() != kYamuxHeaderSize) return fail("yamux: a header is 12 bytes");
    if (b[0] != 0) return fail("yamux: unknown version " + std::to_string(b[0]));
    if (b[1] > static_cast<uint8_t>(YamuxType::GoAway)) return fail("yamux: unknown frame type " + std::to_string(b[1]));
    YamuxHeader h;
    h.type = static_cast<YamuxType>(b[1]);
    h.flags = static_cast<uint16_t>(b[2] << 8 | b[3]);
    h.streamId = be32(&b[4]);
    h.length = be32(&b[8]);
    return h;
}

// ---- streams ----

YamuxStream::YamuxStream(std::shared_ptr<YamuxSession> session, uint32_t id, bool outbound, asio::any_io_executor ex)
    : session_(std::move(session)),
      id_(id),
      outbound_(outbound),
      needSyn_(outbound),
      needAck_(!outbound),
      signal_(ex, asio::steady_timer::time_point::max()) {}

YamuxStream::~YamuxStream() { cancelTimers(); }

void YamuxStream::wake() { signal_.cancel(); }

// An id of 0 marks an unset timer, so calling this twice is harmless.
void YamuxStream::cancelTimers() {
    for (TimerId* t : {&deadline_, &ceiling_, &linger_}) {
        if (*t) session_->timers_->cancel(*t);
        *t = 0;
    }
}

// Returns the SYN or ACK this stream still owes and marks it as paid, so the result must go into a
// frame that is really sent. The ACK travels with whatever frame the stream sends first, and only
// then does the stream leave the session's count of unacknowledged ones.
uint16_t YamuxStream::takeOpeningFlags() {
    uint16_t f = 0;
    if (needSyn_) {
        f |= kYamuxSyn;
        needSyn_ = false;
    }
    if (needAck_) {
        f |= kYamuxAck;
        needAck_ = false;
        --session_->unacked_;
    }
    return f;
}

asio::awaitable<Result<std::size_t>> YamuxStream::readSome(std::span<uint8_t> out) {
    // Bytes a reader put back were counted in consumed_ when first read, so they bypass the window
    // accounting below.
    if (std::size_t n = takeUnread(out)) co_return n;
    // Keeps the stream alive while this call is suspended, even if the session lets go of it
    // meanwhile.
    auto self = shared_from_this();
    for (;;) {
        // The order decides what a reader sees: a reset discards data that is still buffered,
        // whereas after a FIN the buffer is read to its end before "end of stream" is reported.
        if (reset_) co_return fail(resetWhy_);
        if (readClosed_) co_return fail("stream closed");
        if (bufAt_ < buf_.size()) break;
        if (finReceived_) co_return fail("end of stream");
        co_await waitOnTimer(signal_);
    }
    const std::size_t n = std::min(out.size(), buf_.size() - bufAt_);
    std::memcpy(out.data(), buf_.data() + bufAt_, n);
    bufAt_ += n;
    if (bufAt_ == buf_.size()) {
        buf_.clear();
        bufAt_ = 0;
    }
    consumed_ += static_cast<uint32_t>(n);
    // Granting only once half the window is consumed avoids an update for each small read. After a
    // FIN the peer sends no more data, so nothing is granted.
    if (!finReceived_ && consumed_ >= window_ / 2) {
        // A reader that keeps up earns a larger window, up to the limit.
        uint32_t grant = consumed_;
        // With a window of 256 KiB and 128 KiB consumed, and the limit allowing it, the window
        // grows to 512 KiB and the grant is 128 + 256 = 384 KiB. The inner max keeps a window
        // already above the limit from shrinking, which would make grown - window_ wrap around.
        const uint32_t grown = static_cast<uint32_t>(
            std::min<uint64_t>(uint64_t{window_} * 2, std::max(window_, session_->limits_.maxReceiveWindow)));
        grant += grown - window_;
        window_ = grown;
        consumed_ = 0;
        // credit_ is what the peer may still send and must rise by exactly what is announced,
        // since handleFrame() ends the session over data beyond it.
        credit_ += grant;
        session_->send(YamuxType::WindowUpdate, takeOpeningFlags(), id_, grant);
    }
    co_return n;
}

// Cuts data into frames and queues them, waiting for room in the connection's queue and in the
// peer's window. Success means the bytes are queued, not that the peer has them. Empty data still
// sends one empty frame.
asio::awaitable<Status> YamuxStream::write(std::span<const uint8_t> data) {
    auto self = shared_from_this();
    YamuxSession& s = *session_;
    do {
        for (;;) {
            if (reset_) co_return fail(resetWhy_);
            if (finSent_) co_return fail("stream closed for writing");
            if (s.closed_) co_return fail(s.closeReason_);
            if (s.queued_ - s.written_ > kMaxUnflushed) {
                co_await waitOnTimer(s.flushed_);
                // Starts over from the top, because the stream may have been reset or closed
                // during the wait.
                continue;
            }
            if (sendWindow_ > 0) break;
            co_await waitOnTimer(signal_);
        }
        const auto n = static_cast<uint32_t>(std::min<uint64_t>({data.size(), sendWindow_, kMaxDataFrame}));
        s.send(YamuxType::Data, takeOpeningFlags(), id_, n, data.first(n));
        sendWindow_ -= n;
        data = data.subspan(n);
    } while (!data.empty());
    co_return Status{};
}

// Ends our sending side. The FIN rides on a window update of 0, which is not subject to the peer's
// window and so goes out even when that is used up. If the peer has finished too, the stream is
// done.
void YamuxStream::closeWrite() {
    if (finSent_ || reset_ || session_->closed_) return;
    session_->send(YamuxType::WindowUpdate, static_cast<uint16_t>(takeOpeningFlags() | kYamuxFin), id_, 0);
    finSent_ = true;
    if (finReceived_) session_->streamDone(id_);
}

void YamuxStream::close() {
    closeWrite();
    if (reset_ || readClosed_) return;
    // From here on handleFrame() discards incoming data for this stream instead of buffering it.
    readClosed_ = true;
    buf_.clear();
    bufAt_ = 0;
    wake();
    if (!finReceived_ && !session_->closed_) {
        // The timer holds the stream only weakly, so it does not prolong its life. Without it, a
        // peer that never sends its FIN would keep the stream in the map and count against the
        // limit on open streams.
        std::weak_ptr<YamuxStream> weak = shared_from_this();
        linger_ = afterOnGate(*session_->timers_, session_->gate_, session_->limits_.closeTimeout, [weak] {
            if (auto s = weak.lock()) s->resetWith("stream reset: the peer did not close its side");
        });
    }
}

void YamuxStream::reset() { resetWith("stream reset"); }

// Does nothing when the stream is already reset or both sides have finished, so timers that fire
// late are harmless. The peer is told only while the session can still send.
void YamuxStream::resetWith(const char* why) {
    if (reset_ || (finSent_ && finReceived_)) return;
    if (!session_->closed_)
        session_->send(YamuxType::WindowUpdate, static_cast<uint16_t>(takeOpeningFlags() | kYamuxRst), id_, 0);
    reset_ = true;
    resetWhy_ = why;
    wake();
    session_->streamDone(id_);
}

void YamuxStream::setDeadline(Timers::Duration d) { armDeadline(deadline_, d); }

void YamuxStream::setCeiling(Timers::Duration d) { armDeadline(ceiling_, d); }

// Replaces whatever is armed in the given slot; a duration of zero or less just disarms it.
void YamuxStream::armDeadline(TimerId& timer, Timers::Duration d) {
    if (timer) session_->timers_->cancel(timer);
    timer = 0;
    if (d <= Timers::Duration::zero() || reset_) return;
    std::weak_ptr<YamuxStream> weak = shared_from_this();
    timer = afterOnGate(*session_->timers_, session_->gate_, d, [weak] {
        if (auto s = weak.lock()) s->resetWith("stream deadline passed");
    });
}

// ---- session ----

YamuxSession::YamuxSession(std::unique_ptr<ByteStream> conn, bool dialer, YamuxLimits limits,
                           std::shared_ptr<Timers> timers, std::shared_ptr<IoGate> gate, asio::any_io_executor ex)
    : conn_(std::move(conn)),
      dialer_(dialer),
      limits_(limits),
      timers_(std::move(timers)),
      gate_(std::move(gate)),
      ex_(ex),
      nextId_(dialer ? 1 : 2),
      flushed_(ex, asio::steady_timer::time_point::max()) {}

YamuxSession::~YamuxSession() = default;

// Sets up a session that already has its shared owner, which the weak pointer here and
// shared_from_this() later need. The handlers are in place before the read loop starts, so the
// first stream cannot arrive without one. The ticker holds the session weakly and moves each tick
// onto the gate.
std::shared_ptr<YamuxSession> YamuxSession::start(std::unique_ptr<ByteStream> conn, bool dialer, YamuxLimits limits,
                                                  std::shared_ptr<Timers> timers, std::shared_ptr<IoGate> gate,
                                                  asio::any_io_executor ex, StreamHandler onStream,
                                                  CloseHandler onClose) {
    auto s = std::make_shared<YamuxSession>(std::move(conn), dialer, limits, timers, gate, ex);
    s->onStream_ = std::move(onStream);
    s->onClose_ = std::move(onClose);
    std::weak_ptr<YamuxSession> weak = s;
    s->keepAlive_ = std::make_unique<Ticker>(timers, limits.keepAliveInterval, [gate, weak] {
        gate->post([weak] {
            if (auto p = weak.lock()) p->keepAliveTick();
        });
    });
    asio::co_spawn(ex, s->readLoop(), asio::detached);
    return s;
}

Result<std::shared_ptr<YamuxStream>> YamuxSession::open() {
    if (closed_ || closeWhenFlushed_) return fail("yamux: the connection is closed");
    if (goingAway()) return fail("yamux: the session is going away");
    if (streams_.size() >= limits_.maxStreams) return fail("yamux: too many open streams");
    // Ids go up in steps of 2 and are not reused; stopping here keeps nextId_ from wrapping around
    // to ids already given out.
    if (nextId_ > std::numeric_limits<uint32_t>::max() - 2) return fail("yamux: stream ids used up");
    auto s = std::make_shared<YamuxStream>(shared_from_this(), nextId_, true, ex_);
    nextId_ += 2;
    streams_.emplace(s->id_, s);
    // Announces the stream at once with SYN on an empty window update, so the peer knows of it
    // before any data is written.
    send(YamuxType::WindowUpdate, s->takeOpeningFlags(), s->id_, 0);
    return s;
}

// Stops new streams while those already open run on; the session ends when the last is done, or
// right away if there is none.
void YamuxSession::goAway() {
    if (closed_ || goAwaySent_) return;
    send(YamuxType::GoAway, 0, 0, static_cast<uint32_t>(GoAwayCode::Normal));
    goAwaySent_ = true;
    finishIfIdle();
}

// Ends the session at once, dropping what is still queued. closed_ is set first, so calls that
// come back here or into send() do nothing, and the first reason is the one kept.
void YamuxSession::close(const Error& why) {
    if (closed_) return;
    closed_ = true;
    closeReason_ = why;
    conn_->close();
    keepAlive_.reset();
    // Released on a later turn: a stream whose own call got us here must
    // outlive that call.
    auto streams = std::move(streams_);
    streams_.clear();
    for (auto& [id, s] : streams) {
        s->reset_ = true;
        s->resetWhy_ = "connection closed";
        s->cancelTimers();
        s->wake();
    }
    asio::post(ex_, [streams = std::move(streams)] {});
    // Wakes writers waiting for the queue to drain; they find their stream reset.
    flushed_.cancel();
    onStream_ = nullptr;
    // Moved out first so that the handler runs at most once, and called last, when the state is
    // settled.
    if (auto cb = std::move(onClose_)) cb(why);
}

void YamuxSession::closeWhenFlushed(Error why) {
    if (closed_ || closeWhenFlushed_) return;
    // send() starts the write loop whenever it queues something, so with no loop running nothing
    // is left to send. Otherwise the loop closes the session once the queue is empty.
    if (!writing_) return close(why);
    closeWhenFlushed_ = std::move(why);
}

void YamuxSession::protocolError(const std::string& why) {
    if (closed_) return;
    log::Warn("Ended a multiplexed session:", why);
    // Queued before the close so that the peer gets the reason ahead of the end of the connection.
    send(YamuxType::GoAway, 0, 0, static_cast<uint32_t>(GoAwayCode::ProtocolError));
    goAwaySent_ = true;
    closeWhenFlushed(Error(why));
}

void YamuxSession::finishIfIdle() {
    if (goingAway() && streams_.empty()) closeWhenFlushed(Error("yamux: session ended"));
}

// Takes a finished stream out of the map; a second call finds nothing and returns.
void YamuxSession::streamDone(uint32_t id) {
    auto it = streams_.find(id);
    if (it == streams_.end()) return;
    auto s = std::move(it->second);
    streams_.erase(it);
    // The stream ended without having sent its ACK. Clearing the flag along with the count keeps
    // takeOpeningFlags() from subtracting it a second time.
    if (s->needAck_) {
        s->needAck_ = false;
        --unacked_;
    }
    s->cancelTimers();
    // Holds the last reference until a later turn, as one of the stream's own methods may be what
    // called this.
    asio::post(ex_, [s = std::move(s)] {});
    finishIfIdle();
}

// Keeps one ping outstanding at a time and tests its age only on a tick. With ticks 30 s apart and
// a timeout of 40 s, an unanswered ping passes the first check at 30 s and ends the session at 60
// s.
void YamuxSession::keepAliveTick() {
    if (closed_) return;
    const auto now = timers_->now();
    if (pingOut_) {
        if (now - pingSentAt_ >= limits_.keepAliveTimeout) close(Error("yamux: no answer to keep-alive pings"));
        return;
    }
    pingOut_ = nextPing_++;
    pingSentAt_ = now;
    send(YamuxType::Ping, kYamuxSyn, 0, *pingOut_);
}

// Queues one frame without waiting, copying body, so the caller's buffer is free on return. On a
// closed session the frame is dropped. queued_ and written_ count bytes with headers over the
// whole session; their difference is what has not left yet.
uint64_t YamuxSession::send(YamuxType type, uint16_t flags, uint32_t id, uint32_t length,
                            std::span<const uint8_t> body) {
    if (closed_) return queued_;
    appendYamuxHeader(out_, {type, flags, id, length});
    out_.insert(out_.end(), body.begin(), body.end());
    queued_ += kYamuxHeaderSize + body.size();
    // Only data writers wait for the queue to drain. Ping answers, window updates and resets do
    // not, so this limit bounds what a peer that stops reading can pile up.
    if (out_.size() > kMaxQueued) {
        close(Error("yamux: the peer does not read what we send"));
        return queued_;
    }
    if (!writing_) {
        writing_ = true;
        asio::co_spawn(ex_, writeLoop(), asio::detached);
    }
    return queued_;
}

asio::awaitable<void> YamuxSession::writeLoop() {
    auto self = shared_from_this();
    Bytes batch;
    while (!out_.empty() && !closed_) {
        batch.clear();
        // Frames queued during the write collect in out_ and form the next batch; swapping also
        // reuses the two buffers.
        batch.swap(out_);
        auto r = co_await conn_->write(batch);
        if (!r) {
            close(r.error());
            break;
        }
        // Counted only after the write completes, so bytes in flight still hold writers back.
        written_ += batch.size();
        flushed_.cancel();
    }
    // Nothing suspends between finding out_ empty and this line, so a later send() sees the flag
    // and starts a new loop.
    writing_ = false;
    if (closeWhenFlushed_ && !closed_) close(*closeWhenFlushed_);
}

asio::awaitable<void> YamuxSession::readLoop() {
    auto self = shared_from_this();
    std::array<uint8_t, kYamuxHeaderSize> header;
    while (!closed_ && !closeWhenFlushed_) {
        if (auto r = co_await readExact(*conn_, header); !r) {
            close(r.error());
            co_return;
        }
        // The connection hands over bytes it already held even once closed;
        // a SYN taken after close() would add a stream that nothing ends,
        // and it and the session would hold each other for good.
        if (closed_) co_return;
        auto h = parseYamuxHeader(header);
        if (!h) {
            protocolError(h.error().message());
            co_return;
        }
        // handleFrame() has already closed the session, or arranged for it, when it returns an
        // error. It also reads the frame's body, so the next read starts at a header.
        if (auto r = co_await handleFrame(*h); !r) co_return;
    }
}

// Reads in pieces so that an unwanted body needs no buffer of its size: 40,000 bytes go as 16,384,
// 16,384 and 7,232.
asio::awaitable<Status> YamuxSession::discard(uint32_t n) {
    std::array<uint8_t, 16 * 1024> sink;
    while (n > 0) {
        const uint32_t chunk = std::min<uint32_t>(n, sink.size());
        if (auto r = co_await readExact(*conn_, std::span(sink).first(chunk)); !r) co_return r;
        n -= chunk;
    }
    co_return Status{};
}

// An error means the peer broke the protocol and ends the session; a null stream means this one
// was refused with a reset and the session goes on.
Result<std::shared_ptr<YamuxStream>> YamuxSession::acceptSyn(const YamuxHeader& h) {
    const uint32_t id = h.streamId;
    // Our own ids are odd when we dialled, so the peer's must be even: as the dialer we refuse 3
    // and accept 4. Id 0 belongs to the session itself.
    if (id == 0 || (id % 2 == 1) == dialer_) return fail("yamux: the peer opened stream " + std::to_string(id) + ", an id of the wrong parity");
    if (streams_.contains(id)) return fail("yamux: the peer opened stream " + std::to_string(id) + " twice");
    if (goingAway() || closeWhenFlushed_ || streams_.size() >= limits_.maxStreams || unacked_ >= limits_.maxAckBacklog) {
        send(YamuxType::WindowUpdate, kYamuxRst, id, 0);
        return std::shared_ptr<YamuxStream>();
    }
    auto s = std::make_shared<YamuxStream>(shared_from_this(), id, false, ex_);
    streams_.emplace(id, s);
    ++unacked_;
    return s;
}

// Handles one frame whole: session frames are answered at once, while stream frames go through
// opening, body or window, and then flags. A frame for an unknown stream is no error, since it may
// have crossed our reset on the way; its body is still read off to stay in step.
asio::awaitable<Status> YamuxSession::handleFrame(const YamuxHeader& h) {
    switch (h.type) {
        case YamuxType::Ping:
            if (h.flags & kYamuxSyn)
                send(YamuxType::Ping, kYamuxAck, 0, h.length);
            else if ((h.flags & kYamuxAck) && pingOut_ == h.length)
                pingOut_.reset();
            co_return Status{};
        case YamuxType::GoAway:
            if (h.length != static_cast<uint32_t>(GoAwayCode::Normal))
                log::Warn("The peer ended a multiplexed session with error code", h.length);
            goAwayReceived_ = true;
            finishIfIdle();
            co_return Status{};
        case YamuxType::Data:
        case YamuxType::WindowUpdate:
            break;
    }

    std::shared_ptr<YamuxStream> s;
    bool opened = false;
    if (h.flags & kYamuxSyn) {
        auto a = acceptSyn(h);
        if (!a) {
            protocolError(a.error().message());
            co_return std::unexpected(a.error());
        }
        s = std::move(*a);
        opened = s != nullptr;
    } else if (auto it = streams_.find(h.streamId); it != streams_.end()) {
        s = it->second;
    }

    if (h.type == YamuxType::Data) {
        const uint32_t n = h.length;
        const bool wanted = s && !s->reset_ && !s->finReceived_;
        // A wanted stream is held to the credit it was given; a body bound for the bin is limited
        // by the largest window instead.
        if (n > (wanted ? s->credit_ : limits_.maxReceiveWindow)) {
            protocolError("the peer sent " + std::to_string(n) + " bytes past the window");
            co_return fail("yamux: data past the window");
        }
        Status r;
        if (wanted) s->credit_ -= n;
        if (wanted && !s->readClosed_ && n > 0) {
            // The body is read aside and handed over whole: the stream's
            // reader may run while the rest of the frame is on its way, and
            // must see none of it before it has all arrived.
            Bytes body(n);
            r = co_await readExact(*conn_, body);
            // Tested again because the stream may have been closed while the body was arriving.
            if (r && !s->readClosed_) {
                if (s->bufAt_ > 0) {
                    s->buf_.erase(s->buf_.begin(), s->buf_.begin() + static_cast<std::ptrdiff_t>(s->bufAt_));
                    s->bufAt_ = 0;
                }
                if (s->buf_.empty())
                    s->buf_ = std::move(body);
                else
                    s->buf_.insert(s->buf_.end(), body.begin(), body.end());
            }
        } else {
            r = co_await discard(n);
        }
        if (!r) {
            close(r.error());
            co_return r;
        }
        if (closed_) co_return fail(closeReason_);
    } else if (s) {
        s->sendWindow_ = std::min<uint64_t>(s->sendWindow_ + h.length, std::numeric_limits<uint32_t>::max());
    }

    if (s) {
        // Flags are applied after the body, so a data frame that also carries FIN delivers its
        // bytes before the end.
        if (h.flags & kYamuxFin) s->finReceived_ = true;
        if ((h.flags & kYamuxRst) && !s->reset_) {
            s->reset_ = true;
            s->resetWhy_ = "stream reset by the peer";
        }
        s->wake();
        if (s->reset_ || (s->finSent_ && s->finReceived_)) streamDone(s->id_);
        // The handler comes last, so it gets a stream that already holds the data of its opening
        // frame; one reset by that same frame is not announced.
        if (opened && !s->reset_ && onStream_) onStream_(s);
    }
    co_return Status{};
}

}  // namespace tlk::netstack
