#include "window/qt/IconFile.h"

#include <QBuffer>
#include <cstdint>

namespace batchping {

namespace {

// The format's fields are little-endian whatever the host.
void Put16(QByteArray& out, std::uint16_t value) {
  out.append(static_cast<char>(value & 0xff));
  out.append(static_cast<char>(value >> 8));
}

void Put32(QByteArray& out, std::uint32_t value) {
  Put16(out, static_cast<std::uint16_t>(value & 0xffff));
  Put16(out, static_cast<std::uint16_t>(value >> 16));
}

QByteArray Png(const QImage& image) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

// A bitmap without its file header: BITMAPINFOHEADER with twice the height
// (colour rows, then mask rows), the BGRA rows from the bottom up, then the
// AND mask, one bit per pixel, set where the pixel is fully transparent,
// each row padded to 4 bytes.
QByteArray Bitmap(const QImage& argb) {
  const int side = argb.width();
  const int maskRow = (side + 31) / 32 * 4;
  QByteArray out;
  Put32(out, 40);
  Put32(out, static_cast<std::uint32_t>(side));
  Put32(out, static_cast<std::uint32_t>(2 * side));
  Put16(out, 1);   // planes
  Put16(out, 32);  // bits per pixel
  Put32(out, 0);   // BI_RGB
  Put32(out, static_cast<std::uint32_t>(side * side * 4 + maskRow * side));
  for (int i = 0; i < 4; ++i) Put32(out, 0);  // resolution, palette
  for (int y = side - 1; y >= 0; --y) {
    const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    for (int x = 0; x < side; ++x) {
      out.append(static_cast<char>(qBlue(line[x])));
      out.append(static_cast<char>(qGreen(line[x])));
      out.append(static_cast<char>(qRed(line[x])));
      out.append(static_cast<char>(qAlpha(line[x])));
    }
  }
  for (int y = side - 1; y >= 0; --y) {
    const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    QByteArray row(maskRow, '\0');
    for (int x = 0; x < side; ++x) {
      if (qAlpha(line[x]) == 0)
        row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
    }
    out.append(row);
  }
  return out;
}

}  // namespace

QByteArray IconFile(const QList<QImage>& images) {
  QList<QByteArray> data;
  for (const QImage& image : images) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    data.append(argb.width() == 256 ? Png(argb) : Bitmap(argb));
  }
  QByteArray out;
  Put16(out, 0);  // reserved
  Put16(out, 1);  // icon, not cursor
  Put16(out, static_cast<std::uint16_t>(images.size()));
  auto offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (qsizetype i = 0; i < images.size(); ++i) {
    const int side = images[i].width();
    out.append(static_cast<char>(side == 256 ? 0 : side));  // 0 stands for 256
    out.append(static_cast<char>(side == 256 ? 0 : side));
    out.append('\0');  // no palette
    out.append('\0');
    Put16(out, 1);   // planes
    Put16(out, 32);  // bits per pixel
    Put32(out, static_cast<std::uint32_t>(data[i].size()));
    Put32(out, offset);
    offset += static_cast<std::uint32_t>(data[i].size());
  }
  for (const QByteArray& image : data) out.append(image);
  return out;
}

}  // namespace batchping
