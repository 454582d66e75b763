#include <cmath>
#include <cstdio>

#include "platform/clock.h"
#include "platform/files.h"
#include "shell/settings.h"
#include "util/base64.h"
#include "util/seal.h"
#include "util/version.h"
#include "warden/warden.h"

struct KavroWarden::Classified {
  std::string status;  // "ok", "bad" or "unreachable"
  std::optional<std::string> reason;
  JsonMap document;
  double serverTime = 0;
};

KavroWarden::KavroWarden(std::string server, std::string dataDir, std::optional<std::string> publicKey,
                         std::weak_ptr<KavroUI> ui, platform::Defaults& defaults)
    : server_(std::move(server)),
      dir_(std::move(dataDir)),
      key_(publicKey.value_or(std::string())),
      defaults_(defaults),
      ui_(std::move(ui)),
      vKey_("KavroReleaseV." + KavroSHA256Hex(key_).substr(0, 8)),
      net_(std::make_unique<platform::HttpSession>()) {
  platform::createDirectories(dir_);
  loadAtStart();
}

KavroWarden::~KavroWarden() {
  *alive_ = false;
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
  if (completion) waiters_.push_back(std::move(completion));
  if (checking_) return;
  checking_ = true;
  double t0 = platform::clockNow();
  std::weak_ptr<bool> alive = alive_;
  net_->fetch(get("/api/release", 8),
              [this, alive, t0, key = key_, vKey = vKey_, &defaults = defaults_](
                  std::string body, std::optional<platform::HttpResponse> response,
                  std::optional<platform::HttpError> error) {
                double t1 = platform::clockNow();
                auto result = classify(body, response, error, key, vKey, defaults);
                platform::MainLoop::post([this, alive, result = std::move(result), t0, t1] {
                  if (alive.lock()) took(result, t0, t1);
                });
              });
}

KavroWarden::Classified KavroWarden::classify(const std::string& body,
                                              const std::optional<platform::HttpResponse>& response,
                                              const std::optional<platform::HttpError>& error,
                                              const std::string& key, const std::string& vKey,
                                              platform::Defaults& defaults) {
  if (!response || error || response->status != 200) return {"unreachable", std::nullopt, nullptr, 0};
  const Classified badSeal{"bad", "seal", nullptr, 0};
  auto envelope = JsonParseObject(body);
  if (!envelope) return badSeal;
  auto noteText = JsonString(*envelope, "note");
  auto sigText = JsonString(*envelope, "sig");
  std::optional<std::string> signature = sigText ? KavroBase64Decode(*sigText) : std::nullopt;
  // RapidJSON keeps strings as UTF-8, so the note's bytes are its UTF-8 encoding.
  if (!noteText || !signature || !KavroSeal::verify(*noteText, *signature, key)) return badSeal;
  auto document = JsonParseObject(*noteText);
  if (!document || JsonString(*document, "kind") != "kavro-release") return badSeal;
  auto v = JsonInt64(*document, "v");
  if (!v) return badSeal;
  if (*v < defaults.integer(vKey)) return {"bad", "rollback", nullptr, 0};
  double now = JsonNumber(*envelope, "now").value_or(0);
  return {"ok", std::nullopt, std::make_shared<const JsonDocument>(std::move(*document)), now};
}

void KavroWarden::took(const Classified& result, double t0, double t1) {
  checking_ = false;
  if (result.status == "ok") {
    note_ = result.document;
    shell_ = nullptr;
    if (const JsonValue* shell = JsonObject(*note_, "shell")) {
      auto copy = std::make_shared<JsonDocument>();
      copy->CopyFrom(*shell, copy->GetAllocator());
      shell_ = std::move(copy);
    }
    int64_t v = JsonInt64(*note_, "v").value_or(0);
    if (defaults_.integer(vKey_) < v) defaults_.setInteger(vKey_, v);
    applyVersionGates();
    applyClock(result.serverTime, t0, t1);
    follow(JsonMember(*note_, "data"));
  } else if (result.status == "bad") {
    note_ = nullptr;
    if (auto ui = this->ui()) ui->wardenStop(result.reason.value_or("seal"));
  }
  if (!timer_) timer_ = platform::MainLoop::every(600, [this] { check(); });  // cancelled at destruction
  auto waiting = std::move(waiters_);
  waiters_.clear();
  for (auto& completion : waiting) completion(result.status);
}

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
  if (!(serverTime > 0)) return;
  double skew = serverTime - ((t0 + t1) / 2 + platform::kSince1970);
  auto ui = this->ui();
  if (!ui) return;
  if (std::fabs(skew) <= 300) {
    ui->wardenNote("clock", std::nullopt);
    return;
  }
  char text[160];
  std::snprintf(text, sizeof text,
                "Your Mac's clock is %.0f minutes %s. Kavro keeps its own time, so the game is fine.",
                std::fabs(skew) / 60, skew > 0 ? "behind" : "ahead");
  ui->wardenNote("clock", std::string(text));
}

std::optional<std::string> KavroWarden::sealedHashFor(const std::string& pagePath) const {
  if (!note_) return std::nullopt;
  const JsonValue* pages = JsonObject(*note_, "pages");
  if (!pages) return std::nullopt;
  auto digest = JsonString(*pages, pagePath);
  if (!digest) return std::nullopt;
  return std::string(*digest);
}
