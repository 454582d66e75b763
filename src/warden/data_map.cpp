/*
 * Loads the data folder's records at start, brings in a new manifest when its digest is announced,
 * and answers which request paths have a local file. The manifest's body is hashed and parsed in
 * the fetch's completion, then posted to the main loop, where the member state changes and the
 * file list goes on to start. syncing_ is set before the fetch, so a further announcement is
 * ignored while one is being handled.
 */
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "platform/clock.h"
#include "platform/files.h"
#include "util/seal.h"
#include "warden/paths.h"
#include "warden/warden.h"

void KavroWarden::loadAtStart() {
  auto haveBytes = platform::readFile(platform::joinPath(dir_, ".have.json"));
  if (haveBytes) {
    if (auto map = JsonParseObject(*haveBytes)) {
      for (auto& m : map->GetObject()) {
        std::string path(m.name.GetString(), m.name.GetStringLength());
        auto digest = JsonStringOf(m.value);
        // A value that is not a string keeps its path with no digest: fileFor still finds the
        // file, as it looks only at the key.
        have_[path] = digest ? std::optional<std::string>(*digest) : std::nullopt;
      }
    }
  }
  auto manifestBytes = platform::readFile(platform::joinPath(dir_, "manifest.json"));
  if (manifestBytes) {
    if (auto manifest = JsonParseObject(*manifestBytes)) {
      if (auto codex = JsonString(*manifest, "codex")) codexFingerprint_ = std::string(*codex);
    }
  }
  // Drops records whose path SafeRel refuses or whose file is gone. erase already returns the next
  // entry, so the iterator moves once per pass either way.
  for (auto it = have_.begin(); it != have_.end();) {
    bool keep = SafeRel(it->first) && platform::fileExists(platform::joinPath(dir_, it->first));
    it = keep ? std::next(it) : have_.erase(it);
  }
}

void KavroWarden::follow(const JsonValue* data) {
  if (!data || !data->IsObject()) return;
  auto sha = JsonString(*data, "sha256");
  auto url = JsonString(*data, "url");
  if (!sha || !url) return;
  if (syncing_) return;
  // The same digest is skipped only when nothing is queued or failed: with failed_ at 2, the
  // manifest is fetched again.
  if (manifestSha_ == *sha && queue_.empty() && failed_ == 0) return;
  if (!url->starts_with("/kavro-data/")) return;
  syncing_ = true;
  std::weak_ptr<bool> alive = alive_;
  net_->fetch(get(std::string(*url), 60),
              [this, alive, sha = std::string(*sha)](std::string body, std::optional<platform::HttpResponse> response,
                                                     std::optional<platform::HttpError> error) {
                // A refused or unparsable body leaves the manifest null but is still posted, since
                // tookManifest must clear syncing_ or later calls to follow would all return
                // early.
                bool accepted = !error && response && response->status == 200 && KavroSHA256Hex(body) == sha;
                std::shared_ptr<JsonDocument> manifest;
                if (accepted && !body.empty()) {
                  if (auto parsed = JsonParse(body)) manifest = std::make_shared<JsonDocument>(std::move(*parsed));
                }
                platform::MainLoop::post([this, alive, manifest, body = std::move(body), sha] {
                  if (alive.lock()) tookManifest(manifest, body, sha);
                });
              });
}

void KavroWarden::tookManifest(const std::shared_ptr<JsonDocument>& manifest, const std::string& body,
                               const std::string& sha) {
  const JsonValue* files = manifest && manifest->IsObject() ? JsonObject(*manifest, "files") : nullptr;
  if (!files || JsonString(*manifest, "kind") != "kavro-data") {
    syncing_ = false;
    return;
  }
  platform::writeAtomically(platform::joinPath(dir_, "manifest.json"), body);
  auto codex = JsonString(*manifest, "codex");
  // A manifest without a codex clears the earlier fingerprint instead of keeping it.
  codexFingerprint_ = codex ? std::optional<std::string>(*codex) : std::nullopt;
  start(*files, sha);
}

std::optional<std::string> KavroWarden::fileFor(const std::string& requestPath) const {
  auto path = localDataPathFor(requestPath);
  if (!path || !have_.contains(*path)) return std::nullopt;
  std::string file = platform::joinPath(dir_, *path);
  // The file may have been removed since its record was loaded, so the disk is asked on each call.
  if (!platform::fileExists(file)) return std::nullopt;
  return file;
}

void KavroWarden::saveHave() {
  haveDirty_ = false;
  lastSave_ = platform::clockNow();
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  for (const auto& [path, digest] : have_) {
    writer.Key(path.data(), static_cast<rapidjson::SizeType>(path.size()));
    if (digest) {
      writer.String(digest->data(), static_cast<rapidjson::SizeType>(digest->size()));
    } else {
      // Null stands for a path without a digest and loads back as one in loadAtStart.
      writer.Null();
    }
  }
  writer.EndObject();
  platform::writeAtomically(platform::joinPath(dir_, ".have.json"), std::string_view(buffer.GetString(), buffer.GetSize()));
}
