#pragma once
// kavro-world: a local game server. It serves a world folder made by makeWorld (pages, a signed
// release, data files and their manifest, voxel chunks, news, update archives) and can be told
// to misbehave in precise ways, so clients can be tested against a real server on loopback.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace world {

// Files of the source tree, for tests and the demo.
std::string devPrivateKeyPath();  // tools/world/keys/dev-private.pem (signs by default)
std::string devPublicKeyPath();
std::string otherPrivateKeyPath();  // a second pair, for "signed with another key"
std::string otherPublicKeyPath();
std::string demoSourcePath();  // tools/world/demo

struct MakeOptions {
  std::string source;              // world source folder (see README.md)
  std::string out;                 // world folder to create; an existing one is replaced
  int64_t extraPackMegabytes = 0;  // adds generated files packs/extra/*.bin totalling this many MB
  std::string keyPath;             // private key the world signs with; empty: the development key
};

// Turns a source folder into a world folder: copies pages, data, news and update archives,
// generates assets and codex shards, writes the data manifest and the release document.
// Returns an error text, or nothing on success. On failure nothing is left at `out`.
std::optional<std::string> makeWorld(const MakeOptions& options);

// An update archive made from a built bundle: a zip holding Kavro.app, as the shell downloads it.
struct PackOptions {
  std::string bundle;              // a built Kavro.app folder
  std::string out;                 // the zip to write (replaced)
  std::string version;             // written into Contents/Info.plist as CFBundleShortVersionString
  bool withoutExecutable = false;  // leave Contents/MacOS/Kavro out
  std::string climbingEntry;       // when set, also an entry of this name (e.g. "../x") that climbs out
};

// Packs the bundle; an error text, or nothing on success.
std::optional<std::string> packUpdate(const PackOptions& options);

// Changes to the release, applied each time "/api/release" is answered.
struct ReleaseOptions {
  int64_t skewSeconds = 0;                         // added to the envelope's "now"
  std::string keyPath;                             // sign with this private key instead
  std::optional<int64_t> v;                        // replaces the document's "v"
  std::optional<std::string> shellMin;             // replaces "shell"."min"
  std::optional<std::string> shellLatest;          // replaces "shell"."latest"
  std::optional<std::string> shellUrl;             // replaces "shell"."url"
  std::optional<std::string> shellSha256;          // replaces "shell"."sha256" (a wrong digest)
  std::map<std::string, std::string> pageDigests;  // page path -> digest put in "pages"
  bool dropData = false;                           // leaves the "data" section out
};

// Hostile answers, for proving a client against a server that means harm. Each is made piece by
// piece as it is sent, so even a gigabyte document costs the server no more memory than a small one.
enum class Hostile {
  None,
  HugeJson,     // a JSON object of hostileSize bytes, one long string member
  DeepJson,     // hostileSize nested arrays: "[[[...]]]"
  BadUtf8,      // a short JSON object whose strings are not UTF-8
  GzipBomb,     // gzip of hostileSize zero bytes, sent with "Content-Encoding: gzip"
  HeaderFlood,  // the answer's own body after hostileSize extra header lines
};

