/*
 * Turns a probe's fetch into yes or no; a missing game compares unequal, so it means no.
 */
#include "shell/hello.h"

#include "util/json.h"

namespace shell {

bool helloAnswered(long status, std::string_view body, bool failed) {
  if (failed || status != 200 || body.empty()) return false;
  auto object = util::JsonParseObject(body);
  return object && util::JsonString(*object, "game") == std::string_view("Quilm");
}

}  // namespace shell
