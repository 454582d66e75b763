// Inflates a gzip file the way codex shards are read (whole file in memory, KavroGunzip) and
// writes the result to standard output.
#include <cstdio>

#include "platform/files.h"
#include "util/gunzip.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kavro-gunzip FILE.gz > OUT\n");
    return 2;
  }
  auto bytes = platform::readFile(argv[1]);
  if (!bytes) {
    std::fprintf(stderr, "kavro-gunzip: cannot read %s\n", argv[1]);
    return 1;
  }
  auto inflated = util::KavroGunzip(*bytes);
  if (!inflated) {
    std::fprintf(stderr, "kavro-gunzip: not a complete gzip file within the size limit\n");
    return 1;
  }
  return std::fwrite(inflated->data(), 1, inflated->size(), stdout) == inflated->size() ? 0 : 1;
}
