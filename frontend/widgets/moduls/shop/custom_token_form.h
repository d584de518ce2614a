// The custom token form: the player orders a token of his own (ticker,
// name, optional link, supply, description and an award paid in coins).
// Confirm checks every field at once and shows each failing field's message
// under it; a valid form asks the backend to prepare the funding
// transaction and asks the player about its total price. Yes sends it in a
// worker behind the wait dialog, then closes the form and shows the outcome;
// No keeps the form with its entries, and a new Confirm prepares anew.
// Cancel or a click beside the form closes it without a call.
//
// Threads: the GUI thread only.
#pragma once

#include "base/result.h"
#include "observable.h"
#include "widgets/common_widgets/dialog_host.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <string_view>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace tlk::widgets::moduls::shop {

inline constexpr QSize kCustomTokenFormSize{550, 525};

// The award choices in coins, in the order the drop-down lists them.
inline constexpr std::array<std::string_view, 4> numValues{"0.07", "0.7", "7", "77"};

// The award `coins` (one of numValues) in satoshis as plain digits; empty
// for any other text. A fixed table: the amount is never worked out in
// floating point.
QString awardSatoshis(const QString& coins);

// The form's content: its fields, their messages and its award choice.
class CustomTokenForm : public QWidget {
    Q_OBJECT

public:
    explicit CustomTokenForm(QWidget* parent = nullptr);

    // The chosen award (a text of numValues), empty until one is chosen.
    frontend::Observable<QString> selectedAwardProvider;

    // Runs every check, shows the failing fields' messages and hides the
    // others; true when all pass.
    bool validate();

    QString ticker() const;
    QString name() const;
    QString link() const;
    QString supply() const;
    QString description() const;

private:
    QLineEdit* ticker_;
    QLineEdit* name_;
    QLineEdit* link_;
    QLineEdit* supply_;
    QComboBox* award_;
    QPlainTextEdit* description_;
    QLabel* tickerMessage_;
    QLabel* nameMessage_;
    QLabel* supplyMessage_;
    QLabel* awardMessage_;
    QLabel* descriptionMessage_;
};

// The message a field shows for `text`, or "" when it passes.
QString tickerCheck(const QString& text);
QString nameCheck(const QString& text);
QString supplyCheck(const QString& text);
QString descriptionCheck(const QString& text);

// Opens the form over `context`'s window without waiting.
common_widgets::OverlayDialog* showCustomTokenDialog(QWidget* context);

// Stores and broadcasts the prepared custom token transaction (message
// unused); the form's worker.
Result<QString> customTokenConfirmWorker(const QStringList& message);

}  // namespace tlk::widgets::moduls::shop
