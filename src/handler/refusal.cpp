/*
 * Picks a fixed notice by comparing the whole path, so "/play/" with a trailing slash gets the
 * 403.
 */
#include "handler/refusal.h"

#include "resources/resources.h"

namespace handler {

Refusal refusalFor(std::string_view path) {
  if (path == "/play" || path == "/voxel" || path == "/idle") {
    return {200, "text/html; charset=utf-8", std::string(resources::refusalHtml)};
  }
  return {403, "text/plain", "not sealed"};
}

}  // namespace handler
