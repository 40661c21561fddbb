// Build step: writes the program's icon as a PNG file for the desktop entry.
#include <cstdio>

#include "window/AppIcon.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  return batchping::DrawAppIcon().save(argv[1], "PNG") ? 0 : 1;
}
