#include "shell/hello.h"

#include "util/json.h"

bool helloAnswered(long status, std::string_view body, bool failed) {
  if (failed || status != 200 || body.empty()) return false;
  auto object = JsonParseObject(body);
  return object && JsonString(*object, "game") == std::string_view("Quilm");
}
