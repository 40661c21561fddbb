// Pictures of the window for the documentation (scripts/screenshots.sh):
//
//   window_shot form OUT.png ITEMS   the form with ITEMS pasted and run in
//                                    order, as Qt draws it (QT_SCALE_FACTOR
//                                    scales it)
//   window_shot join OUT.png IMAGE... the images side by side on the form's
//                                    face colour, in at most 256 colours
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <cstdio>
#include <cstring>

#include "window/qt/Application.h"
#include "window/qt/ListBox.h"
#include "window/qt/Unit1.h"

using namespace batchping;

namespace {

int Form(const char* out, const char* items) {
  TForm1 form;
  form.show();
  form.AddAddressItems(items);
  form.Button2->click();  // the run in order ends before click() returns
  QCoreApplication::processEvents();
  return form.grab().save(QString::fromLocal8Bit(out)) ? 0 : 1;
}

int Join(const char* out, int count, char** paths) {
  constexpr int kGap = 16;
  std::vector<QImage> images;
  int width = kGap, height = 0;
  for (int i = 0; i < count; ++i) {
    images.emplace_back(QString::fromLocal8Bit(paths[i]));
    if (images.back().isNull()) {
      std::fprintf(stderr, "window_shot: %s: cannot be read\n", paths[i]);
      return 1;
    }
    width += images.back().width() + kGap;
    height = std::max(height, images.back().height());
  }
  QImage joined(width, height + 2 * kGap, QImage::Format_RGB32);
  joined.fill(QColor(0xf0, 0xf0, 0xf0));
  QPainter painter(&joined);
  int x = kGap;
  for (const QImage& image : images) {
    painter.drawImage(x, kGap, image);
    x += image.width() + kGap;
  }
  painter.end();
  // A palette keeps the file small; the pictures have few colours beyond
  // the fonts' smoothing.
  const QImage indexed = joined.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
  return indexed.save(QString::fromLocal8Bit(out), "PNG", 0) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  InitApplication(app);
  if (argc == 4 && std::strcmp(argv[1], "form") == 0) return Form(argv[2], argv[3]);
  if (argc >= 4 && std::strcmp(argv[1], "join") == 0) return Join(argv[2], argc - 3, argv + 3);
  std::fprintf(stderr, "usage: window_shot form OUT.png ITEMS | join OUT.png IMAGE...\n");
  return 2;
}
