/*
 * Helpers for UTF-8 text, binary push data, folders and disk space, random names, and numbers as
 * bytes or text. The text cleaners step through their input with DecodeUtf8, where a length of 0
 * marks a byte that is not valid UTF-8; they handle that byte alone and go on, so damaged input
 * never stops them. Excerpt joins the cutting and the escaping, and the number parsers quote their
 * input through it in errors. Apart from the emoticon table, which is built once and then only
 * read, the functions share no state.
 */
#include "utils/utils.h"

#include "base/random.h"
#include "base/utf8.h"
#include "log/log.h"
#include "platform/crypto/hash.h"
#include "utils/quoted.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <mutex>
#include <utility>

namespace tlk::utils {

// The first byte tells the length and each following byte carries six bits: U+20AC becomes E2 82
// AC. The value is not checked, so the caller must keep out surrogates and values above 0x10FFFF.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void BinaryBuilder::AddData(std::span<const uint8_t> data) {
    const std::size_t n = data.size();
    auto append = [&] { bytes_.insert(bytes_.end(), data.begin(), data.end()); };
    // Empty data and a single zero byte give the same output, so a reader cannot tell them apart.
    if (n == 0 || (n == 1 && data[0] == 0)) {
        bytes_.push_back(0x00);
    } else if (n == 1 && data[0] >= 0x01 && data[0] <= 0x10) {
        bytes_.push_back(data[0]);
    } else if (n == 1 && data[0] == 0x81) {
        bytes_.push_back(0x4F);
    } else if (n <= 75) {
        // Up to 75 bytes the length itself is the prefix. Longer data gets a marker byte that says
        // how many length bytes follow.
        bytes_.push_back(static_cast<uint8_t>(n));
        append();
    } else if (n <= 0xFF) {
        bytes_.push_back(0x4C);
        bytes_.push_back(static_cast<uint8_t>(n));
        append();
    } else if (n <= 0xFFFF) {
        bytes_.push_back(0x4D);
        // The length is written low byte first: 300 bytes of data are preceded by 4D 2C 01.
        bytes_.push_back(static_cast<uint8_t>(n & 0xFF));
        bytes_.push_back(static_cast<uint8_t>(n >> 8));
        append();
    } else {
        bytes_.push_back(0x4E);
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>((n >> (8 * i)) & 0xFF));
        append();
    }
}

namespace {

std::string utf8(std::initializer_list<char32_t> cps) {
    std::string out;
    for (char32_t cp : cps) AppendUtf8(out, cp);
    return out;
}

// Built on first use (a function-local static is initialised once, safely).
const std::vector<std::pair<std::string, std::string>>& emoticons() {
    // The table is allocated and never freed, so it can still be used while other static objects
    // are being destroyed.
    static const std::vector<std::pair<std::string, std::string>>& table = *new std::vector<std::pair<std::string, std::string>>{
        {":)", utf8({0x1F600})},  {":|", utf8({0x1F610})},     {":D", utf8({0x1F601})},  {":d", utf8({0x1F601})},
        {":P", utf8({0x1F60B})},  {":p", utf8({0x1F60B})},     {":o", utf8({0x1F62E})},  {":O", utf8({0x1F62E})},
        {":s", utf8({0x1F631})},  {":S", utf8({0x1F631})},     {":x", utf8({0x1F606})},  {":X", utf8({0x1F606})},
        {"(shit)", utf8({0x1F4A9})}, {"(beer)", utf8({0x1F37A})}, {"(ass)", utf8({0x1F351})},
        {"(love)", utf8({0x2764, 0xFE0F})}, {"(pill)", utf8({0x1F48A})}, {"(gun)", utf8({0x1F52B})},
        {"(money)", utf8({0x1F4B5})},
    };
    return table;
}

constexpr const char* kFirstNames[] = {
    "Acadia", "Algonquin", "Annapolis", "Baddeck", "Brandon", "Calgary", "Chaleur", "Champlain",
    "Columbia", "Comox", "Fort William", "Fraser", "Fundy", "Granby", "Halifax", "Huron",
    "Iroquois", "Kootenay", "Levis", "Margaree", "Miramichi", "Moncton", "Nipigon", "Nootka",
    "Preserver", "Rainbow", "Saskatchewan", "Skeena", "Summerside", "Thunder"};
constexpr const char* kSecondNames[] = {
    "Bear", "Btd", "Bull", "Dump", "Dyor", "Faucet", "Fomo", "Fud", "Jomo", "Mcap", "Moon", "Pump",
    "Short", "Whale", "Ath", "Mars", "Bagholder", "Rig", "Pow", "Pos", "Lambo", "Hodl", "Cold", "Gainz"};

}  // namespace

