#include "window/qt/AppIcon.h"

#include <QPainter>
#include <QPainterPath>

namespace batchping {

QImage DrawAppIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 32.0, size / 32.0);

  QPainterPath tile;
  tile.addRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
  p.fillPath(tile, QColor(0x1f, 0x5f, 0xa8));

  // The address list: three rows, the first one selected.
  p.fillRect(QRectF(5, 7, 10, 3), QColor(0xff, 0xc8, 0x3d));
  p.fillRect(QRectF(5, 13, 10, 3), Qt::white);
  p.fillRect(QRectF(5, 19, 10, 3), Qt::white);

  // Waves going out from the list to the right.
  QPen wave(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap);
  p.setPen(wave);
  for (int r : {5, 9, 13}) {
    p.drawArc(QRectF(15 - r, 15 - r, 2 * r, 2 * r), -50 * 16, 100 * 16);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x7c, 0xe0, 0x7c));
  p.drawEllipse(QPointF(25.5, 25.5), 2.5, 2.5);
  return image;
}

}  // namespace batchping
