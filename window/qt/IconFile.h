// The Windows icon file format (.ico), for the icon resource of the Windows
// build: several sizes of one icon in one file.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

namespace batchping {

// An .ico file holding `images`, square, 1 to 256 pixels, in their order:
// 256-pixel images as PNG (what Windows expects at that size), the others as
// 32-bit bitmaps with alpha and an AND mask.
QByteArray IconFile(const QList<QImage>& images);

}  // namespace batchping
