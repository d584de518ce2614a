// M91: a file of the built-in asset tree as Base64 text.
#include "app/export.h"
#include "assets/front_end_assets.h"
#include "log/log.h"
#include "platform/crypto/hash.h"
#include "utils/utils.h"

#include <string>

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
            return tlk::crypto::toBase64(
                std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
        },
        [](const std::string& err) { return err; });
}
