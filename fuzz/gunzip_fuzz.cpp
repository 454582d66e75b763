#include <cstddef>
#include <cstdint>

#include "util/gunzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto out = KavroGunzip(std::string_view(reinterpret_cast<const char*>(data), size));
  if (out && out->size() > 256u << 20) __builtin_trap();  // never past the ceiling
  return 0;
}
