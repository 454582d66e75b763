// A scheme request's method and URL through the router's decisions, as far as the local data
// file: the input is the method, a line break, then the URL (no line break: GET). The path and
// query come from the URL itself, and a local data path that could be served stays in the folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "handler/routing.h"
#include "platform/files.h"
#include "platform/url.h"
#include "warden/paths.h"

namespace {

const std::string kDir = "/home/player/.local/share/kavro/data";

void checkTarget(std::string_view url, const handler::RequestTarget& target) {
  if (target.path.empty() || target.path.find_first_of("?#") != std::string::npos) __builtin_trap();
  if (target.query && target.query->find('#') != std::string::npos) __builtin_trap();
  std::string_view beforeFragment = url.substr(0, url.find('#'));
  std::string rebuilt = target.path + (target.query ? "?" + *target.query : "");
  if (!beforeFragment.ends_with(rebuilt) && !(target.path == "/" && beforeFragment.ends_with(rebuilt.substr(1)))) {
    __builtin_trap();
  }
}

// Only have map keys are served, and only SafeRel's paths become keys: such a path stays inside.
void checkLocal(const std::string& path) {
  auto local = warden::localDataPathFor(path);
  if (!local) return;
  if (local->starts_with('/') || local->ends_with('/')) __builtin_trap();
  if (*local == "packs/index.json" || *local == "packs/logic.json") __builtin_trap();
  if (!warden::SafeRel(*local)) return;
  std::string normal = std::filesystem::path(platform::joinPath(kDir, *local)).lexically_normal().string();
  if (!normal.starts_with(kDir + "/")) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::optional<std::string> method;
  if (size_t nl = input.find('\n'); nl != std::string_view::npos) {
    method = std::string(input.substr(0, nl));
    input.remove_prefix(nl + 1);
  }
  std::string url(input);
  handler::RequestTarget target = handler::targetOf(url);
  checkTarget(url, target);
  std::string verb = handler::methodOf(method);
  if (verb.size() != (method ? method->size() : 3)) __builtin_trap();
  if (handler::mayBeLocalFile(verb)) checkLocal(target.path);
  if (handler::mayBeChunkService(verb, target.path) && (verb != "POST" || target.path != "/api/vox")) __builtin_trap();
  if (handler::isPageLoad(method, url, url) != (verb == "GET")) __builtin_trap();
  if (handler::isPageLoad(method, url, std::nullopt)) __builtin_trap();
  if (handler::isApiURL(url)) {
    auto decoded = platform::percentDecode(target.path);
    if (!decoded.value_or(target.path).starts_with("/api/")) __builtin_trap();
  }
  return 0;
}
