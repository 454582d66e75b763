/*
 * Builds a complete world folder from a source folder and a configuration, then puts it in place
 * under the requested name. makeWorld checks the target, lets a Builder write into a uniquely
 * named folder beside it, and renames that folder once the build has succeeded. The build steps
 * share the parsed configuration and the output folder, and the first error text ends the run.
 * Files under data/ are hashed into a manifest, and the digest of that manifest goes into
 * release.json, so the order of the steps matters.
 */
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <map>
#include <random>

#include "assets.h"
#include "fileio.h"
#include "paths.h"
#include "release.h"
#include "site.h"
#include "terrain.h"
#include "util/seal.h"
#include "world.h"

namespace world {
namespace fs = std::filesystem;
using Error = std::optional<std::string>;

namespace {

// Upper size of one extra pack in bytes; writeExtraPacks splits larger requests into several
// files.
constexpr uint64_t kPackBytes = 10'000'000;
// Chunks along one side of a shard, so one shard file holds up to 32 * 32 = 1024 different
// positions.
constexpr int64_t kShardSide = 32;

// Rounds towards negative infinity, where plain division would round towards zero and put chunks
// -31 to 31 in one double-width shard 0. With by = 32, -1 gives -((1 + 31) / 32) = -1, -32 gives
// -1 and -33 gives -2. It needs a positive by.
int64_t FloorDiv(int64_t value, int64_t by) { return value >= 0 ? value / by : -((-value + by - 1) / by); }

// Splits at the first comma and parses both sides as whole numbers: "12,-3" gives {12, -3}.
// "1,2,3" fails because the second part "2,3" is not used up, and "1, 2" fails because from_chars
// does not skip spaces.
std::optional<std::pair<int64_t, int64_t>> ChunkCoordinates(std::string_view key) {
  size_t comma = key.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  int64_t x = 0, z = 0;
  auto parse = [](std::string_view text, int64_t& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The end check refuses trailing characters, and ec reports text without digits as well as
    // numbers that do not fit in int64_t.
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
  };
  if (!parse(key.substr(0, comma), x) || !parse(key.substr(comma + 1), z)) return std::nullopt;
  return std::make_pair(x, z);
}

// An unreadable file and malformed JSON both come back as nullopt, so callers that must tell a
// missing file apart check for it first.
std::optional<util::JsonDocument> ReadJsonFile(const fs::path& file) {
  auto text = ReadFile(file.string());
  return text ? util::JsonParse(*text) : std::nullopt;
}

bool WriteJson(const fs::path& file, const util::JsonValue& value) {
  return WriteFileAtomic(file.string(), util::JsonWrite(value));
}

// Builds a world in a fresh folder; on any error the caller removes the folder.
class Builder {
 public:
  Builder(fs::path source, fs::path out) : source_(std::move(source)), out_(std::move(out)) {}

  // Stops at the first step that returns an error. writeManifest has to follow every step that
  // writes under data/, since it hashes what it finds there, and writeRelease needs the digest
  // that writeManifest leaves in manifestDigest_.
  Error run(const MakeOptions& options) {
    if (auto e = readConfig()) return e;
    if (auto e = copyInputs()) return e;
    if (auto e = copyKey(options.keyPath.empty() ? devPrivateKeyPath() : options.keyPath)) return e;
    if (auto e = generateAssets()) return e;
    if (auto e = writeCodex()) return e;
    if (auto e = writeExtraPacks(options.extraPackMegabytes)) return e;
    if (auto e = writeManifest()) return e;
    return writeRelease();
  }

 private:
  fs::path data() const { return out_ / "data"; }

  Error readConfig() {
    auto config = ReadJsonFile(source_ / "world.json");
    if (!config || !config->IsObject()) return (source_ / "world.json").string() + " is missing or not a JSON object";
    config_ = std::move(*config);
    return std::nullopt;
  }