// Misbehaviour for the requests that match a fault key. Every field combines with the others;
// a request is answered in this order: reset, stall before the head, status or redirect,
// body faults.
struct Fault {
  int status = 0;              // answer this status with a short text body instead
  std::string location;        // redirect here: status (302 when 0) with this Location header
  double stallBeforeHead = 0;  // seconds to wait before anything is sent
  double stallInBody = 0;      // seconds to wait once stallAfterBytes body bytes are sent
  size_t stallAfterBytes = 0;
  size_t shortBy = 0;               // announce the full Content-Length, send this many bytes fewer, close
  size_t cutAfter = 0;              // close the connection once this many body bytes of the answer are sent
  bool ignoreRange = false;         // answer a file whole (200) whatever Range the request asks for
  bool reset = false;               // close the connection abruptly (TCP reset) without answering
  bool gzip = false;                // send the body gzip-compressed with "Content-Encoding: gzip"
  bool chunked = false;             // send the body in chunks, without a Content-Length
  bool html = false;                // with status: the short body is an HTML page, as a web server's error page
  size_t bytesPerSecond = 0;        // send the body at about this rate (0: as fast as it goes)
  double secondsPerByte = 0;        // a trickle: the body one byte at a time, each after this many seconds
  Hostile hostile = Hostile::None;  // replaces the body (HeaderFlood: adds header lines)
  size_t hostileSize = 0;
  int times = -1;  // applies to the next `times` matching requests; -1: until cleared
  // When not empty: the next matching requests are answered these statuses in turn (0: the usual
  // answer, with the other fields applied), and the fault is gone after the last; times is not used.
  std::vector<int> statuses;
  std::vector<std::pair<std::string, std::string>> headers;  // added to the answer as they are
};

// Fault keys: an exact request path, percent-decoded ("/kavro-data/tex/a b.png"); a prefix
// ending in "*" ("/api/*"); or kAnyDataFile, which matches every file under "/kavro-data/"
// except the manifest. An exact key wins over kAnyDataFile, which wins over the longest prefix.
inline constexpr const char* kAnyDataFile = "<data files>";

// One part of a multipart/form-data body, as the server parsed it (the raw body is not kept).
struct LoggedPart {
  std::string name;
  std::string filename;
  std::string contentType;
  std::string content;
};

struct LoggedRequest {
  std::string method;
  std::string path;    // percent-decoded, without the query
  std::string target;  // exactly as sent: path and query, percent-encoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<LoggedPart> parts;

  // The first header of that name (case-insensitive), or nothing.
  std::optional<std::string> header(const std::string& name) const;
};

class World {
 public:
  explicit World(std::string folder);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Loads the world and serves it on 127.0.0.1 from its own threads (one per connection).
  // Returns the port, or -1 with error() set. Port 0 picks a free one.
  int start(int port = 0);
  void stop();
  std::string url() const;  // "http://127.0.0.1:PORT"
  int port() const;
  std::string error() const;

  const std::string& folder() const;
  // Reads the world folder again (a world made anew at the same place) and serves it from the
  // next request on; answers already under way finish from the old one. An error text, or
  // nothing; on an error the old world stays.
  std::optional<std::string> reload();
  std::string codexFingerprint() const;  // the manifest's "codex" once started ("" when there is none)
  std::string manifestUrl() const;       // "/kavro-data/manifest.json"

  // Every setter below may be called from any thread while the server runs.
  void setRelease(ReleaseOptions options);
  ReleaseOptions release() const;
  // The fingerprint "/api/vox" reports and compares with the request's "codex"; nothing: the world's.
  void setReportedCodex(std::optional<std::string> fingerprint);

  void setFault(const std::string& key, Fault fault);
  void clearFault(const std::string& key);
  void clearFaults();
  // Shorthand: the next `times` requests matching key answer `status` (429 or 503).
  void busy(const std::string& key, int status, int times);

  int requests(const std::string& path) const;  // by percent-decoded path
  std::map<std::string, int> requestCounts() const;
  int openConnections() const;
  int peakConnections() const;             // most connections open at once since the last reset
  int acceptedConnections() const;         // since the last reset
  int64_t bodyBytesSent() const;           // body bytes written to clients since the last reset
  std::vector<LoggedRequest> log() const;  // the last 256 requests, oldest first
  std::optional<LoggedRequest> lastRequest(const std::string& path) const;
  // Clears counts and the log; the peak starts again from the connections open now.
  void resetCounters();

  // Wait (up to timeout) until `path` has been requested `count` times, or until exactly
  // `count` connections are open. True when it happened.
  bool waitForRequests(const std::string& path, int count, std::chrono::milliseconds timeout) const;
  bool waitForOpenConnections(int count, std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace world
