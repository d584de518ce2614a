/*
 * Opens the pass-phrase check and the wallet dialog on the overlay host, and fetches the rows that
 * the latter shows. Both dialogs are returned while still open, so results and clean-up hang on
 * their `closed` signal. showPlayersWalletData goes from the player's id through the database
 * answer and its JSON to rows, then getWalletString joins these into the text for
 * showWalletDataDialog. The answer, the JSON and the rows' words are overwritten once the next
 * form exists, so the order of those steps matters.
 */
#include "widgets/pages/wallet_data_dialogs.h"

#include "helper/secret_text.h"
#include "models/backend/a_loop.h"
#include "models/providers/error_provider.h"
#include "widgets/common_widgets/common_dialogs.h"
#include "widgets/common_widgets/passphrase_dialog.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace tlk::widgets::pages {

namespace cw = common_widgets;

using tlk::helper::wipeShared;

cw::OverlayDialog* showWalletPassphraseDialog(QWidget* context, api::Backend& backend) {
    auto* panel = new cw::GamePanel;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(30, 20, 30, 20);
    layout->setSpacing(10);
    layout->addWidget(cw::plainLabel("Enter passphrase:", cw::dialogFont(28, true), Qt::AlignLeft, "title"));

    QLineEdit* field = cw::secretLineEdit("passphraseInput", "Enter passphrase:");
    QAction* eye = field->addAction(cw::passphraseEyeIcon(true), QLineEdit::TrailingPosition);
    eye->setObjectName("passphraseEye");
    QObject::connect(eye, &QAction::triggered, field, [field, eye] {
        // The state wanted after the click: a field now in Password mode gives false, which shows
        // the text and switches the icon to match.
        const bool hide = field->echoMode() != QLineEdit::Password;
        field->setEchoMode(hide ? QLineEdit::Password : QLineEdit::Normal);
        eye->setIcon(cw::passphraseEyeIcon(hide));
    });
    layout->addWidget(field);
    layout->addStretch(1);
    QPushButton* confirm = cw::imageButton("assets/buttons/confirm.png", 110, "confirmButton");
    layout->addWidget(confirm, 0, Qt::AlignHCenter);

    cw::OverlayDialog* dialog =
        cw::DialogHost::of(context).open(panel, {.size = kWalletPassphraseDialogSize});
    dialog->setObjectName("walletPassphraseDialog");
    // Connected with the dialog as context, so it ends with the dialog; `backend` is held by
    // reference and must live as long.
    auto check = [dialog, field, &backend] {
        // Enter and the button both lead here. A second trigger during the close would find the
        // field already cleared and take the "empty" branch after a real result.
        if (dialog->isClosing()) return;
        QString phrase = field->text();
        if (phrase.isEmpty()) {
            dialog->close(QString(kPassphraseEmpty));
            return;
        }
        // A call that fails counts as a wrong phrase, so only a clear yes gives "success".
        const bool ok = backend.game().testPassphrase(phrase).value_or(false);
        field->clear();
        wipeShared(phrase);
        dialog->close(QString(ok ? kPassphraseSuccess : kPassphraseFailure));
    };
    QObject::connect(field, &QLineEdit::returnPressed, dialog, check);
    QObject::connect(confirm, &QPushButton::clicked, dialog, check);
    // Catches the closes that bypass `check`, such as a click beside the dialog, where the typed
    // text is still in the field.
    QObject::connect(dialog, &cw::OverlayDialog::closed, field, [field] { field->clear(); });
    field->setFocus();
    return dialog;
}

QString getWalletString(const std::vector<models::backend::settings_wallet_data::WalletData>& rows) {
    // Room for the whole text up front, so that growing it leaves no copy of
    // the words behind in a buffer let go unwiped.
    qsizetype size = 32;
    // The 32 covers the 21 characters of headings, and each 2 the blank line after an address.
    // UTF-8 bytes are never fewer than the UTF-16 units they become, so the sum is enough: a
    // 70-byte seed and one 42-byte address reserve 146 for 135 characters.
    for (const auto& row : rows) size += static_cast<qsizetype>(row.bchAddr.value_or(std::string()).size()) + 2;
    if (!rows.empty() && rows.front().bip39Seed) size += static_cast<qsizetype>(rows.front().bip39Seed->size());
    QString text;
    text.reserve(size);
    text += "Seed:\n\n";
    if (!rows.empty() && rows.front().bip39Seed) {
        QString words = QString::fromStdString(*rows.front().bip39Seed);
        text += words;
        wipeShared(words);
    }
    text += "\n\nAddresses:\n\n";
    for (const auto& row : rows) text += QString::fromStdString(row.bchAddr.value_or(std::string())) + "\n\n";
    return text;
}

