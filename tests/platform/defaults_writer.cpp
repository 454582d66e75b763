// Writes keys PREFIX0 .. PREFIX<COUNT-1> (each set to its number) into the defaults store at
// PATH, one write each, as a second Kavro would: kavro_defaults_writer PATH PREFIX COUNT.
#include <string>

#include "platform/defaults.h"
#include "util/whole_number.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  auto count = util::KavroWholeNumber<int>(argv[3]);
  if (!count) return 2;
  platform::Defaults store(argv[1]);
  int failed = 0;
  for (int i = 0; i < *count; ++i) {
    if (!store.setInteger(argv[2] + std::to_string(i), i)) ++failed;
  }
  return failed == 0 ? 0 : 1;
}
