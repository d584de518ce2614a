// Small stateless helpers shared by several packages: the script-style byte
// builder, the chat emoticon decorator, paths and disk space, generators of
// unique codes and boat names, the download-address platform marker, and
// conversions between numbers, bytes and coin units. All are safe from any
// thread.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tlk::utils {

// Bytes with script-style data pushes, except that single bytes 1 to 16 are
// written as themselves (the peer message frame and the boat hash rely on it).
class BinaryBuilder {
public:
    void AddData(std::span<const uint8_t> data);
    void AddData(std::string_view data) { AddData({reinterpret_cast<const uint8_t*>(data.data()), data.size()}); }
    const std::vector<uint8_t>& ToBinary() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

inline BinaryBuilder NewBinaryBuilder() { return {}; }

// Replaces chat emoticons such as ":)" and "(beer)" by their emoji.
std::string EmojiDecorator(std::string_view text);

// The running executable's folder; ends the process when it cannot be found.
std::string GetExecutableDirectory();

// Creates path and its missing parents as folders only the owner may enter
// (0700): they hold the encrypted database, the wallet and the peer keys. An
// entry that exists already is left as it is.
Status CreatePrivateDirectory(const std::string& path);

// The data folders "data", "data/chain", "data/db" and "data/app" below base,
// created as CreatePrivateDirectory does; the first failure is returned.
Status CreateDataDirectories(const std::string& base);

struct DiskInfo {
    uint64_t All = 0;
    uint64_t Free = 0;
    uint64_t Used = 0;
};
Result<DiskInfo> GetDiskInfo(const std::string& path);
// Free space of the working directory's file system, in whole MiB, above mib.
bool IsFreeSpaceEnough(uint64_t mib);

// 40 lower-case hex characters: RIPEMD-160 of SHA-256 of 32 secure random bytes.
std::string GenerateUniqueHash();
// "<first name> <second name>", e.g. "Halifax Moon".
std::string GenerateVehicleName();

// Replaces the first "_os_" by the platform's name.
Result<std::string> DecorateDownloadUrl(std::string_view url);

// Appends one code point as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

// Whether text is valid UTF-8 throughout.
bool IsValidUtf8(std::string_view text);
// Outside text as valid UTF-8, for storing: each byte that begins no valid
// sequence becomes U+FFFD, exactly as the JSON answers show it, so a text
// stored this way comes back unchanged when the frontend sends it again.
std::string ValidUtf8(std::string_view text);

// Outside text made fit to quote in an answer or a log line: valid UTF-8 with
// no control characters. Bytes that are not valid UTF-8 become U+FFFD each;
// tab, line feed and carriage return are written \t, \n, \r, other control
// characters \xHH (below U+0080) or \u00HH (U+0080 to U+009F). Text that is
// already printable comes back unchanged.
std::string PrintableText(std::string_view text);
// A name from another player (a chat line's, a boat's or its captain's) as
// this game shows and logs it: each control character (C0, DEL, C1), line
// or paragraph separator (U+2028, U+2029) and direction control (the marks
// U+200E, U+200F, U+061C, the embeddings and overrides U+202A to U+202E, the
// isolates U+2066 to U+2069) becomes one "?", so the name stays on one line,
// cannot drive a terminal and cannot turn the text beside it around. The
// text never grows; bytes that are not UTF-8 are left as they are.
void ReplaceControlCharacters(std::string& text);
// The one cut of text to a byte bound: the length of the longest prefix of
// at most maxBytes bytes that does not end inside a UTF-8 character. A bound
// that falls inside a character moves back to its start; where no lead
// byte lies within three bytes before the bound the text is not UTF-8 there
// and is cut at the bound.
std::size_t Utf8CutLength(std::string_view text, std::size_t maxBytes);
inline std::string_view Utf8Cut(std::string_view text, std::size_t maxBytes) {
    return text.substr(0, Utf8CutLength(text, maxBytes));
}
// PrintableText of at most the first maxBytes bytes (cut at a character
// boundary), followed by "..." when anything was cut.
std::string Excerpt(std::string_view text, std::size_t maxBytes);

// The text with its code points (not bytes) in reverse order.
std::string ReverseString(std::string_view text);

// Coins with four decimals, halves rounded away from zero.
double SatoshiToMonetary(int64_t satoshis);

// Placeholder tokens: longer than 16 characters and starting "000000".
bool IsDummyToken(std::string_view tokenId);

inline int32_t MaxOfTwoInt32s(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t MinOfTwoInt32s(int32_t a, int32_t b) { return a < b ? a : b; }

// Little-endian reads from the first bytes (the input must be long enough:
// 2, 4 or 8 bytes) and writes.
int16_t ByteToInt16(std::span<const uint8_t> b);
int32_t ByteToInt32(std::span<const uint8_t> b);
int64_t ByteToInt64(std::span<const uint8_t> b);
uint32_t ByteToUInt32(std::span<const uint8_t> b);
std::vector<uint8_t> Int16ToByte(int16_t v);
std::vector<uint8_t> Int32ToByte(int32_t v);
std::vector<uint8_t> Int64ToByte(int64_t v);

// Decimal integers as every number argument and setting is written: an
// optional "+" or "-" and one or more digits, within the type's range.
Result<int64_t> ParseInt64(std::string_view text);
Result<int32_t> ParseInt32(std::string_view text);

// A map shared between threads.
template <class K, class V>
class SyncMap {
public:
    void Store(const K& k, V v) {
        std::lock_guard lock(mu_);
        map_[k] = std::move(v);
    }
    bool Load(const K& k, V& out) const {
        std::lock_guard lock(mu_);
        auto it = map_.find(k);
        if (it == map_.end()) return false;
        out = it->second;
        return true;
    }
    void Delete(const K& k) {
        std::lock_guard lock(mu_);
        map_.erase(k);
    }
    std::vector<K> Keys() const {
        std::lock_guard lock(mu_);
        std::vector<K> keys;
        for (const auto& [k, _] : map_) keys.push_back(k);
        return keys;
    }
    std::size_t Size() const {
        std::lock_guard lock(mu_);
        return map_.size();
    }

private:
    mutable std::mutex mu_;
    std::unordered_map<K, V> map_;
};

// Deletes every entry, one at a time.
template <class K, class V>
void ClearSyncMap(SyncMap<K, V>& m) {
    for (const auto& k : m.Keys()) m.Delete(k);
}

}  // namespace tlk::utils