std::string EmojiDecorator(std::string_view text) {
    std::string s(text);
    // One pass per table entry, each over the result of the one before. The inserted emoji contain
    // no ASCII, so no pass can match inside an earlier replacement. Markers are found anywhere,
    // also inside words, and ":))" becomes the emoji followed by ")".
    for (const auto& [from, to] : emoticons()) {
        std::string out;
        std::size_t pos = 0, hit;
        while ((hit = s.find(from, pos)) != std::string::npos) {
            out.append(s, pos, hit - pos);
            out += to;
            pos = hit + from.size();
        }
        out.append(s, pos);
        s = std::move(out);
    }
    return s;
}

std::string GetExecutableDirectory() {
    std::error_code ec;
    // The link names the running binary itself, so the result does not depend on the working
    // directory or on how the program was called. Without it there is no sensible folder to
    // return, hence the fatal error.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) fatal("cannot find executable path");
    auto dir = exe.parent_path().string();
    log::Fine("The current executable folder is", dir);
    return dir;
}

Status CreatePrivateDirectory(const std::string& path) {
    std::filesystem::path prefix;
    // Creates one level at a time, since mkdir does not make parents. Only folders made here get
    // mode 0700; those that exist keep theirs.
    for (const auto& part : std::filesystem::path(path)) {
        prefix /= part;
        if (::mkdir(prefix.c_str(), 0700) == 0) {
            log::Debug("Creating a directory:", prefix.string());
        } else if (errno != EEXIST) {
            return fail("mkdir " + prefix.string() + ": " + std::strerror(errno));
        }
    }
    struct stat st {};
    // EEXIST is also what mkdir reports for a plain file, so the final path is checked to be a
    // folder. stat follows links, so a link to a folder passes.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("mkdir " + path + ": not a directory");
    return {};
}

Status CreateDataDirectories(const std::string& base) {
    // Stops at the first failure and leaves the folders made so far. An empty base means paths
    // relative to the working directory.
    for (const char* sub : {"data", "data/chain", "data/db", "data/app"}) {
        auto dir = base.empty() ? std::string(sub) : (std::filesystem::path(base) / sub).string();
        if (auto s = CreatePrivateDirectory(dir); !s) return s;
    }
    return {};
}

Result<DiskInfo> GetDiskInfo(const std::string& path) {
    struct statvfs fs {};
    if (::statvfs(path.c_str(), &fs) != 0) return fail(std::string("statfs ") + path + ": " + std::strerror(errno));
    // The block counts are in units of f_frsize; f_bsize stands in when that is zero.
    const uint64_t bsize = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    DiskInfo d;
    // Blocks that are free but reserved for the superuser are left out of the total, so Used plus
    // Free equals All. With 1000 blocks, 300 free and 250 available, All is 950, Free 250 and Used
    // 700 blocks.
    d.All = bsize * (fs.f_blocks - fs.f_bfree + fs.f_bavail);
    d.Free = bsize * fs.f_bavail;
    d.Used = bsize * (fs.f_blocks - fs.f_bfree);
    // Holds when the file system reports more free blocks than it has: 100 blocks with 120 free
    // and available give 100 against 120.
    if (d.Free > d.All) {
        char buf[512];
        std::snprintf(buf, sizeof buf,
                      "detected free space (%llu) > total disk space (%llu), fs corruption at (%s). please run 'fsck'",
                      static_cast<unsigned long long>(d.Free), static_cast<unsigned long long>(d.All), path.c_str());
        return fail(buf);
    }
    return d;
}

bool IsFreeSpaceEnough(uint64_t mib) {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return false;
    auto info = GetDiskInfo(cwd.string());
    if (!info) return false;
    // The division rounds down and the comparison is strict, so asking for 100 needs at least 101
    // MiB free. Any failure above answers false.
    return info->Free / 1048576 > mib;
}

std::string GenerateUniqueHash() {
    auto bytes = random::secureBytes(32);
    // Hashing brings the 32 random bytes down to 20, which makes 40 hex digits.
    auto h = crypto::hash160(bytes);
    return crypto::toHex(h);
}

