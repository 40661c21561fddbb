// Build step: writes the program's icon as PNG files for the desktop, one
// per size, in the icon theme's layout: DIR/<N>x<N>/apps/batchping.png.
#include <QDir>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "window/AppIcon.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DIR SIZE...\n", argv[0]);
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    char* end = nullptr;
    const long size = std::strtol(argv[i], &end, 10);
    if (*end != '\0' || size < 16 || size > 1024) {
      std::fprintf(stderr, "%s: not an icon size: %s\n", argv[0], argv[i]);
      return 2;
    }
    // One pass over the pattern, so a "%" in the folder name stays as it is.
    const QString side = QString::number(size);
    const QString folder =
        QString("%1/%2x%3/apps").arg(QString::fromLocal8Bit(argv[1]), side, side);
    if (!QDir().mkpath(folder) || !batchping::DrawAppIcon(static_cast<int>(size))
                                       .save(folder + "/batchping.png", "PNG")) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], qPrintable(folder));
      return 1;
    }
  }
  return 0;
}
