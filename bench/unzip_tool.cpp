// The updater's unpack step on its own, for side-by-side runs against bsdtar.
// Usage: kavro-unzip ARCHIVE FOLDER (the folder must exist); exits 0 when the archive unpacked whole.
#include <cstdio>

#include "updater/bundle/unpack.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kavro-unzip ARCHIVE FOLDER\n");
    return 2;
  }
  return updater::bundle::unpackZip(argv[1], argv[2]) ? 0 : 1;
}
