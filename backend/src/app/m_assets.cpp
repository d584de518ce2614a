// M91: a file of the built-in asset tree as Base64 text.
#include "app/export.h"
#include "assets/front_end_assets.h"
#include "log/log.h"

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
            // The frontend may ask in any case; the tree is stored lower case.
            std::string p = tlk::assets::LowerCase(tlk::app::arg(path));
            if (tlk::log::GetLogLevel() <= tlk::log::kFine) tlk::log::Fine("Retriving file:", p);
            auto bytes = tlk::assets::FrontEndAssets::Get().ReadFile(p);
            if (!bytes) return bytes.error().message();
            return base64(*bytes);
        },
        [](const std::string& err) { return err; });
}
