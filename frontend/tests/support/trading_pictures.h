// The pictures that the trading and player screens name and no other screen
// draws: row and card buttons, the inventory ring's icons, the shop's and the
// wallet's actions, the coin dialog's fractions and the stock picture, each
// with the largest size a screen shows it at.
#pragma once

#include <QSize>
#include <QString>

#include <vector>

namespace tlk::test {

struct TradingPicture {
    QString path;  // served path, e.g. "icons/recycle.png"
    QSize shown;   // points
};

const std::vector<TradingPicture>& tradingPictures();
bool isTradingPicture(const QString& path);

}  // namespace tlk::test
