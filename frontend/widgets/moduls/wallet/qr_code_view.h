// The receive address as a QR code: byte mode, version 5 (37 by 37
// modules), error correction level M, drawn as black modules with slightly
// rounded corners on a white square with a 10-point margin.
//
// The rounding stays at about a quarter of a module: scanners find the
// finder patterns by their square edges, and rounder modules read worse.
//
// Threads: encodeQrCode on any; QrCodeView on the GUI thread.
#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QWidget>

#include <vector>

class QPainter;

namespace tlk::widgets::moduls::wallet {

inline constexpr int kQrVersion = 5;
inline constexpr int kQrSize = 200;   // points, margin included
inline constexpr int kQrMargin = 10;  // points of white around the modules

struct QrCode {
    int version = 0;
    int width = 0;           // modules per side
    std::vector<bool> dark;  // row by row, width × width

    bool isDark(int x, int y) const { return dark[static_cast<std::size_t>(y * width + x)]; }
};

// Encodes `bytes` at version 5 (or the smallest larger one that holds them)
// and level M; fails for an empty text or one with a NUL byte.
Result<QrCode> encodeQrCode(const QByteArray& bytes);

// Paints `code` into `square`: the white ground, then the modules inside
// the margin, scaled with the square.
void paintQrCode(QPainter& painter, const QRectF& square, const QrCode& code);

// The code of one text at 200 by 200 points. A text that cannot be encoded
// leaves the white square empty.
class QrCodeView : public QWidget {
    Q_OBJECT

public:
    explicit QrCodeView(const QString& text, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    // The encoded code; version 0 when the text could not be encoded.
    const QrCode& code() const { return code_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QrCode code_;
};

}  // namespace tlk::widgets::moduls::wallet