  // The three folders are created even when the source lacks them, because later steps look inside
  // them and the manifest step lists data/. The source trees themselves are optional.
  Error copyInputs() {
    std::error_code ec;
    fs::create_directories(out_ / "pages", ec);
    fs::create_directories(data(), ec);
    fs::create_directories(out_ / "download", ec);
    for (const char* tree : {"pages", "data", "download"}) {
      if (!fs::is_directory(source_ / tree)) continue;
      fs::copy(source_ / tree, out_ / tree, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
      if (ec) return "cannot copy " + (source_ / tree).string() + ": " + ec.message();
    }
    // These files are optional, but one that exists must parse as an object. They are written back
    // from the parsed form, so the layout of the source text is not kept.
    for (const char* json : {"news.json", "edits.json"}) {
      if (!fs::exists(source_ / json)) continue;
      auto doc = ReadJsonFile(source_ / json);
      if (!doc || !doc->IsObject()) return (source_ / json).string() + " is not a JSON object";
      if (!WriteJson(out_ / json, *doc)) return "cannot write " + (out_ / json).string();
    }
    if (!WriteJson(out_ / "world.json", config_)) return "cannot write world.json";
    return std::nullopt;
  }

  Error copyKey(const std::string& keyPath) {
    // Makes a trial signature and drops the result, so that a key which cannot sign ends the build
    // before anything is copied.
    if (!SignEd25519(keyPath, "kavro-world")) return keyPath + " is not an Ed25519 private key in PEM form";
    std::error_code ec;
    fs::copy_file(keyPath, out_ / "key.pem", fs::copy_options::overwrite_existing, ec);
    if (ec) return "cannot copy the key: " + ec.message();
    return std::nullopt;
  }

  // Writes the files described under "assets" into data/. It runs after copyInputs, so an asset
  // with the same path as a copied file takes its place. Without an "assets" array there is
  // nothing to do.
  Error generateAssets() {
    const util::JsonValue* assets = util::JsonArray(config_, "assets");
    if (!assets) return std::nullopt;
    for (const auto& asset : assets->GetArray()) {
      auto path = util::JsonString(asset, "path");
      // The path is joined to data/ below, so absolute paths and ".." parts are refused here to
      // keep the output inside that folder.
      if (!path || !SafeRelative(*path)) return "an asset has no safe \"path\"";
      std::string bytes;
      // An asset holding both "png" and "wav" objects is treated as a png, since that branch is
      // tried first.
      if (const util::JsonValue* png = util::JsonObject(asset, "png")) {
        auto color = ParseColor(std::string(util::JsonString(*png, "color").value_or("#808080")));
        if (!color) return "asset " + std::string(*path) + ": \"color\" must look like #5a8f3a";
        int size = static_cast<int>(util::JsonInt64(*png, "size").value_or(16));
        if (size < 1 || size > 1024) return "asset " + std::string(*path) + ": \"size\" must be 1 to 1024";
        bytes = MakePng(*color, size, static_cast<uint64_t>(util::JsonInt64(*png, "seed").value_or(1)));
      } else if (const util::JsonValue* wav = util::JsonObject(asset, "wav")) {
        std::vector<double> notes;
        if (const util::JsonValue* list = util::JsonArray(*wav, "notes")) {
          for (const auto& note : list->GetArray()) {
            // Entries that are not numbers are skipped without an error; if none remain, the empty
            // check below rejects the asset.
            if (note.IsNumber()) notes.push_back(note.GetDouble());
          }
        }
        int noteMs = static_cast<int>(util::JsonInt64(*wav, "ms").value_or(250));
        if (notes.empty() || noteMs < 1 || noteMs > 10000)
          return "asset " + std::string(*path) + ": needs notes and ms";
        bytes = MakeWav(notes, noteMs);
      } else {
        return "asset " + std::string(*path) + " is neither \"png\" nor \"wav\"";
      }
      fs::path file = data() / std::string(*path);
      std::error_code ec;
      fs::create_directories(file.parent_path(), ec);
      if (!WriteFileAtomic(file.string(), bytes)) return "cannot write " + file.string();
    }
    return std::nullopt;
  }

  // Fills chunks with the generated terrain, if configured, and then lays the chunks of codex.json
  // over it, so a handwritten chunk wins over a generated one with the same key. With neither
  // source, chunks stays an empty object, which writeCodex can still walk.
  Error codexChunks(util::JsonDocument& chunks) {
    chunks.SetObject();
    if (const util::JsonValue* generator = util::JsonObject(config_, "codex")) {
      TerrainOptions terrain;
      terrain.seed = static_cast<uint64_t>(util::JsonInt64(*generator, "seed").value_or(1));
      terrain.size = static_cast<int>(util::JsonInt64(*generator, "size").value_or(16));
      const util::JsonValue* from = util::JsonArray(*generator, "from");
      const util::JsonValue* to = util::JsonArray(*generator, "to");
      if (!from || !to || from->Size() != 2 || to->Size() != 2 || !(*from)[0].IsInt64() || !(*from)[1].IsInt64() ||
          !(*to)[0].IsInt64() || !(*to)[1].IsInt64()) {
        return std::string("world.json: \"codex\" needs \"from\" and \"to\" as [x, z] chunk coordinates");
      }
      terrain.fromX = (*from)[0].GetInt64();
      terrain.fromZ = (*from)[1].GetInt64();
      terrain.toX = (*to)[0].GetInt64();
      terrain.toZ = (*to)[1].GetInt64();
      if (terrain.size < 1 || terrain.size > 64) return std::string("world.json: codex \"size\" must be 1 to 64");
      // Both corners belong to the area, hence the + 1. From [0, 0] to [63, 63] is 64 * 64 = 4096
      // chunks and passes, while [64, 63] as the far corner gives 65 * 64 = 4160 and fails.
      if ((terrain.toX - terrain.fromX + 1) * (terrain.toZ - terrain.fromZ + 1) > 4096) {
        return std::string("world.json: the codex area is larger than 4096 chunks");
      }
      chunks = GenerateTerrain(terrain);
    }
    if (fs::exists(source_ / "codex.json")) {
      auto given = ReadJsonFile(source_ / "codex.json");
      if (!given || !given->IsObject()) return std::string("codex.json is not a JSON object");
      for (auto& chunk : given->GetObject()) {
        // AddMember does not look for an existing name, so the old chunk must go first or the key
        // would appear twice. Name and value are copied into the allocator of chunks because given
        // is destroyed at the end of this block.
        chunks.RemoveMember(chunk.name);
        chunks.AddMember(util::JsonValue(chunk.name, chunks.GetAllocator()),
                         util::JsonValue(chunk.value, chunks.GetAllocator()), chunks.GetAllocator());
      }
    }
    return std::nullopt;
  }

  // Groups the chunks by shard and writes one gzipped JSON file for each shard in use. Chunk
  // "33,-1" falls in shard (1, -1) and ends up in codex_1_-1.json.gz under its unchanged key.
  // Without chunks, neither a folder nor a file is made here.
  Error writeCodex() {
    util::JsonDocument chunks;
    if (auto e = codexChunks(chunks)) return e;
    std::map<std::pair<int64_t, int64_t>, util::JsonDocument> shards;
    for (auto& chunk : chunks.GetObject()) {
      std::string_view key(chunk.name.GetString(), chunk.name.GetStringLength());
      auto xz = ChunkCoordinates(key);
      if (!xz) return "codex chunk key \"" + std::string(key) + "\" is not x,z";
      util::JsonDocument& shard = shards[{FloorDiv(xz->first, kShardSide), FloorDiv(xz->second, kShardSide)}];
      // The map creates a missing shard as a null document, which must become an object before
      // members can be added.
      if (!shard.IsObject()) shard.SetObject();
      // Each shard document has its own allocator, so the chunk is deep-copied rather than moved
      // out of chunks.
      shard.AddMember(util::JsonValue(chunk.name, shard.GetAllocator()),
                      util::JsonValue(chunk.value, shard.GetAllocator()), shard.GetAllocator());
    }
    std::error_code ec;
    if (!shards.empty()) fs::create_directories(data() / "codex", ec);
    for (const auto& [xz, shard] : shards) {
      fs::path file =
          data() / "codex" / ("codex_" + std::to_string(xz.first) + "_" + std::to_string(xz.second) + ".json.gz");
      if (!WriteFileAtomic(file.string(), GzipCompress(util::JsonWrite(shard)))) return "cannot write " + file.string();
    }
    return std::nullopt;
  }

  // Writes the requested amount in decimal megabytes, split into packs of at most kPackBytes. For
  // 25 this gives pack-001.bin and pack-002.bin with 10,000,000 bytes each and pack-003.bin with
  // the remaining 5,000,000. Zero or a negative amount writes nothing.
  Error writeExtraPacks(int64_t megabytes) {
    if (megabytes <= 0) return std::nullopt;
    uint64_t left = static_cast<uint64_t>(megabytes) * 1'000'000;
    std::error_code ec;
    fs::create_directories(data() / "packs" / "extra", ec);
    for (int n = 1; left > 0; ++n) {
      uint64_t bytes = std::min(left, kPackBytes);
      char name[32];
      std::snprintf(name, sizeof name, "pack-%03d.bin", n);
      fs::path file = data() / "packs" / "extra" / name;
      if (!WriteNoiseFile(file.string(), bytes, static_cast<uint64_t>(n))) return "cannot write " + file.string();
      left -= bytes;
    }
    return std::nullopt;
  }

  // Lists each regular file under data/ with its SHA-256 digest and size. Anything added or
  // changed there afterwards would no longer match the manifest.
  Error writeManifest() {
    util::JsonDocument manifest(rapidjson::kObjectType);
    auto& a = manifest.GetAllocator();
    // Sorted by path, so the manifest text and the codex fingerprint do not depend on the order in
    // which the file system lists entries.
    std::map<std::string, std::pair<std::string, uintmax_t>> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(data(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      std::string path = fs::relative(it->path(), data()).generic_string();
      // The manifest cannot contain its own digest, so a file already at its path, such as one
      // copied from the source, is left out.
      if (path == kManifestName) continue;
      auto digest = util::KavroSHA256File(it->path().string());
      if (!digest) return "cannot read " + it->path().string();
      files[path] = {*digest, it->file_size()};
    }
    // A listing error also ends the loop, so it is checked here; otherwise a partial list would
    // pass as complete.
    if (ec) return "cannot list " + data().string() + ": " + ec.message();

    util::JsonValue list(rapidjson::kObjectType);
    std::string codexLines;
    for (const auto& [path, entry] : files) {
      util::JsonValue pair(rapidjson::kArrayType);
      pair.PushBack(util::JsonValue(entry.first.c_str(), a), a)
          .PushBack(util::JsonValue(static_cast<uint64_t>(entry.second)), a);
      list.AddMember(util::JsonValue(path.c_str(), a), pair, a);
      // Builds one "path digest" line per file under codex/, including files copied from the
      // source tree, so a changed, added or removed file alters the fingerprint.
      if (path.starts_with("codex/")) codexLines += path + " " + entry.first + "\n";
    }
    manifest.AddMember("kind", "kavro-data", a);
    manifest.AddMember("files", list, a);
    // The fingerprint names this exact set of shards.
    if (!codexLines.empty())
      manifest.AddMember("codex", util::JsonValue(util::KavroSHA256Hex(codexLines).c_str(), a), a);
    std::string text = util::JsonWrite(manifest);
    if (!WriteFileAtomic((data() / std::string(kManifestName)).string(), text))
      return std::string("cannot write the manifest");
    // Hashes the same string that was written, so the digest in release.json matches the bytes of
    // the manifest file.
    manifestDigest_ = util::KavroSHA256Hex(text);
    return std::nullopt;
  }

  // Copies the "shell" object from the configuration. If it names a "file", that name is replaced
  // by a download URL and the digest of the archive; otherwise the object is passed on as given.
  // The archive is looked up in the output's download/, so copyInputs must have run.
  Error shellSection(util::JsonValue& shell, util::JsonDocument::AllocatorType& a) {
    const util::JsonValue* given = util::JsonObject(config_, "shell");
    if (!given) return std::nullopt;
    shell.CopyFrom(*given, a);
    if (auto file = util::JsonString(*given, "file")) {
      auto archive = FileUnder((out_ / "download").string(), *file);
      if (!archive) return "world.json: shell \"file\" " + std::string(*file) + " is not in download/";
      auto digest = util::KavroSHA256File(*archive);
      if (!digest) return "cannot read " + *archive;
      // Values given by hand for "url" and "sha256" are removed first, so the computed ones do not
      // end up beside them as duplicate names.
      shell.RemoveMember("file");
      shell.RemoveMember("url");
      shell.RemoveMember("sha256");
      shell.AddMember("url", util::JsonValue(("/download/" + std::string(*file)).c_str(), a), a);
      shell.AddMember("sha256", util::JsonValue(digest->c_str(), a), a);
    }
    return std::nullopt;
  }

  // Runs last. release.json is also what CheckReplaceable takes as the sign of an earlier world.
  Error writeRelease() {
    util::JsonDocument release(rapidjson::kObjectType);
    auto& a = release.GetAllocator();
    release.AddMember("kind", "kavro-release", a);
    release.AddMember("v", util::JsonValue(util::JsonInt64(config_, "v").value_or(1)), a);
    util::JsonValue shell(rapidjson::kObjectType);
    if (auto e = shellSection(shell, a)) return e;
    // The section is left out when the configuration has no "shell" object or an empty one.
    if (shell.MemberCount() > 0) release.AddMember("shell", shell, a);

    util::JsonValue dataSection(rapidjson::kObjectType);
    dataSection.AddMember("sha256", util::JsonValue(manifestDigest_.c_str(), a), a);
    dataSection.AddMember("url", util::JsonValue((std::string(kDataPrefix) + std::string(kManifestName)).c_str(), a),
                          a);
    release.AddMember("data", dataSection, a);

    util::JsonValue pages(rapidjson::kObjectType);
    if (const util::JsonValue* sealed = util::JsonArray(config_, "sealed")) {
      for (const auto& page : sealed->GetArray()) {
        auto path = util::JsonStringOf(page);
        if (!path) return std::string("world.json: \"sealed\" holds a value that is not a page path");
        // Resolves the page path to a file as PageFile does, so "/" takes the digest of
        // pages/index.html. The key in the release stays the page path, not the file name.
        auto file = PageFile((out_ / "pages").string(), *path);
        auto digest = file ? util::KavroSHA256File(*file) : std::nullopt;
        if (!digest) return "sealed page " + std::string(*path) + " has no file under pages/";
        pages.AddMember(util::JsonValue(std::string(*path).c_str(), a), util::JsonValue(digest->c_str(), a), a);
      }
    }
    release.AddMember("pages", pages, a);
    if (!WriteJson(out_ / "release.json", release)) return std::string("cannot write release.json");
    return std::nullopt;
  }

  fs::path source_;
  // The temporary build folder chosen by makeWorld, not the final location.
  fs::path out_;
  // Filled by readConfig and read by the later steps.
  util::JsonDocument config_;
  // Hex SHA-256 of the manifest text, empty until writeManifest has succeeded.
  std::string manifestDigest_;
};

// A folder that is safe to replace: missing, empty, or an earlier world.
Error CheckReplaceable(const fs::path& out) {
  std::error_code ec;
  if (!fs::exists(out, ec)) return std::nullopt;
  if (!fs::is_directory(out, ec)) return out.string() + " exists and is not a folder";
  // Only the presence of release.json is tested, not its content.
  if (fs::is_empty(out, ec) || fs::exists(out / "release.json", ec)) return std::nullopt;
  return out.string() + " exists and is not a world; not replacing it";
}

// Appends to the full path, so the result lies in the same parent folder as out and can be renamed
// to it without crossing file systems. The process id and a random number keep parallel runs
// apart.
std::string UniqueSibling(const fs::path& out, const char* tag) {
  std::random_device random;
  return out.string() + tag + std::to_string(getpid()) + "-" + std::to_string(random());
}

}  // namespace

std::optional<std::string> makeWorld(const MakeOptions& options) {
  if (options.source.empty() || options.out.empty()) return std::string("make needs a source folder and an out folder");
  fs::path source = fs::absolute(options.source);
  fs::path out = fs::absolute(options.out).lexically_normal();
  // A path such as "/tmp/w/" has an empty file name after normalising. Dropping the trailing slash
  // matters because UniqueSibling would otherwise append its tag inside the folder instead of
  // beside it.
  if (out.filename().empty()) out = out.parent_path();
  if (!fs::is_directory(source)) return source.string() + " is not a folder";
  if (auto e = CheckReplaceable(out)) return e;

  fs::path building = UniqueSibling(out, ".making-");
  std::error_code ec;
  fs::create_directories(building, ec);
  if (ec) return "cannot create " + building.string() + ": " + ec.message();
  if (auto e = Builder(source, building).run(options)) {
    fs::remove_all(building, ec);
    return e;
  }
  // The finished world takes the name in one rename; an earlier one is moved aside first.
  fs::path old = UniqueSibling(out, ".old-");
  bool hadOld = fs::exists(out, ec);
  if (hadOld) fs::rename(out, old, ec);
  if (!ec) fs::rename(building, out, ec);
  if (ec) {
    // The message is saved first because the cleanup calls below overwrite ec.
    std::string why = ec.message();
    fs::remove_all(building, ec);
    // Brings the earlier world back under its name. If moving it aside was the step that failed,
    // it never left and this rename has nothing to move.
    if (hadOld) fs::rename(old, out, ec);
    return "cannot put the world at " + out.string() + ": " + why;
  }
  // The new world is already in place, so a failure to delete the old one is not reported.
  if (hadOld) fs::remove_all(old, ec);
  return std::nullopt;
}

}  // namespace world
