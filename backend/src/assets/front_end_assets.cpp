#include "assets/front_end_assets.h"

#include "assets/embedded.h"
#include "base/utf8.h"
#include "utils/utils.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace tlk::assets {

bool IsValidPath(std::string_view path) {
    if (path == ".") return true;
    if (path.empty()) return false;
    std::size_t start = 0;
    while (true) {
        std::size_t end = path.find('/', start);
        std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

FrontEndAssets::FrontEndAssets() {
    dirs_.insert(".");
    for (const EmbeddedFile* f = kEmbeddedFiles; f->path; ++f) {
        std::string path(f->path);
        files_.emplace(path, std::string_view(reinterpret_cast<const char*>(f->begin),
                                              static_cast<std::size_t>(f->end - f->begin)));
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            dirs_.insert(path.substr(0, slash));
    }
}

const FrontEndAssets& FrontEndAssets::Get() {
    static const FrontEndAssets& tree = *new FrontEndAssets();
    return tree;
}

bool FrontEndAssets::IsDir(std::string_view path) const { return dirs_.contains(std::string(path)); }

Result<std::string_view> FrontEndAssets::ReadFile(std::string_view path) const {
    // The error texts quote the path, so they may reach an answer or a log:
    // always valid UTF-8 without control characters, and never huge.
    if (path.size() > kMaxPathBytes) return fail("open " + utils::Excerpt(path, 64) + ": file name too long");
    std::string key(path);
    // Only clean relative paths name anything; "../x" or "/etc/x" never leave the tree.
    if (IsValidPath(path)) {
        if (auto it = files_.find(key); it != files_.end()) return it->second;
        if (dirs_.contains(key)) return fail("read " + key + ": is a directory");
    }
    return fail("open " + utils::PrintableText(key) + ": file does not exist");
}

namespace {

// The C library's Unicode tables, through a locale of our own so that the
// process-wide locale is never touched.
locale_t utf8Locale() {
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

}  // namespace

std::string LowerCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    locale_t loc = utf8Locale();
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        std::size_t n = DecodeUtf8(text, i, cp);
        if (n == 0) {
            out += text[i++];
            continue;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp);
        } else {
            char32_t lower = loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc)) : cp;
            utils::AppendUtf8(out, lower);
        }
        i += n;
    }
    return out;
}

}  // namespace tlk::assets
