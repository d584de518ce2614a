// The player-token exports: the offer (M93) builds and signs the funding
// transaction of an order and answers what it costs; the confirmation (M93c)
// stores and sends it. Both answer bare text.
#include "app/game_export.h"
#include "gtf/gtf_service.h"
#include "utils/utils.h"

#include <string>

using tlk::app::arg;
using tlk::app::startedText;

TLK_EXPORT char* M93(const char* ticker, const char* name, const char* url, const char* supply,
                     const char* description, const char* award) {
    return startedText("M93", [t = arg(ticker), n = arg(name), u = arg(url), s = arg(supply), d = arg(description),
                               a = arg(award)]() -> std::string {
        auto units = tlk::utils::ParseInt64(s);
        if (!units) return units.error().message();
        auto price = tlk::utils::ParseInt64(a);
        if (!price) return price.error().message();
        auto offer = tlk::gtf::Service().BuyCustomToken(t, n, u, *units, *price, d);
        if (!offer) return offer.error().message();
        return tlk::app::jsonText(tlk::gtf::toJson(*offer), tlk::json::Layout::Compact);
    });
}

TLK_EXPORT char* M93c() {
    return startedText("M93c", [] {
        auto s = tlk::gtf::Service().Confirm();
        return s ? std::string("OK") : s.error().message();
    });
}
