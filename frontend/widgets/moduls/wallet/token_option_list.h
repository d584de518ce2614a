// TokenOptionList: the token options grid, a line of guidance over a
// scrolling grid of one card per balance, in the order of the list.
// Choosing a card records the token id and closes the options dialog.
//
// Threads: the GUI thread only.
#pragma once

#include "models/backend/token_balance.h"

#include <QWidget>

#include <functional>
#include <vector>

namespace tlk::widgets::moduls::wallet {

class TokenOptionList : public QWidget {
    Q_OBJECT

public:
    // `select` records the choice and closes the dialog.
    TokenOptionList(const std::vector<models::backend::token_balance::TokenBalance>& balances,
                    std::function<void(const QString& tokenId)> select, QWidget* parent = nullptr);

private:
    void selectTokenItem(const QString& tokenId);

    std::function<void(const QString& tokenId)> select_;
};

}  // namespace tlk::widgets::moduls::wallet
