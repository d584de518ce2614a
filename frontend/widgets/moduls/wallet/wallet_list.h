// WalletList: the wallet screen. It lists every output the player's wallet
// holds or held (the wallet view of walletDataProvider, newest first as the
// backend sends it) in a sortable table, and carries the four wallet
// actions: reinitialize the wallet's scan, transfer a token, transfer coins,
// and show the receive address with its QR code.
//
// The screen never fetches the view: the loaders and the poll replace it,
// and a sort publishes a sorted copy of it. The sort state and the token
// choice belong to the screen, so they start again ("Date", descending;
// nothing chosen) each time the wallet page is shown; the indicator shows
// "Date" descending before any sort because the backend's order is newest
// first.
//
// Rows are named by their output id; a row's Info pins the output to the
// wallet info bar, its "Open in browser" opens the transaction on the block
// explorer (well-formed hashes only). Text from outside (types, tickers,
// errors) is shown as plain text.
//
// Threads: the GUI thread only; the reinitialization runs in a worker
// behind the wait dialog.
#pragma once

#include "base/result.h"
#include "global_state_container.h"
#include "models/backend/wallet_data.h"
#include "observable.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <vector>

namespace tlk::frontend {
class LaterScreens;
}

namespace tlk::widgets::common_widgets {
class OverlayDialog;
class SortableTable;
struct TableRow;
}  // namespace tlk::widgets::common_widgets

namespace tlk::widgets::moduls::wallet {

// The table's columns, as the sort column index counts them.
enum WalletColumn : int {
    kDirectionColumn = 0,
    kHashColumn,
    kDateColumn,
    kTypeColumn,
    kValueColumn,
    kTokenColumn,
    kTokenQtColumn,
    kWalletActionsColumn,
};

inline constexpr QSize kReinitializeDialogSize{425, 250};
inline constexpr QSize kQrDialogSize{525, 450};
inline constexpr int kActionRowHeight = 80;

// A CashAddr receive address as the wallet stores it: "bitcoincash:",
// "bchtest:" or "bchreg:", then 42 characters of the CashAddr alphabet, the
// first "q" or "p". Anything else (an error text in particular) is no
// address to show, copy or encode.
bool isReceiveAddress(const QString& text);

// The table's rows for `transactions` in their order, with the Value column
// in the unit `showSatoshi` chooses.
std::vector<common_widgets::TableRow> walletRows(
    const std::vector<models::backend::wallet_data::Transaction>& transactions, bool showSatoshi);

// Reinitializes the wallet's scan (message unused); it may wait for the
// rescan, so it runs in a worker.
Result<QString> reinitializeWorker(const QStringList& message);

class WalletList : public QWidget {
    Q_OBJECT

public:
    explicit WalletList(frontend::GlobalStateContainer& container = frontend::globalStateContainer(),
                        QWidget* parent = nullptr);

    // The token chosen for a token transfer; empty while none runs.
    frontend::Observable<QString> selectedTokenProvider;
    // The sort state the header shows.
    frontend::Observable<int> columnIndexProvider{kDateColumn};
    frontend::Observable<bool> isAscendingProvider{false};

    common_widgets::SortableTable* table() const { return table_; }

    // Sorts the shown view by `column` and records the sort state; without
    // a transaction list nothing changes, and a column without a key only
    // records the state.
    void sortTable(int column, bool ascending);

    // Reinitializes the wallet in a worker behind the wait dialog; an answer
    // other than "OK" is raised.
    void reinitialize();

    // The reinitialization question; it closes with ["success"] on Confirm,
    // with nothing on Cancel or a click beside it.
    static common_widgets::OverlayDialog* showReinitializeDialog(QWidget* context);
    // Asks the backend for the receive address and shows it with its QR
    // code; an answer that is no receive address is raised instead, and no
    // dialog opens (nullptr).
    static common_widgets::OverlayDialog* showQRDialog(QWidget* context);

private:
    void refreshRows();
    void refreshEmptyText();
    void refreshIndicator();
    void rowAction(const QString& rowId, const QString& action);
    void askToReinitialize();

    frontend::GlobalStateContainer& container_;
    common_widgets::SortableTable* table_;
    QWidget* emptySpace_;
};

void registerWalletList(frontend::LaterScreens& screens);

}  // namespace tlk::widgets::moduls::wallet