cw::OverlayDialog* showWalletDataDialog(QWidget* context, QString text, const QString& note) {
    auto* panel = new cw::GamePanel;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(30, 15, 30, 15);
    layout->setSpacing(10);
    layout->addWidget(cw::plainLabel("Info:", cw::dialogFont(28, true), Qt::AlignCenter, "title"));
    if (!note.isEmpty()) {
        QLabel* noteLabel = cw::plainLabel(note, cw::dialogFont(13, true), Qt::AlignCenter, "walletNote");
        noteLabel->setWordWrap(true);
        layout->addWidget(noteLabel);
    }

    auto* words = new QLabel;
    words->setObjectName("walletText");
    words->setTextFormat(Qt::PlainText);
    words->setWordWrap(true);
    words->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    words->setFont(cw::dialogFont(12));
    // Selecting and copying, as the player needs to back the words up.
    words->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    words->setStyleSheet("QLabel { background: white; color: #212121; border-radius: 10px; padding: 12px; }");
    // Leaves the parameter empty, so that from here on this function keeps no hold of its own on
    // the characters.
    words->setText(std::exchange(text, QString()));
    words->setFixedWidth(kWalletDataBoxWidth);
    QScrollArea* scroll = cw::panelScrollArea(words, "walletScroll");
    // The label keeps its own size and the area scrolls over it, which is why adjustSize() has to
    // run below, once text, font and width are set.
    scroll->setWidgetResizable(false);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFixedWidth(kWalletDataBoxWidth + 14);
    layout->addWidget(scroll, 1, Qt::AlignHCenter);
    QPushButton* close = cw::imageButton("assets/buttons/close.png", 110, "closeButton");
    layout->addWidget(close, 0, Qt::AlignHCenter);

    cw::OverlayDialog* dialog = cw::DialogHost::of(context).open(panel, {.size = kWalletDataDialogSize});
    dialog->setObjectName("walletDataDialog");
    QObject::connect(close, &QPushButton::clicked, dialog, [dialog] { dialog->close(); });
    // The label's text shares its characters with the caller's copies: they
    // are wiped in place, and the label lets go of its text document.
    QObject::connect(dialog, &cw::OverlayDialog::closed, words, [words] {
        // Taken before clear(), which would otherwise drop the label's hold before the characters
        // could be overwritten.
        QString held = words->text();
        words->clear();
        wipeShared(held);
    });
    words->adjustSize();
    return dialog;
}

cw::OverlayDialog* showPlayersWalletData(QWidget* context, api::Backend& backend,
                                         models::providers::error_provider::ErrorNotifier& errors,
                                         const QString& note) {
    namespace wd = models::backend::settings_wallet_data;
    const auto raise = [&errors](const QString& text) { errors.raiseErrorWithParams(text); };
    const Result<qint64> id = backend.game().aGetPlayerID();
    if (!id) {
        raise(QString::fromStdString(id.error().message()));
        return nullptr;
    }
    Result<QString> answer = backend.db().dQueryDatabase(QString::number(*id));
    auto json = models::backend::a_loop::envelopeContent(answer);
    // Wiped before `json` is tested, so the error path is covered as well; only a successful
    // result has a text to reach.
    if (answer) wipeShared(*answer);
    if (!json) {
        raise(QString::fromStdString(json.error().message()));
        return nullptr;
    }
    auto rows = wd::walletDataFromJson(*json);
    wipeShared(*json);
    if (!rows) {
        raise("The wallet data cannot be read: " + QString::fromStdString(rows.error().message()));
        return nullptr;
    }
    if (rows->empty()) {
        cw::showInfoDialog(context, "Info:", "No wallet data found.");
        return nullptr;
    }
    QString text = getWalletString(*rows);
    // Every row's words are zeroed, though only the first row's are shown, and only after `text`
    // has been built from them.
    for (wd::WalletData& row : *rows)
        if (row.bip39Seed) std::fill(row.bip39Seed->begin(), row.bip39Seed->end(), '\0');
    cw::OverlayDialog* dialog = showWalletDataDialog(context, std::move(text), note);
    // Seen once the player closes them, not when they are handed out: a
    // window closed over them shows them again at the next start.
    QObject::connect(dialog, &cw::OverlayDialog::closed, [&backend, &errors](const QVariant&) {
        // An answer other than "OK" is reported like a failed call: both end up as the text in
        // `failure`.
        const Result<QString> marked = backend.db().dRecoveryWordsSeen();
        const QString failure = marked ? *marked : QString::fromStdString(marked.error().message());
        if (failure != QLatin1String("OK")) errors.raiseErrorWithParams(failure);
    });
    return dialog;
}

}  // namespace tlk::widgets::pages
