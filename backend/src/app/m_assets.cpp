// M91: a file of the built-in asset tree as Base64 text.
#include "app/export.h"
#include "assets/front_end_assets.h"
#include "log/log.h"
#include "utils/utils.h"

#include <openssl/evp.h>

#include <string>

namespace {

std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace

TLK_EXPORT char* M91(const char* path) {
    return tlk::app::runExport(
        "M91",
        [&] {
            const auto& tree = tlk::assets::FrontEndAssets::Get();
            std::string_view raw = path ? std::string_view(path) : std::string_view();
            // Refused as it stands: no copy, lower-casing or log line for a huge text.
            if (raw.size() > tlk::assets::kMaxPathBytes) return tree.ReadFile(raw).error().message();
            // The frontend may ask in any case; the tree is stored lower case.
            std::string p = tlk::assets::LowerCase(raw);
            if (tlk::log::GetLogLevel() <= tlk::log::kFine)
                tlk::log::Fine("Retriving file:", tlk::utils::PrintableText(p));
            auto bytes = tree.ReadFile(p);
            if (!bytes) return bytes.error().message();
            return base64(*bytes);
        },
        [](const std::string& err) { return err; });
}