// There are 30 first and 24 second names, so 720 combinations: names can repeat and must not serve
// as keys.
std::string GenerateVehicleName() {
    auto first = kFirstNames[random::intn(std::size(kFirstNames))];
    auto second = kSecondNames[random::intn(std::size(kSecondNames))];
    return std::string(first) + " " + second;
}

Result<std::string> DecorateDownloadUrl(std::string_view url) {
    auto pos = url.find("_os_");
    if (pos == std::string_view::npos) return fail("bad download url, missing os marker");
    struct utsname u {};
    std::string os = "linux";
    if (::uname(&u) == 0) {
        os = u.sysname;
        // The cast matters because tolower is undefined for negative values, which a plain char
        // can hold.
        for (char& c : os) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string out(url.substr(0, pos));
    out += os;
    // Skips the four characters of the marker, underscores included: on Linux "tide_os_.zip"
    // becomes "tidelinux.zip". Only the first marker is replaced.
    out += url.substr(pos + 4);
    return out;
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t n = DecodeUtf8(text, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string ValidUtf8(std::string_view text) {
    if (IsValidUtf8(text)) return std::string(text);
    std::string out;
    // Each bad byte grows from one byte to the three of U+FFFD, so the extra 8 bytes cover four of
    // them before the string must grow.
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t n = DecodeUtf8(text, i, cp);
        if (n == 0) {
            AppendUtf8(out, U'\uFFFD');
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

// A backslash in the input is not escaped, so the result is meant for reading and cannot be turned
// back into the original.
std::string PrintableText(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t n = DecodeUtf8(text, i, cp);
        if (n == 0) {
            AppendUtf8(out, U'\uFFFD');
            ++i;
            continue;
        }
        i += n;
        if (cp == '\t') {
            out += "\\t";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
            out += cp < 0x80 ? "\\x" : "\\u00";
            out += kHex[cp >> 4];
            out += kHex[cp & 0xF];
        } else {
            out.append(text.substr(i - n, n));
        }
    }
    return out;
}

namespace {

// Besides control characters this covers line and paragraph separators and the marks that steer
// text direction, which can change the order in which the text around them is displayed.
bool replacedInNames(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0x2028 || cp == 0x2029 || cp == 0x061C || cp == 0x200E ||
           cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

void ReplaceControlCharacters(std::string& text) {
    // Works in place: to never passes i, because a character is either kept at its length or
    // shrinks to one byte, so nothing unread is overwritten. "a", U+202E, "b" goes from 5 bytes to
    // the 3 of "a?b".
    std::size_t to = 0;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        std::size_t n = DecodeUtf8(text, i, cp);
        if (n == 0) {
            // Bytes that are not valid UTF-8 are kept as they are; this function does not repair
            // the encoding.
            text[to++] = text[i++];
            continue;
        }
        if (replacedInNames(cp)) {
            text[to++] = '?';
        } else {
            for (std::size_t k = 0; k < n; ++k) text[to + k] = text[i + k];
            to += n;
        }
        i += n;
    }
    text.resize(to);
}

std::size_t Utf8CutLength(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text.size();
    // Looks at the first byte left out by a cut at i. If it is a continuation byte, the cut would
    // split a character. The early return ensures that maxBytes is a valid index.
    auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    // A character is at most 4 bytes: at most 3 continuation bytes follow
    // its lead byte.
    std::size_t n = maxBytes;
    while (n > 0 && maxBytes - n < 3 && continuation(n)) --n;
    // For "ab" followed by U+20AC and a limit of 4, n steps back from 4 to 2 and the whole
    // character is dropped. If three steps back find no lead byte, the text is not UTF-8 there and
    // is cut at the limit.
    return continuation(n) ? maxBytes : n;
}

std::string Excerpt(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return PrintableText(text);
    // The cut comes before the escaping, so maxBytes limits the input and not the result: one
    // control byte may become four characters, and the dots are added on top.
    return PrintableText(Utf8Cut(text, maxBytes)) + "...";
}

std::string ReverseString(std::string_view text) {
    // Split into code points (a byte that is not valid UTF-8 stands alone).
    std::vector<std::string_view> cps;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the expected length. A character cut off by the end, or one followed
        // by a wrong byte, falls back to length 1, so the loop always moves on.
        std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        if (i + n > text.size()) n = 1;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) n = 1;
        cps.push_back(text.substr(i, n));
        i += n;
    }
    std::string out;
    out.reserve(text.size());
    // Only the order of code points is reversed, not their bytes. A combining accent is a code
    // point of its own and ends up before its letter.
    for (auto it = cps.rbegin(); it != cps.rend(); ++it) out += *it;
    return out;
}

double SatoshiToMonetary(int64_t satoshis) {
    double coins = static_cast<double>(satoshis) / 100000000.0;
    // Keeps four decimals, so 123456789 gives 1.2346 and 4999 gives 0. The exact amount cannot be
    // recovered from the result.
    return std::round(coins * 10000.0) / 10000.0;  // std::round rounds halves away from zero
}

bool IsDummyToken(std::string_view tokenId) { return tokenId.size() > 16 && tokenId.starts_with("000000"); }

namespace {
// Reads the low byte first: 2C 01 is 300 and FF FF as int16_t is -1. Bytes beyond the size of T
// are ignored, while too few are fatal, so callers check the length of outside data first.
template <class T>
T readLe(std::span<const uint8_t> b) {
    if (b.size() < sizeof(T)) fatal("byte conversion given too few bytes");
    std::make_unsigned_t<T> v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::make_unsigned_t<T>>(b[i]) << (8 * i);
    return static_cast<T>(v);
}
template <class T>
std::vector<uint8_t> writeLe(T value) {
    // Going through the unsigned type keeps the two's complement bits: -2 as int16_t is written as
    // FE FF, which readLe turns back into -2.
    auto v = static_cast<std::make_unsigned_t<T>>(value);
    std::vector<uint8_t> out(sizeof(T));
    for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
    return out;
}
}  // namespace

int16_t ByteToInt16(std::span<const uint8_t> b) { return readLe<int16_t>(b); }
int32_t ByteToInt32(std::span<const uint8_t> b) { return readLe<int32_t>(b); }
int64_t ByteToInt64(std::span<const uint8_t> b) { return readLe<int64_t>(b); }
uint32_t ByteToUInt32(std::span<const uint8_t> b) { return readLe<uint32_t>(b); }
std::vector<uint8_t> Int16ToByte(int16_t v) { return writeLe(v); }
std::vector<uint8_t> Int32ToByte(int32_t v) { return writeLe(v); }
std::vector<uint8_t> Int64ToByte(int64_t v) { return writeLe(v); }

Result<int64_t> ParseInt64(std::string_view text) {
    // ParseInt32 tells the two kinds of error apart by how this message ends, so the reason must
    // stay last and keep its wording.
    auto err = [&](const char* why) { return fail("parsing \"" + Quoted(text) + "\": " + why); };
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Catches the empty text as well as a lone sign. Only one sign is removed, so "+-5" fails in
    // the digit check.
    if (digits.empty()) return err("invalid syntax");
    // All digits are checked before any arithmetic, so a long number with a stray letter is
    // reported as bad syntax and not as out of range.
    for (char c : digits)
        if (c < '0' || c > '9') return err("invalid syntax");
    // Accumulate downwards so that the most negative value parses too.
    int64_t v = 0;
    for (char c : digits) {
        int d = c - '0';
        // Tests before multiplying, so v never overflows. With v at -922337203685477580 the digit
        // 8 gives a bound equal to v and reaches the minimum, while 9 gives a bound ending in 579,
        // which v is below, and is refused.
        if (v < (std::numeric_limits<int64_t>::min() + d) / 10) return err("value out of range");
        v = v * 10 - d;
    }
    if (!negative) {
        // 9223372036854775808 without a minus sign arrives here as the minimum, which has no
        // positive counterpart, so negating it would overflow.
        if (v == std::numeric_limits<int64_t>::min()) return err("value out of range");
        v = -v;
    }
    return v;
}

Result<int32_t> ParseInt32(std::string_view text) {
    auto v = ParseInt64(text);
    if (!v) {
        // A syntax error is passed on unchanged; the other error means that the number did not fit
        // 64 bits, so it cannot fit 32 either.
        if (v.error().message().ends_with("invalid syntax")) return fail(v.error());
        return fail("parsing \"" + Quoted(text) + "\": value out of range");
    }
    // Both ends of the range are accepted: -2147483648 passes and 2147483648 does not.
    if (*v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max())
        return fail("parsing \"" + Quoted(text) + "\": value out of range");
    return static_cast<int32_t>(*v);
}

}  // namespace tlk::utils
