// Result and error types shared by every backend package.
//
// Operations that can fail return tlk::Result<T> (std::expected). The error
// carries the text the player or the log sees; nothing else crosses package
// boundaries as an error. States that cannot occur end the process through
// tlk::fatal, which logs the message first. Any thread may use these.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tlk {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}
    // code: the cause as the producing layer numbers it (the SQL layer puts
    // SQLite's result code here, so callers can tell a busy database from a
    // broken statement); 0 when there is none.
    Error(std::string message, int code) : message_(std::move(message)), code_(code) {}

    const std::string& message() const { return message_; }
    int code() const { return code_; }

    // "context: cause", the way wrapped errors read throughout the backend.
    Error wrap(const std::string& context) const { return Error(context + ": " + message_, code_); }

    bool operator==(const Error&) const = default;

private:
    std::string message_;
    int code_ = 0;
};

template <class T>
using Result = std::expected<T, Error>;

// Result of an operation that yields nothing on success.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

// Ends the process with a message: for states that cannot occur, and for the
// configuration failures that are part of the build.
[[noreturn]] void fatal(const std::string& message);

}  // namespace tlk
