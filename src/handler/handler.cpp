#include "handler/handler.h"

#include <exception>
#include <utility>

#include "handler/origin.h"
#include "handler/upstream.h"
#include "platform/files.h"

namespace {

constexpr size_t kDiskThreads = 4;
constexpr size_t kBodyPiece = 65536;
constexpr size_t kBodyCap = 8 * 1024 * 1024;

bool anyRequest(std::string_view, std::string_view) { return true; }

}  // namespace

// Tried in this order; the first route that takes the request answers it.
const KavroHandler::Route KavroHandler::kRoutes[] = {
    {[](std::string_view method, std::string_view) { return mayBeLocalFile(method); }, &KavroHandler::startFile},
    {[](std::string_view method, std::string_view) { return mayBeSealedPage(method); }, &KavroHandler::startSealed},
    {mayBeChunkService, &KavroHandler::startChunks},
    {anyRequest, &KavroHandler::startPass},
};

std::unique_ptr<KavroHandler> KavroHandler::create(std::string server, KavroWarden& warden, KavroUI& ui,
                                                   std::string resourceDir, std::string* error) {
  auto plain = platform::HttpSession::create(error);
  auto stream = plain ? platform::HttpSession::create(error) : nullptr;
  if (!stream) return nullptr;
  try {
    return std::unique_ptr<KavroHandler>(
        new KavroHandler(std::move(server), warden, ui, std::move(resourceDir), std::move(plain), std::move(stream)));
  } catch (const std::exception& e) {  // the disk pool's threads could not start
    if (error) *error = std::string("cannot start the file readers: ") + e.what();
    return nullptr;
  }
}

KavroHandler::KavroHandler(std::string server, KavroWarden& warden, KavroUI& ui, std::string resourceDir,
                           std::unique_ptr<platform::HttpSession> plain, std::unique_ptr<platform::HttpSession> stream)
    : server_(std::move(server)),
      warden_(warden),
      ui_(ui),
      resourceDir_(std::move(resourceDir)),
      disk_(std::make_unique<platform::WorkQueue>(kDiskThreads)),
      plain_(std::move(plain)),
      stream_(std::move(stream)) {}

KavroHandler::~KavroHandler() {
  stream_.reset();
  plain_.reset();  // waits for a completion already running on its worker
  disk_.reset();   // file reads under way finish; what they post is dropped with the lifetime
}

void KavroHandler::startURLSchemeTask(Task task) {
  book_.start(task);
  const platform::SchemeRequest& request = task->request();
  // Another origin's document gets nothing it could use, and nothing is read or sent for it.
  if (fromAnotherOrigin(request)) {
    answer(task, 403, Headers{{"Cache-Control", "no-store"}}, std::nullopt);
    return;
  }
  Routed routed{task, targetOf(request.url), methodOf(request.method), std::nullopt};
  // A URL with no authority ("kavro-app:x") has no path of its own to ask the server for.
  if (!routed.target.path.starts_with('/')) {
    failed(task, platform::SchemeError{schemeErrorCodeFor(platform::HttpFailure::BadURL),
                                       "The address names no page of the game."});
    return;
  }
  for (const Route& route : kRoutes) {
    if (route.accepts(routed.method, routed.target.path) && (this->*route.start)(routed)) return;
  }
}

bool KavroHandler::startFile(Routed& request) {
  auto local = warden_.fileFor(request.target.path);
  if (!local) return false;
  file(*local, request.task, request.method == "HEAD");
  return true;
}

// Only the presence of a digest decides here; the page is judged against the digest of its
// arrival time.
bool KavroHandler::startSealed(Routed& request) {
  if (!warden_.sealedHashFor(request.target.path)) return false;
  sealed(request.target.path, request.target.query, request.task, false);
  return true;
}

bool KavroHandler::startChunks(Routed& request) {
  return chunks(request.task, request.target.path, request.target.query, bodyOf(request));
}

bool KavroHandler::startPass(Routed& request) {
  pass(request.task, request.target.path, request.target.query, request.method, bodyOf(request));
  return true;
}

const std::optional<std::string>& KavroHandler::bodyOf(Routed& request) {
  if (!request.body) request.body = bodyOf(request.task->request());
  return *request.body;
}

void KavroHandler::stopURLSchemeTask(const Task& task) {
  std::optional<TaskBook::Fetch> fetch = book_.fetchOf(task);
  over(task);
  if (!fetch) return;
  streams_.erase(fetch->id);
  fetch->session->cancel(fetch->id);
}

void KavroHandler::answer(const Task& task, int code, std::optional<Headers> headers, std::optional<std::string> body) {
  book_.answer(task, code, headers ? std::move(*headers) : Headers{}, std::move(body));
}

void KavroHandler::failed(const Task& task, std::optional<platform::SchemeError> error) {
  book_.fail(task, error ? *error
                         : platform::SchemeError{platform::kSchemeErrorCannotConnectToHost,
                                                 "Could not connect to the server."});
}

// A top-level document load: a fetch of the page's own address from inside it is none.
bool KavroHandler::isPage(const Task& task) {
  const platform::SchemeRequest& request = task->request();
  return isPageLoad(request.method, request.url, request.mainDocumentURL) && isDocumentLoad(request.headers);
}

std::optional<std::string> KavroHandler::sleepData() const {
  return platform::readFile(platform::joinPath(resourceDir_, "sleep.html"));
}

bool KavroHandler::sleepPage(const Task& task) {
  auto page = sleepData();
  if (!page || !alive(task)) return false;
  answerSleep(task, std::move(*page));
  return true;
}

void KavroHandler::answerSleep(const Task& task, std::string page) {
  answer(task, 200, Headers{{"Cache-Control", "no-store"}, {"Content-Type", "text/html; charset=utf-8"}},
         std::move(page));
}

std::optional<std::string> KavroHandler::bodyOf(const platform::SchemeRequest& request) {
  if (request.body) return request.body;
  if (!request.bodyStream) return std::nullopt;
  platform::SchemeBodyStream& stream = *request.bodyStream;
  std::string collected;
  if (stream.open()) {
    while (collected.size() < kBodyCap) {
      auto piece = stream.read(kBodyPiece);
      if (!piece || piece->empty()) break;
      collected.append(*piece);
    }
  }
  stream.close();
  return collected;
}

void KavroHandler::updateNeeded() {
  if (auto shell = warden_.shell()) {
    ui_.wardenUpdateNeeded(*shell);
  } else {
    ui_.wardenUpdateNeeded(JsonValue(rapidjson::kObjectType));
  }
}
