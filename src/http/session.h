#pragma once
// HTTP sessions on libcurl: one network thread per session (curl multi), content codings
// decoded, redirects followed, no cookies sent or stored, at most 6 connections per host,
// "reload, ignore local cache", time-outs meaning "no data for N seconds".
// Every fetch has an identifier unique across all sessions; after cancel() no callback of that
// fetch runs (a completion already running on the worker when cancel() is called finishes).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/headers.h"

namespace http {

using FetchId = uint64_t;

struct HttpRequest {
  std::string url;
  std::string method = "GET";
  util::Headers headers;
  std::optional<std::string> body;
  double timeout = 60;  // seconds without any data arriving
  // Whole-body fetch and download: a body announced or grown past this many bytes (decoded)
  // fails with TooLarge, so memory and disk stay bounded whatever the server sends. 0: no cap.
  int64_t maxBodyBytes = 0;
  // A cap on body bytes a second: every fetch of the process that carries one draws on one shared
  // budget of the latest cap given (all of Kavro's downloads together stay under it); 0: no cap.
  int64_t maxBytesPerSecond = 0;
};

struct HttpResponse {
  long status = 0;
  util::Headers headers;  // of the final response after redirects, names as the server wrote them
  std::string url;        // the final URL
};

// Why a fetch failed, in the terms of HTTP rather than of the library underneath.
enum class HttpFailure {
  TimedOut,        // no data arrived for the request's time-out
  BadURL,          // a URL that cannot be fetched: malformed, or not http or https
  HostNotFound,    // the server's name did not resolve
  CannotConnect,   // no connection could be made
  ConnectionLost,  // the connection broke before the whole answer arrived
  TooManyRedirects,
  TLS,          // the secure connection could not be set up or the peer was not trusted
  BadResponse,  // the answer could not be read: not HTTP, or a body whose coding does not decode
  TooLarge,     // the head, or a whole body, is larger than the shell will hold
  NoSpace,      // a download's disk has no room for its body
  Proxy,        // the proxy could not be reached, refused the request or asked for credentials
  Cancelled,
  Other,  // anything else, such as a request refused before sending or a local write error
};

struct HttpError {
  HttpFailure failure = HttpFailure::Other;
  std::string message;
  std::string proxy = {};  // the proxy the fetch went through ("host:port", no credentials); empty when none
};

// What a download left on disk. A short write or a write error fails the download, so a file
// handed over holds exactly the bytes its digest was made of.
struct DownloadedFile {
  std::string path;    // empty when the download failed
  std::string sha256;  // 64 lower-case hex characters; empty with no path
  int64_t bytes = 0;   // the body's bytes, as written to the file
  // The file is a kept file made whole (resumePath): the rest of it arrived in a 206, or a 416 said
  // it was complete already. Like a 200's body, it is the whole file.
  bool continued = false;
};

class HttpSession {
 public:
  // A session with its network thread running; none, with the reason in *error, when the
  // network layer cannot start (libcurl does not initialise, no thread can be made). Never throws.
  static std::unique_ptr<HttpSession> create(std::string* error = nullptr);
  // Cancels every fetch; no callback runs afterwards. Returns without waiting for any server,
  // but waits for a completion already running on the worker (so a completion must not wait
  // for the main loop while the session may be destroyed there).
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Streaming: every callback runs on the main loop, in order. onHead answers whether to go on
  // (false cancels the fetch: nothing more is called). onDone runs once, last.
  struct StreamHandlers {
    std::function<bool(const HttpResponse&)> onHead;
    std::function<void(std::string_view)> onBody;
    std::function<void(std::optional<HttpError>)> onDone;
    // Set: a piece's bytes stay in the fetch's window after onBody until given back with
    // release(), so the server is read only as fast as the caller passes the body on.
    bool holdsBody = false;
  };
  FetchId stream(HttpRequest request, StreamHandlers handlers);
  // Main thread: `count` bytes of a holdsBody stream were passed on. Nothing once it has ended.
  void release(FetchId id, int64_t count);

  // Whole response: the completion runs on this session's serial worker, one at a time.
  // response is none when no HTTP answer arrived; error is none on success.
  using Completion =
      std::function<void(std::string body, std::optional<HttpResponse> response, std::optional<HttpError> error)>;
  FetchId fetch(HttpRequest request, Completion completion);

  // Download to a new file in folder (the caller's staging folder: on the file system the file
  // is kept on, it is moved into place by a rename), hashed as it is written; the completion runs
  // on the serial worker with the file and the file is removed once the completion returns (move
  // it away to keep it). On error the file is empty: a partial file is never handed over.
  using DownloadCompletion = std::function<void(const DownloadedFile& file, std::optional<HttpResponse> response,
                                                std::optional<HttpError> error)>;
  //
  // With resumePath the body goes to that file instead, which outlives a cut download: the next
  // download to the same path asks only for the rest ("Range" from the file's end, "If-Range" with
  // the ETag or Last-Modified of the answer that began it, kept beside it (kept_download.h), and
  // no content coding) and hashes the kept bytes first, so the digest handed over is of the whole
  // file. A server that ignores the range or has a changed file answers 200 and the file starts
  // over; a 416 whose file is as long as the kept one hands the kept file over as it is. A part
  // that cannot go on from the kept bytes (coded, of another version, from another byte) or a 416
  // for another length drops them and asks again for the whole file, in the same download. Kept
  // bytes stay only when the connection was cut or never made (or the download was cancelled);
  // any other failure drops them with their validator, and an error answer's body goes to a new
  // file in folder. A whole download is handed over and removed after the completion like any other.
  // Free space is looked at on the file system the body is written to: before the first byte, and
  // while a body of unknown length is written, which stops before the disk is full (NoSpace).
  FetchId download(HttpRequest request, std::string folder, DownloadCompletion completion, std::string resumePath = {});

  // Bytes received so far (decoded) and expected (Content-Length; -1 when unknown or when a
  // content coding hides the decoded size); readable from any thread while the fetch runs,
  // none once its last callback has run or it was cancelled.
  struct Progress {
    int64_t received = 0;
    int64_t expected = -1;
  };
  std::optional<Progress> progressOf(FetchId id) const;

  // Main thread. The connection of an unfinished fetch is closed.
  void cancel(FetchId id);

 private:
  struct Impl;
  explicit HttpSession(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
