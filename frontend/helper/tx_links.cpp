/*
 * Turns a transaction hash into a page in the browser: launchTransaction checks the hash, joins it
 * to the prefix read from the settings and hands the address to the opener its caller chose.
 */
#include "helper/tx_links.h"

#include <QDebug>
#include <QDesktopServices>
#include <QSettings>

namespace tlk::helper {
namespace {

class DesktopOpener : public UrlOpener {
public:
    bool open(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};

// Outside text in the log: bounded, so a hostile row cannot flood it.
constexpr qsizetype kLoggedCharacters = 80;

}  // namespace

UrlOpener& desktopUrlOpener() {
    static DesktopOpener opener;
    return opener;
}

bool isTransactionHash(const QString& text) {
    // The length test also turns away an empty text, which the loop below would let through.
    if (text.size() != 64) return false;
    for (QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    return true;
}

QString txLinkPrefix() {
    // Read again on each call, so a changed setting applies to the next link.
    return QSettings().value(kTxLinkPrefixKey, QString::fromLatin1(kDefaultTxLinkPrefix)).toString();
}

void launchTransaction(const QString& hash, UrlOpener& opener) {
    if (!isTransactionHash(hash)) {
        qWarning().noquote() << "TideLurker: not a transaction hash, nothing opened:" << hash.left(kLoggedCharacters);
        return;
    }
    const QString address = txLinkPrefix() + hash;
    if (!opener.open(QUrl(address))) qWarning().noquote() << "Could not launch " + address;
}

}  // namespace tlk::helper
