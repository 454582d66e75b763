#pragma once
// A handler over the real warden and kavro-world on loopback, fed with recording tasks.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "../warden/warden_fixture.h"
#include "config/settings.h"
#include "handler/handler.h"
#include "platform/mainloop.h"
#include "recording_task.h"
#include "util/seal.h"

namespace handler_test {

using namespace std::chrono_literals;
using platform::MainLoop;

class HandlerWorld : public warden_test::WardenWorld {
 protected:
  // The world started, a warden with an accepted release and its data on disk, and a handler.
  void startSynced() {
    startWorld();
    makeWarden();
    ASSERT_EQ(check(), warden::ReleaseStatus::Ok);
    ASSERT_TRUE(waitUntilSynced());
    makeHandler();
  }

  // A second server on the same world folder for the handler alone, so that its connections
  // can be counted without the warden's.
  void startOwnServer() {
    own = std::make_unique<world::World>(server->folder());
    ASSERT_GT(own->start(), 0) << own->error();
    makeHandler(own->url());
  }

  void makeHandler(std::string serverUrl = "") {
    handler.reset();
    std::string why;
    handler =
        handler::KavroHandler::create(serverUrl.empty() ? server->url() : serverUrl, *warden, *ui, resources, &why);
    ASSERT_NE(handler, nullptr) << why;
  }

  // A top-level document load of the in-app URL of path, with the headers the engine sends.
  static window::SchemeRequest pageLoad(const std::string& path) {
    window::SchemeRequest request;
    request.url = config::KavroAppURL(path);
    request.method = "GET";
    request.mainDocumentURL = request.url;
    request.headers = {{"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
                       {"Upgrade-Insecure-Requests", "1"}};
    return request;
  }

  // The page's own fetch of its address, with the headers the engine sends.
  static window::SchemeRequest ownAddressFetch(const std::string& path) {
    window::SchemeRequest request;
    request.url = config::KavroAppURL(path);
    request.method = "GET";
    request.mainDocumentURL = request.url;
    request.headers = {{"Referer", request.url}, {"Accept", "*/*"}};
    return request;
  }

  // A request that a page makes (script, image, fetch).
  static window::SchemeRequest fromPage(const std::string& path, std::optional<std::string> method = "GET") {
    window::SchemeRequest request;
    request.url = config::KavroAppURL(path);
    request.method = std::move(method);
    request.mainDocumentURL = config::KavroAppURL("/");
    return request;
  }

  std::shared_ptr<RecordingTask> start(window::SchemeRequest request) {
    auto task = std::make_shared<RecordingTask>(std::move(request), *handler);
    handler->startURLSchemeTask(task);
    return task;
  }

  // Starts the request and waits for its answer to end.
  std::shared_ptr<RecordingTask> answer(window::SchemeRequest request, double seconds = 20) {
    auto task = start(std::move(request));
    EXPECT_TRUE(waitFor(*task, seconds)) << task->request().url << " never ended";
    return task;
  }

  static bool waitFor(const RecordingTask& task, double seconds = 20) {
    return MainLoop::runUntil([&] { return task.ended(); }, seconds);
  }

  // Waits without running the main loop until work is waiting on it, such as an answer handed
  // back from another thread. True when it came within the time.
  static bool waitForPostedWork(double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!g_main_context_pending(nullptr)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // Lets posted work and late callbacks run for a while.
  static void settle(double seconds = 0.3) {
    MainLoop::runUntil([] { return false; }, seconds);
  }

  bool handlerIdle() const {
    return handler->liveCount() == 0 && handler->answeredCount() == 0 && handler->upstreamCount() == 0 &&
           handler->streamsCount() == 0;
  }

  std::string pageDigest(const std::string& bytes) const { return util::KavroSHA256Hex(bytes); }

  void TearDown() override {
    handler.reset();
    if (own) own->stop();
    WardenWorld::TearDown();
  }

  std::string resources = KAVRO_RESOURCES_DIR;
  std::unique_ptr<world::World> own;
  std::unique_ptr<handler::KavroHandler> handler;
};

}  // namespace handler_test
