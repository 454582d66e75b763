// Prints the SHA-256 of each file named, as `sha256sum` does, using the shell's streamed digest.
#include <cstdio>

#include "util/seal.h"

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    auto digest = util::KavroSHA256File(argv[i]);
    if (!digest) {
      std::fprintf(stderr, "kavro-sha256: cannot read %s\n", argv[i]);
      status = 1;
      continue;
    }
    std::printf("%s  %s\n", digest->c_str(), argv[i]);
  }
  return status;
}
