#include "handler/handler.h"

#include <exception>
#include <utility>

#include "handler/origin.h"
#include "handler/routing.h"
#include "handler/upstream.h"
#include "platform/files.h"

namespace {

constexpr size_t kDiskThreads = 4;
constexpr size_t kBodyPiece = 65536;
constexpr size_t kBodyCap = 8 * 1024 * 1024;

}  // namespace

std::unique_ptr<KavroHandler> KavroHandler::create(std::string server, KavroWarden& warden, std::weak_ptr<KavroUI> ui,
                                                   std::string resourceDir, std::string* error) {
  auto plain = platform::HttpSession::create(error);
  auto stream = plain ? platform::HttpSession::create(error) : nullptr;
  if (!stream) return nullptr;
  try {
    return std::unique_ptr<KavroHandler>(new KavroHandler(std::move(server), warden, std::move(ui),
                                                          std::move(resourceDir), std::move(plain), std::move(stream)));
  } catch (const std::exception& e) {  // the disk pool's threads could not start
    if (error) *error = std::string("cannot start the file readers: ") + e.what();
    return nullptr;
  }
}

KavroHandler::KavroHandler(std::string server, KavroWarden& warden, std::weak_ptr<KavroUI> ui, std::string resourceDir,
                           std::unique_ptr<platform::HttpSession> plain, std::unique_ptr<platform::HttpSession> stream)
    : server_(std::move(server)),
      warden_(warden),
      ui_(std::move(ui)),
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
  live_.insert(k(task));
  const platform::SchemeRequest& request = task->request();
  // Another origin's document gets nothing it could use, and nothing is read or sent for it.
  if (fromAnotherOrigin(request)) {
    this->task(task, 403, platform::Headers{{"Cache-Control", "no-store"}}, std::nullopt);
    return;
  }
  RequestTarget target = targetOf(request.url);
  std::string method = methodOf(request.method);
  if (mayBeLocalFile(method)) {
    if (auto local = warden_.fileFor(target.path)) {
      file(*local, task, method == "HEAD");
      return;
    }
  }
  // Only the presence of a digest decides here; the page is judged against the digest of its
  // arrival time.
  if (mayBeSealedPage(method) && warden_.sealedHashFor(target.path)) {
    sealed(target.path, target.query, task, false);
    return;
  }
  auto body = bodyOf(request);
  if (mayBeChunkService(method, target.path) && chunks(task, target.path, target.query, body)) return;
  pass(task, target.path, target.query, method, std::move(body));
}

void KavroHandler::stopURLSchemeTask(const Task& task) {
  std::optional<Fetch> fetch;
  if (auto found = upstream_.find(k(task)); found != upstream_.end()) fetch = found->second;
  over(task);
  if (!fetch) return;
  streams_.erase(fetch->id);
  fetch->session->cancel(fetch->id);
}

void KavroHandler::over(const Task& task) {
  live_.erase(k(task));
  answered_.erase(k(task));
  upstream_.erase(k(task));
}

void KavroHandler::task(const Task& task, int code, std::optional<platform::Headers> headers,
                        std::optional<std::string> body) {
  if (!alive(task)) return;
  platform::Headers fields = headers ? std::move(*headers) : platform::Headers{};
  setHeader(fields, "Content-Length", std::to_string(body ? body->size() : 0));
  // Each write is checked anew: the web view may stop the task from inside one.
  task->didReceiveResponse({task->request().url, code, "HTTP/1.1", std::move(fields)});
  if (body && !body->empty() && alive(task)) task->didReceiveData(*body);
  if (!alive(task)) return;
  task->didFinish();
  over(task);
}

void KavroHandler::task(const Task& task, std::optional<platform::SchemeError> failed) {
  if (!alive(task)) return;
  task->didFailWithError(
      failed ? *failed
             : platform::SchemeError{platform::kSchemeErrorCannotConnectToHost, "Could not connect to the server."});
  over(task);
}

bool KavroHandler::isPage(const Task& task) {
  const platform::SchemeRequest& request = task->request();
  return isPageLoad(request.method, request.url, request.mainDocumentURL);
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
  this->task(task, 200, platform::Headers{{"Cache-Control", "no-store"}, {"Content-Type", "text/html; charset=utf-8"}},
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
  auto ui = ui_.lock();
  if (!ui) return;
  if (auto shell = warden_.shell()) {
    ui->wardenUpdateNeeded(*shell);
  } else {
    ui->wardenUpdateNeeded(JsonValue(rapidjson::kObjectType));
  }
}
