/*
 * Fetches the server's release, has it classified, and acts on the verdict. check() gathers
 * callers into one request; its completion classifies the answer and posts to took(), which stores
 * an accepted release, raises the rollback floor, runs the version and clock checks, and passes
 * the data section to follow(). Waiting callers are told last, so they see the new state.
 * sealedHashFor() answers from the stored release.
 */
#include "platform/clock.h"
#include "platform/files.h"
#include "config/settings.h"
#include "warden/release_verdict.h"
#include "util/seal.h"
#include "util/version.h"
#include "warden/warden.h"

KavroWarden::KavroWarden(std::string server, std::string dataDir, std::optional<std::string> publicKey,
                         std::weak_ptr<KavroUI> ui, std::unique_ptr<platform::HttpSession> net,
                         platform::Defaults& defaults)
    : server_(std::move(server)),
      dir_(std::move(dataDir)),
      key_(publicKey.value_or(std::string())),
      defaults_(defaults),
      ui_(std::move(ui)),
      vKey_("KavroReleaseV." + KavroSHA256Hex(key_).substr(0, 8)),
      net_(std::move(net)) {
  platform::createDirectories(dir_);
  loadAtStart();
}

KavroWarden::~KavroWarden() {
  *alive_ = false;
  // From here on, lock() on the weak copies held by posted tasks fails, so they return without
  // touching the warden. The timer's callback holds a bare this and has to be cancelled instead.
  alive_.reset();
  if (timer_) platform::MainLoop::cancel(*timer_);
  net_.reset();  // cancels every fetch before the fields its completions read go away
}

std::string KavroWarden::at(const std::string& path) const { return serverBase(server_) + path; }

platform::HttpRequest KavroWarden::get(const std::string& path, double timeout) const {
  platform::HttpRequest request;
  request.url = at(path);
  request.timeout = timeout;
  request.headers = {{"User-Agent", KavroUserAgent()}};
  return request;
}

void KavroWarden::check(Completion completion) {
  // Queued before the checking_ test, so a caller arriving during a check shares its result.
  if (completion) waiters_.push_back(std::move(completion));
  if (checking_) return;
  checking_ = true;
  double t0 = platform::clockNow();
  std::weak_ptr<bool> alive = alive_;
  // The key and the defaults key are copied into the completion, so classifying reads no warden
  // field before the post.
  net_->fetch(get("/api/release", 8),
              [this, alive, t0, key = key_, vKey = vKey_, &defaults = defaults_](
                  std::string body, std::optional<platform::HttpResponse> response,
                  std::optional<platform::HttpError> error) {
                double t1 = platform::clockNow();
                bool answered = response && !error && response->status == 200;
                auto result = classifyRelease(answered, body, key, defaults.integer(vKey));
                platform::MainLoop::post([this, alive, result = std::move(result), t0, t1] {
                  if (alive.lock()) took(result, t0, t1);
                });
              });
}

// Ok replaces the release, Bad drops it and stops the UI, and Unreachable leaves the stored state
// as it was. After each of them the waiting callers are answered.
void KavroWarden::took(const ReleaseVerdict& result, double t0, double t1) {
  checking_ = false;
  if (result.status == ReleaseStatus::Ok) {
    note_ = result.document;
    shell_ = nullptr;
    if (const JsonValue* shell = JsonObject(*note_, "shell")) {
      // A deep copy with its own allocator, so shell_ stays valid when a later bad check drops
      // note_.
      auto copy = std::make_shared<JsonDocument>();
      copy->CopyFrom(*shell, copy->GetAllocator());
      shell_ = std::move(copy);
    }
    int64_t v = JsonInt64(*note_, "v").value_or(0);
    // The floor only rises here: after release 42 is accepted, 41 is refused as a rollback, while
    // 42 is accepted again.
    if (defaults_.integer(vKey_) < v) defaults_.setInteger(vKey_, v);
    applyVersionGates();
    applyClock(result.serverTime, t0, t1);
    follow(JsonMember(*note_, "data"));
  } else if (result.status == ReleaseStatus::Bad) {
    note_ = nullptr;
    if (auto ui = this->ui()) ui->wardenStop(result.reason.value_or("seal"));
  }
  if (!timer_) timer_ = platform::MainLoop::every(600, [this] { check(); });  // cancelled at destruction
  // Moved out before the calls, because a completion may call check() and add to waiters_ while
  // this loop runs.
  auto waiting = std::move(waiters_);
  waiters_.clear();
  for (auto& completion : waiting) completion(result.status);
}

// The minimum is tested first and ends the method, so a version below both numbers is reported as
// needing the update, not merely as having one available.
void KavroWarden::applyVersionGates() {
  if (!shell_) return;
  auto ui = this->ui();
  auto min = JsonString(*shell_, "min");
  if (min && KavroVersionCompare(KavroAppVersion, *min) < 0) {
    if (ui) ui->wardenUpdateNeeded(*shell_);
    return;
  }
  auto latest = JsonString(*shell_, "latest");
  if (latest && KavroVersionCompare(KavroAppVersion, *latest) < 0) {
    if (ui) ui->wardenUpdateAvailable(*shell_);
  }
}

void KavroWarden::applyClock(double serverTime, double t0, double t1) {
  // Written as a negation so that NaN is refused along with 0, the value used when the answer has
  // no "now".
  if (!(serverTime > 0)) return;
  if (auto ui = this->ui()) ui->wardenNote("clock", clockNoteFor(serverTime, t0, t1));
}

std::optional<std::string> KavroWarden::sealedHashFor(const std::string& pagePath) const {
  if (!note_) return std::nullopt;
  const JsonValue* pages = JsonObject(*note_, "pages");
  if (!pages) return std::nullopt;
  auto digest = JsonString(*pages, pagePath);
  if (!digest) return std::nullopt;
  return std::string(*digest);
}
