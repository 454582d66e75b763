/*
 * Chooses the answer to a request from its method and decoded path. Route sends "/api/" paths to
 * Api, which checks the method for each endpoint, and maps the rest to files in the world folder.
 * File lookups go through FileUnder or PageFile, and a lookup without a result becomes a 404. The
 * Site and Settings are read only here, so the caller can share one Site between requests.
 */
#include "routes.h"

#include <chrono>

#include "fileio.h"
#include "paths.h"
#include "release.h"

namespace world {
namespace {

// substr clamps to the text's length, so a text shorter than head compares unequal.
bool StartsWith(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

Reply NotFound() { return TextReply(404, "not found\n"); }

Reply WrongMethod(const char* allowed) {
  Reply reply = TextReply(405, "method not allowed\n");
  reply.headers.emplace_back("Allow", allowed);
  return reply;
}

Reply FileOrNotFound(const std::optional<std::string>& file) { return file ? FileReply(*file) : NotFound(); }

double UnixNow() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

Reply Release(const Site& site, const ReleaseOptions& options) {
  std::string note = ReleaseNote(site.release, options);
  // A key named in the options replaces the world's own, so the note can be signed with a
  // different key.
  std::string key = options.keyPath.empty() ? site.keyPath() : options.keyPath;
  // The skew moves the reported time: 60 puts it a minute ahead of the clock, -60 a minute behind.
  auto envelope = ReleaseEnvelope(note, key, UnixNow() + static_cast<double>(options.skewSeconds));
  if (!envelope) return JsonReply(500, "{\"error\":\"cannot sign with the release key\"}");
  return JsonReply(200, std::move(*envelope));
}

Reply Api(const Site& site, const Settings& settings, const std::string& method, const std::string& path,
          const std::string& body) {
  bool get = method == "GET" || method == "HEAD";
  if (path == "/api/hello") {
    if (!get) return WrongMethod("GET, HEAD");
    util::JsonDocument hello(rapidjson::kObjectType);
    hello.AddMember("game", util::JsonValue(site.game.c_str(), hello.GetAllocator()), hello.GetAllocator());
    return JsonReply(200, util::JsonWrite(hello));
  }
  if (path == "/api/news") {
    if (!get) return WrongMethod("GET, HEAD");
    auto file = FileUnder(site.folder, "news.json");
    if (!file) return JsonReply(404, "{\"error\":\"this world has no news\"}");
    return FileReply(*file);
  }
  if (path == "/api/release") {
    if (!get) return WrongMethod("GET, HEAD");
    return Release(site, settings.release);
  }
  if (path == "/api/vox") {
    if (method != "POST") return WrongMethod("POST");
    // A fingerprint set at run time takes the place of the one read from the manifest.
    auto [status, json] = site.chunks.answer(body, settings.reportedCodex.value_or(site.fingerprint));
    return JsonReply(status, std::move(json));
  }
  return JsonReply(404, "{\"error\":\"no such endpoint\"}");
}

}  // namespace

Reply Route(const Site& site, const Settings& settings, const std::string& method, const std::string& path,
            const std::string& body) {
  // Must come before the method check below, which would refuse the POST that "/api/vox" needs.
  if (StartsWith(path, "/api/")) return Api(site, settings, method, path, body);
  if (method != "GET" && method != "HEAD") return WrongMethod("GET, HEAD");
  const std::string data = site.folder + "/data";
  if (StartsWith(path, kDataPrefix)) return FileOrNotFound(FileUnder(data, path.substr(kDataPrefix.size())));
  // 10 is the length of "/download/".
  if (StartsWith(path, "/download/")) return FileOrNotFound(FileUnder(site.folder + "/download", path.substr(10)));
  // Pages ask for textures, sounds and packs by their data paths at the root.
  for (std::string_view root : {"/tex/", "/soundtrack/", "/packs/"}) {
    // Drops only the leading slash, since the root is also a folder under data: "/tex/a.png"
    // becomes data/tex/a.png.
    if (StartsWith(path, root)) return FileOrNotFound(FileUnder(data, path.substr(1)));
  }
  return FileOrNotFound(PageFile(site.folder + "/pages", path));
}

}  // namespace world
