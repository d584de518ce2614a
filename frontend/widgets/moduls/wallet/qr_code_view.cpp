/*
 * Turns text into a grid of dark and light modules with libqrencode and paints that grid as one
 * joined shape. encodeQrCode copies the library's result into a QrCode, which paintQrCode draws at
 * whatever size it is given. QrCodeView encodes once in its constructor and only paints
 * afterwards. A failed encoding leaves a code of width 0, which paints as plain white.
 */
#include "widgets/moduls/wallet/qr_code_view.h"

#include <QPainter>
#include <QPainterPath>

#include <qrencode.h>

#include <memory>

namespace tlk::widgets::moduls::wallet {

namespace {

// A module's square with each corner rounded by its own radius (0: sharp),
// clockwise from the top left.
QPainterPath moduleShape(const QRectF& r, qreal topLeft, qreal topRight, qreal bottomRight, qreal bottomLeft) {
    QPainterPath path;
    path.moveTo(r.left() + topLeft, r.top());
    path.lineTo(r.right() - topRight, r.top());
    // Qt measures angles anticlockwise from three o'clock, so a sweep of -90 turns clockwise, here
    // from the top (90) to the right (0). arcTo takes the bounds of the whole ellipse, hence a box
    // of twice the radius.
    if (topRight > 0) path.arcTo(QRectF(r.right() - 2 * topRight, r.top(), 2 * topRight, 2 * topRight), 90, -90);
    path.lineTo(r.right(), r.bottom() - bottomRight);
    if (bottomRight > 0)
        path.arcTo(QRectF(r.right() - 2 * bottomRight, r.bottom() - 2 * bottomRight, 2 * bottomRight, 2 * bottomRight),
                   0, -90);
    path.lineTo(r.left() + bottomLeft, r.bottom());
    if (bottomLeft > 0)
        path.arcTo(QRectF(r.left(), r.bottom() - 2 * bottomLeft, 2 * bottomLeft, 2 * bottomLeft), 270, -90);
    path.lineTo(r.left(), r.top() + topLeft);
    if (topLeft > 0) path.arcTo(QRectF(r.left(), r.top(), 2 * topLeft, 2 * topLeft), 180, -90);
    path.closeSubpath();
    return path;
}

}  // namespace

Result<QrCode> encodeQrCode(const QByteArray& bytes) {
    // The encoder reads a C string: a NUL inside would cut the text short.
    if (bytes.isEmpty() || bytes.contains('\0')) return fail("nothing to encode as a QR code");
    // The library allocates the result, so the pointer carries QRcode_free as its deleter and each
    // return path releases it.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> encoded(
        QRcode_encodeString8bit(bytes.constData(), kQrVersion, QR_ECLEVEL_M), &QRcode_free);
    if (!encoded) return fail("the text does not fit a QR code");
    QrCode code;
    code.version = encoded->version;
    code.width = encoded->width;
    const auto cells = static_cast<std::size_t>(code.width) * static_cast<std::size_t>(code.width);
    code.dark.resize(cells);
    // Bit 0 of each byte is the module's colour; the others say what the
    // module is part of.
    for (std::size_t i = 0; i < cells; ++i) code.dark[i] = (encoded->data[i] & 1) != 0;
    return code;
}

void paintQrCode(QPainter& painter, const QRectF& square, const QrCode& code) {
    // save and restore give the caller its pen, brush and render hints back.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRect(square);
    if (code.width > 0) {
        // The scale comes from the width alone, so the rectangle must be as high as it is wide. At
        // 200 points with 37 modules the scale is 1, a module (200 - 20) / 37 = 4.86 and the
        // radius 1.22.
        const qreal scale = square.width() / kQrSize;
        const qreal module = (square.width() - 2 * kQrMargin * scale) / code.width;
        const qreal radius = module / 4;
        const QPointF origin = square.topLeft() + QPointF(kQrMargin, kQrMargin) * scale;
        // Positions outside the grid count as light, which rounds corners at the rim and keeps
        // isDark from indexing past the vector.
        auto dark = [&code](int x, int y) {
            return x >= 0 && y >= 0 && x < code.width && y < code.width && code.isDark(x, y);
        };
        // One shape for all modules, so that neighbours join without seams;
        // only a corner that no neighbour touches is rounded.
        QPainterPath modules;
        // Under the default odd-even rule, places where two modules overlap would turn light.
        modules.setFillRule(Qt::WindingFill);
        for (int y = 0; y < code.width; ++y) {
            for (int x = 0; x < code.width; ++x) {
                if (!dark(x, y)) continue;
                const QRectF cell(origin + QPointF(x * module, y * module), QSizeF(module, module));
                const bool up = dark(x, y - 1), down = dark(x, y + 1), left = dark(x - 1, y), right = dark(x + 1, y);
                // A module whose only neighbour is at its right gets two round corners at the left
                // and two sharp ones at the right.
                modules.addPath(moduleShape(cell, !up && !left ? radius : 0, !up && !right ? radius : 0,
                                            !down && !right ? radius : 0, !down && !left ? radius : 0));
            }
        }
        painter.setBrush(Qt::black);
        painter.drawPath(modules);
    }
    painter.restore();
}

QrCodeView::QrCodeView(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    setObjectName("qrCode");
    setFixedSize(kQrSize, kQrSize);
    if (auto code = encodeQrCode(text.toUtf8())) code_ = std::move(*code);
}

void QrCodeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintQrCode(painter, QRectF(rect()), code_);
}

}  // namespace tlk::widgets::moduls::wallet
