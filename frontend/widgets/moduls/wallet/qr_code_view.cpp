#include "widgets/moduls/wallet/qr_code_view.h"

#include <QPainter>
#include <QPainterPath>

#include <qrencode.h>

#include <memory>

namespace tlk::widgets::moduls::wallet {

Result<QrCode> encodeQrCode(const QByteArray& bytes) {
    // The encoder reads a C string: a NUL inside would cut the text short.
    if (bytes.isEmpty() || bytes.contains('\0')) return fail("nothing to encode as a QR code");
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
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRect(square);
    if (code.width > 0) {
        const qreal scale = square.width() / kQrSize;
        const qreal module = (square.width() - 2 * kQrMargin * scale) / code.width;
        const qreal radius = module / 4;
        const QPointF origin = square.topLeft() + QPointF(kQrMargin, kQrMargin) * scale;
        QPainterPath modules;
        for (int y = 0; y < code.width; ++y)
            for (int x = 0; x < code.width; ++x)
                if (code.isDark(x, y))
                    modules.addRoundedRect(QRectF(origin + QPointF(x * module, y * module), QSizeF(module, module)),
                                           radius, radius);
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
