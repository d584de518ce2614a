// TopBarStats: the top bar's right-hand column: the coin balance, the
// players online and the meld count, from the latest loop snapshot and the
// preferences. A tap on the balance switches the unit between coins and
// satoshis. While the wallet rescans its chain, or waits for its first full
// sync, the balance is hidden behind "---,----".
//
// Threads: the GUI thread only.
#pragma once

#include "global_state_container.h"

#include <QWidget>

class QLabel;

namespace tlk::widgets::common_widgets {
class ButtonTooltip;
}

namespace tlk::widgets::navigation {

class ProgressBarView;

class TopBarStats : public QWidget {
public:
    static constexpr int kWidth = 140;
    static constexpr qreal kLargestPoints = 13;
    static constexpr qreal kSmallestPoints = 10;

    explicit TopBarStats(frontend::GlobalStateContainer& container, QWidget* parent = nullptr);

    // False while the wallet status says that a rescan is running or that the
    // wallet still waits for its first full sync.
    static bool isWalletReady(const QString& walletStatus);

    // Inverts the unit preference, as a tap on the balance does.
    void tapBalance();

    const QLabel* balance() const { return balance_; }
    const QLabel* playersOnline() const { return online_; }
    const ProgressBarView* meldBar() const { return meldBar_; }
    QString balanceTooltip() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void fitBalance();

    frontend::GlobalStateContainer& container_;
    QLabel* balance_;
    common_widgets::ButtonTooltip* balanceTip_;
    QLabel* online_;
    ProgressBarView* meldBar_;
};

}  // namespace tlk::widgets::navigation
