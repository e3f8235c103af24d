/*
 * Paints a fixed picture from back to front into an image in memory and encodes it as PNG bytes.
 * The coordinates are pixels of the 48-pixel square, so a change of kCameraIconSize does not scale
 * the drawing.
 */
#include "conversion/overview/camera_icon.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace fotokml {

std::string cameraIconPng() {
    QImage image(kCameraIconSize, kCameraIconSize, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels; the corners around the icon must be transparent.
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the image is encoded.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor magenta(255, 0, 255);
        const QColor dark(40, 40, 40);

        // The pointer at the top: the camera's direction when the icon is turned.
        QPainterPath pointer;
        pointer.moveTo(24, 1);
        pointer.lineTo(31, 11);
        pointer.lineTo(17, 11);
        pointer.closeSubpath();
        painter.setPen(Qt::NoPen);
        painter.setBrush(magenta);
        painter.drawPath(pointer);

        painter.setPen(QPen(magenta, 3));
        painter.setBrush(Qt::white);
        // The pen reaches 1.5 pixels beyond the outline, so the ring spans 5 to 43 across and 9 to
        // 47 down, within the image.
        painter.drawEllipse(QRectF(6.5, 10.5, 35, 35));

        painter.setPen(Qt::NoPen);
        painter.setBrush(dark);
        painter.drawRoundedRect(QRectF(12, 20, 24, 17), 3, 3);
        painter.drawRect(QRectF(19, 17, 10, 4));
        painter.setBrush(Qt::white);
        painter.drawEllipse(QPointF(24, 28.5), 6, 6);
        painter.setBrush(dark);
        painter.drawEllipse(QPointF(24, 28.5), 3.5, 3.5);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

}  // namespace fotokml
