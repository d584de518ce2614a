/*
 * Holds a fixed table that pairs picture paths with sizes, and answers whether a path is in it.
 * Both functions use the same table, so an entry added to the list is found by the lookup too.
 */
#include "support/trading_pictures.h"

#include <algorithm>

namespace tlk::test {

const std::vector<TradingPicture>& tradingPictures() {
    // Built on the first call and kept until the program ends, so references to it stay valid
    // between calls.
    static const std::vector<TradingPicture> pictures = [] {
        std::vector<TradingPicture> out;
        for (const char* name : {"close-x-red", "bid", "plus", "plus-non-active"})
            out.push_back({QString("buttons/%1.png").arg(name), QSize(30, 30)});
        // Fitted to the tallest card, 320 high.
        out.push_back({"buttons/information-background.png", QSize(80, 320)});
        out.push_back({"buttons/copy.png", QSize(40, 40)});
        out.push_back({"buttons/open-in-browser.png", QSize(40, 40)});
        // Names in a group share folder, ending and size: "recycle" becomes "icons/recycle.png" at
        // 60 by 60.
        for (const char* name : {"meld-active", "listing-active", "listing-non-active", "drop-active",
                                 "auto-release-active", "auto-release", "recycle", "bidding-active", "bidding-non-active"})
            out.push_back({QString("icons/%1.png").arg(name), QSize(60, 60)});
        out.push_back({"icons/buy.png", QSize(80, 80)});
        out.push_back({"icons/add-new-token.png", QSize(90, 90)});
        for (const char* name : {"wallet-reinitialize", "token-sell", "payment-addresses", "mnemonic-string"})
            out.push_back({QString("icons/%1.png").arg(name), QSize(80, 80)});
        out.push_back({"icons/bitcoin-cash-for-transfer.png", QSize(60, 60)});
        for (const char* name : {"tranfer-quarter", "transfer-half", "transfer-three-quarters", "transfer-all"})
            out.push_back({QString("icons/%1.png").arg(name), QSize(80, 80)});
        out.push_back({"constructs/08-share.png", QSize(60, 60)});
        return out;
    }();
    return pictures;
}

// The whole path must match, case included: "icons/buy.png" is found, "buy.png" is not.
bool isTradingPicture(const QString& path) {
    return std::any_of(tradingPictures().begin(), tradingPictures().end(),
                       [&](const TradingPicture& t) { return t.path == path; });
}

}  // namespace tlk::test
