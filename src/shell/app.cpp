#include "shell/app.h"

#include <cstdlib>
#include <utility>

#include "config/platform_words.h"
#include "config/settings.h"
#include "handler/handler.h"
#include "http/proxy.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "resources/resources.h"
#include "shell/diagnostics.h"
#include "shell/policy.h"
#include "util/whole_number.h"
#include "warden/warden.h"
#include "window/rendering_mode.h"

namespace shell {

namespace {

// A release signed with the development key is no proof of anything: its private half is public.
constexpr const char* kDevelopmentKeyNote =
    "development key: this build trusts the development release key of tools/world; it is not for players.";

}  // namespace

KavroApp::KavroApp(std::string resourceDir, platform::Defaults& defaults, window::Desktop& desktop)
    : resourceDir_(std::move(resourceDir)), defaults_(defaults), desktop_(desktop) {}

KavroApp::~KavroApp() = default;

// The launcher page is what the player waits for: the window is shown and the page's load starts
// first, and the network side is built while the engine starts its processes. (A page that starts
// loading in a window not yet shown leaves the engine about 17 MiB larger.) Nothing reaches the
// handler before this returns.
void KavroApp::applicationDidFinishLaunching() {
  if (config::onDevelopmentKey()) logLine(kDevelopmentKeyNote);
  server_ = config::serverURL(defaults_);
  serverHost_ = serverHostOf(server_);
  desktop_.buildMenu({lifetime_.guard([this] { about(); }), lifetime_.guard([this] { reloadPage(); }),
                      lifetime_.guard([this] { castleMenu(); }), lifetime_.guard([this] { copyDiagnosticsNow(); }),
                      lifetime_.guard([this] { restartInCompatibleMode(defaults_, resourceDir_, desktop_); })});
  openWindow();
  dispatch(shell::events::Launched{});
  if (!startNetwork()) return;
  dispatch(shell::events::NetworkStarted{});
  countEvery(std::getenv("KAVRO_COUNTS_EVERY"));
  if (defaults_.boolean("KavroFullScreen")) lifetime_.after(0.8, [this] { toggleFullScreen(); });
}

void KavroApp::openWindow() {
  window::WebSetup web;
  web.scheme = config::KavroScheme;
  web.applicationName = config::KavroUserAgentTag();
  web.dataDir = platform::kavroFolder(platform::UserFolder::Data, "website");
  web.cacheDir = platform::kavroFolder(platform::UserFolder::Cache, "website");
  web.channel = "kavro";
  web.shellWorld = "kavro";
  web.topFrameScript = std::string(resources::bridgeJs);
  web.relayScript = std::string(resources::relayJs);
  web.everyFrameScript = std::string(resources::guardJs);
  web.near60FramesPerSecond = defaults_.boolean("KavroNear60FPS");

  window::WindowSetup frame;
  frame.title = "Kavro";
  frame.width = 1280;
  frame.height = 800;
  frame.minWidth = 800;
  frame.minHeight = 560;
  frame.background = "#06080A";
  frame.splashTitle = "KAVRO";  // the launcher page's own title, in its place
  frame.version = config::KavroAppVersion;
  frame.savedFrame = defaults_.string("KavroMain");
  frame.saveFrame = lifetime_.guard([this](const std::string& value) { defaults_.setString("KavroMain", value); });
  window_ = desktop_.openWindow(*this, web, frame);
  notices_ = std::make_unique<notices::NoticePresenter>(
      *window_,
      [this] {
        return notices::NoticePresenter::DataBytes{warden_ ? warden_->dataNeedBytes() : 0,
                                                   warden_ ? warden_->dataDoneBytes() : 0};
      },
      [this](const std::string& line) { logLine(line); });
}

bool KavroApp::startNetwork() {
  std::string why;
  http::useProxySetting(config::proxySetting(defaults_));
  auto net = http::HttpSession::create(&why);
  shared_ = net ? http::HttpSession::create(&why) : nullptr;
  if (shared_) {
    update_ = std::make_unique<updater::UpdateFlow>(*shared_, config::KavroUserAgent());
    warden_ = std::make_unique<warden::KavroWarden>(server_, config::dataDir(), config::key(), *this, std::move(net),
                                                    defaults_);
    handler_ = handler::KavroHandler::create(server_, *warden_, *this, resourceDir_, &why);
  }
  if (handler_) return true;
  platform::logCritical("Kavro cannot start its network layer: " + why);
  desktop_.quit();
  return false;
}

// For long runs and benchmarks (KAVRO_COUNTS_EVERY=SECONDS): a log line that often with what
// only the shell can count, so that growth over hours shows in the log.
void KavroApp::countEvery(const char* seconds) {
  auto every = seconds ? util::KavroWholeNumber<unsigned>(seconds) : std::nullopt;
  if (!every || *every == 0) return;
  lifetime_.every(*every, [this] {
    logLine("counts: " + std::to_string(handler_->liveCount()) + " live tasks, " +
            std::to_string(handler_->answeredCount()) + " answered, " + std::to_string(handler_->upstreamCount()) +
            " upstream, " + std::to_string(handler_->streamsCount()) + " streams, " +
            std::to_string(handler_->timersCount()) + " handler timers, " + std::to_string(warden_->shards().size()) +
            " codex shards cached");
  });
}

void KavroApp::applicationShouldHandleReopen() {
  if (window_) window_->present();
}

void KavroApp::applicationQuitting() { dispatch(shell::events::Unlock{}); }

// While a notice page holds the window, a popup that is still closing gets nothing of the game.
void KavroApp::schemeTaskStarted(std::shared_ptr<window::SchemeTask> task) {
  if (!shell::ownPagesAllowed(state_) && popupViews_.contains(task->request().view)) {
    task->didFailWithError(
        window::SchemeError{window::SchemeFailure::Other, "Kavro is holding the game behind a notice."});
    return;
  }
  if (handler_) handler_->startURLSchemeTask(std::move(task));
}

void KavroApp::schemeTaskStopped(const std::shared_ptr<window::SchemeTask>& task) {
  if (handler_) handler_->stopURLSchemeTask(task);
}

void KavroApp::logLine(const std::string& line) { platform::logEvent(line); }

void KavroApp::about() {
  if (window_) {
    window_->showAbout(
        std::string("Vantor's seal proves the pages, the download and the game data came from Kavro's server "
                    "unchanged. It can't stop someone changing the copy on ") +
        config::words::kTheirOwnComputer +
        ": the server deciding every hit, item, coin and block keeps the game fair." +
        (config::onDevelopmentKey() ? std::string("\n\n") + kDevelopmentKeyNote : std::string()));
  }
}

void KavroApp::copyDiagnosticsNow() {
  auto rendering = window::renderingModeOf(defaults_.string("KavroRendering"));
  if (window_) copyDiagnostics(*window_, desktop_, window::renderingDescription(rendering));
}

void KavroApp::openOutside(const std::string& url) {
  if (window_) window_->openOutside(url);
}

}  // namespace shell
