// TokenOptionListItem: one token of the wallet as a white card of the token
// options grid: its picture in the upper seven tenths, its name and the
// quantity held under it. A click anywhere on the card chooses the token.
// Names come from other players' tokens and show as plain text.
//
// Threads: the GUI thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

namespace tlk::widgets::moduls::wallet {

using TokenSelectAction = std::function<void(const QString& tokenId)>;

class TokenOptionListItem : public QWidget {
    Q_OBJECT

public:
    TokenOptionListItem(QString tokenId, const QString& name, std::int64_t balance, const QString& imagePath,
                        TokenSelectAction onSelect, QWidget* parent = nullptr);

    const QString& tokenId() const { return tokenId_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString tokenId_;
    TokenSelectAction onSelect_;
    QWidget* picture_;
    QWidget* name_;
    QWidget* balance_;
};

}  // namespace tlk::widgets::moduls::wallet
