// The program's 32 x 32 icon, drawn in code: a blue tile with an address
// list and ping waves.
#pragma once

#include <QImage>

namespace batchping {

QImage DrawAppIcon();

}  // namespace batchping
