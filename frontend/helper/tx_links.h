// Opening a transaction on the block explorer: the explorer's transaction
// link prefix (a setting) followed by the hash, handed to the platform's URL
// opener. Only a transaction hash (64 characters of "0-9a-f") is opened:
// market rows come from other players, and anything else appended to the
// prefix could lead the browser anywhere. A refused hash opens nothing and
// logs one line; an opener that cannot open the address logs "Could not
// launch " and the address. Neither is shown to the player.
//
// Threads: the GUI thread.
#pragma once

#include <QString>
#include <QUrl>

namespace tlk::helper {

// The setting's key and the prefix used while it is not set.
inline constexpr const char* kTxLinkPrefixKey = "blockExplorerTxLinkPrefix";
inline constexpr const char* kDefaultTxLinkPrefix = "https://blockchair.com/bitcoin-cash/transaction/";

// The platform's URL opener; the answer says whether it could open the
// address.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual bool open(const QUrl& url) = 0;
};

// QDesktopServices: the default browser.
UrlOpener& desktopUrlOpener();

bool isTransactionHash(const QString& text);
// The setting's value from the application's QSettings.
QString txLinkPrefix();

// Opens prefix + hash through `opener`; see the summary for what is refused.
void launchTransaction(const QString& hash, UrlOpener& opener = desktopUrlOpener());

}  // namespace tlk::helper
