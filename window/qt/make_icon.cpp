// Build step: writes the program's icon for the desktop, drawn at each size
// given. On Linux as PNG files in the icon theme's layout,
// DIR/<N>x<N>/apps/batchping.png; for the Windows build as one .ico file
// (--ico FILE), which the executable carries as its icon resource.
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "window/qt/AppIcon.h"
#include "window/qt/IconFile.h"

int main(int argc, char** argv) {
  const bool ico = argc > 1 && std::strcmp(argv[1], "--ico") == 0;
  const int first = ico ? 3 : 2;
  if (argc <= first) {
    std::fprintf(stderr, "usage: %s DIR SIZE...\n       %s --ico FILE SIZE...\n", argv[0],
                 argv[0]);
    return 2;
  }
  const int largest = ico ? 256 : 1024;
  QList<QImage> images;
  for (int i = first; i < argc; ++i) {
    char* end = nullptr;
    const long size = std::strtol(argv[i], &end, 10);
    if (*end != '\0' || size < 16 || size > largest) {
      std::fprintf(stderr, "%s: not an icon size: %s\n", argv[0], argv[i]);
      return 2;
    }
    images.append(batchping::DrawAppIcon(static_cast<int>(size)));
  }
  const QString target = QString::fromLocal8Bit(argv[first - 1]);
  if (ico) {
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(batchping::IconFile(images)) < 0 || !file.flush()) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], qPrintable(target));
      return 1;
    }
    return 0;
  }
  for (const QImage& image : images) {
    // One pass over the pattern, so a "%" in the folder name stays as it is.
    const QString side = QString::number(image.width());
    const QString folder = QString("%1/%2x%3/apps").arg(target, side, side);
    if (!QDir().mkpath(folder) || !image.save(folder + "/batchping.png", "PNG")) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], qPrintable(folder));
      return 1;
    }
  }
  return 0;
}
