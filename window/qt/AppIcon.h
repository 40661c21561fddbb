// The program's icon, drawn in code: a blue tile with an address list and
// ping waves. The window shows it at 32 x 32; the desktop gets the same
// drawing at the sizes of the icon theme.
#pragma once

#include <QImage>

namespace batchping {

// The icon as a square image of `size` pixels (16 and up); the drawing is
// laid out on a 32 x 32 grid and scaled.
QImage DrawAppIcon(int size = 32);

}  // namespace batchping
