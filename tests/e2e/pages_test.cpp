// Pages in the real web view: local data with ranges, chunks from local shards, request bodies,
// sound from the local copy, and frames that try to use the channel.
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "page_fixture.h"

namespace e2e {
namespace {

using Pages = PageTest;

// The page asks for ten bytes from offset 10 and reports status, Content-Range and the bytes as
// plain numbers. The test then reads the same file from the world's folder and compares. play() is
// left to wait until the world's data is saved, because the range can only come from disk once the
// file is there.
TEST_F(Pages, ARangeOfALocalDataFileComesFromDiskWithStatus206) {
  auto result = play({.pages = {{"index.html", checkPage(R"(
    const response = await fetch("/tex/grass.png", {headers: {Range: "bytes=10-19"}});
    const bytes = new Uint8Array(await response.arrayBuffer());
    return {status: response.status, range: response.headers.get("Content-Range"), bytes: Array.from(bytes)};
  )")}}});
  ASSERT_TRUE(result) << transcript();
  EXPECT_EQ(util::JsonNumber(*result, "status"), 206) << util::JsonWrite(*result);
  std::string file = readAll(world_->folder() + "/data/tex/grass.png");
  // The byte loop below reads offsets 10 to 19, so a shorter file has to stop the test here
  // instead of being indexed past its end.
  ASSERT_GT(file.size(), 20u);
  EXPECT_EQ(util::JsonString(*result, "range"), "bytes 10-19/" + std::to_string(file.size()));
  const util::JsonValue* bytes = util::JsonArray(*result, "bytes");
  ASSERT_NE(bytes, nullptr);
  ASSERT_EQ(bytes->Size(), 10u);
  for (rapidjson::SizeType i = 0; i < 10; ++i) {
    // The page's Uint8Array reports 0 to 255, while a plain char may be signed: a byte 0xFF would
    // read as -1 here and never match 255 without the cast.
    EXPECT_EQ(bytes->GetArray()[i].GetInt(), static_cast<unsigned char>(file[10 + i])) << "byte " << 10 + i;
  }
  // The status and bytes would look the same if the server had answered the range, so the request
  // count is what proves where they came from.
  EXPECT_EQ(world_->requests("/tex/grass.png"), 0) << "served from the local copy";
}

// A server that cannot answer puts the page's own load to sleep; the page's fetch of its own
// address is no page load, and gets the server's answer as it is.
class BusyServer : public PageTest {
 protected:
  // Plays a page that fetches its own address, the server answering "/" these statuses in turn
  // (0: the page).
  void playWith(std::vector<int> statuses) {
    // This serves and launches by hand instead of calling start(), which would press Enter before
    // the fault could be set. For the same reason done.html, which start() normally adds, is
    // listed here; without it the check page would have nowhere to report.
    serve({.pages = {{"index.html", checkPage(R"(
      const response = await fetch(location.href);
      return {status: response.status, body: await response.text()};
    )")},
                     {"done.html", kDonePage}}});
    shell_ = launch({.stay = true});
    ASSERT_TRUE(shell_->event("launcher ready: Kavro is up to date.", 30) && shell_->launcherLoaded()) << transcript();
    // The fault goes in after the launcher is ready and before Enter, so the first status in the
    // list is spent on the document's load and not on anything asked for during start-up.
    world::Fault busy;
    busy.statuses = std::move(statuses);
    world_->setFault("/", busy);
    shell_->key("Return");
  }
};

// With {503} the document itself fails, so the check script never runs and there is no result to
// fetch; the test looks for the sleep page's text at the game's address instead.
TEST_F(BusyServer, A503OnTheDocumentShowsTheSleepPage) {
  // An ASSERT inside a helper only returns from that helper. This wrapper also ends the test, so
  // nothing below runs against a shell that never became ready.
  ASSERT_NO_FATAL_FAILURE(playWith({503}));
  EXPECT_TRUE(shell_->selfTest(kApp + "/", 30, "The world is asleep")) << transcript();
}

TEST_F(BusyServer, AFetchOfThePagesOwnAddressGetsThe503Itself) {
  // The first request for "/" takes 0 and gets the page; the second, the script's fetch of
  // location.href, takes 503.
  ASSERT_NO_FATAL_FAILURE(playWith({0, 503}));
  auto result = this->result();
  ASSERT_TRUE(result) << transcript();
  EXPECT_EQ(util::JsonNumber(*result, "status"), 503) << util::JsonWrite(*result);
  EXPECT_EQ(util::JsonString(*result, "body"), "kavro-world fault: status 503\n") << util::JsonWrite(*result);
  // One request is the document's load and one is the fetch. A third would mean the shell had
  // loaded or retried the page because of the fetch's 503.
  EXPECT_EQ(world_->requests("/"), 2);
}

// The page posts only an op and a chunk list, and reports how many blocks it got for "0,0" and
// whether either service field leaked into the answer. The wait for saved data in play() matters
// here: the shards have to be on disk before the request is made.
TEST_F(Pages, AChunkRequestIsCompletedFromLocalShards) {
  auto result = play({.pages = {{"index.html", checkPage(R"(
    const response = await fetch("/api/vox", {method: "POST", headers: {"Content-Type": "application/json"},
                                              body: JSON.stringify({op: "chunks", chunks: ["0,0"]})});
    const answer = await response.json();
    const blocks = (answer.edits || {})["0,0"];
    return {status: response.status, blocks: blocks ? Object.keys(blocks).length : 0,
            extra: "codex" in answer || "nocodex" in answer};
  )")}}});
  ASSERT_TRUE(result) << transcript();
  EXPECT_EQ(util::JsonNumber(*result, "status"), 200) << util::JsonWrite(*result);
  EXPECT_GT(util::JsonNumber(*result, "blocks").value_or(0), 0) << util::JsonWrite(*result);
  EXPECT_EQ(util::JsonBool(*result, "extra"), false) << "the service's own fields never reach the page";
  // The server was told the shard is held, so the codex blocks came from disk.
  auto sent = world_->lastRequest("/api/vox");
  ASSERT_TRUE(sent);
  // The page's body held no "nocodex" field, so finding it in what the server received shows that
  // it was added on the way.
  EXPECT_NE(sent->body.find(R"("nocodex":["0,0"])"), std::string::npos) << sent->body;
}

// The body is 655,360 repeats of 16 characters, which makes exactly 10,485,760 bytes. No local
// data is involved, so the test does not wait for it to be saved.
TEST_F(Pages, ARequestBodyOfTenMebibytesReachesTheServerCutAtTheCap) {
  auto result = play({.pages = {{"index.html", checkPage(R"(
    const body = "0123456789abcdef".repeat(10 * 1024 * 1024 / 16);
    const response = await fetch("/api/big", {method: "POST", body});
    return {status: response.status};
  )")}}},
                     false);
  ASSERT_TRUE(result) << transcript();
  auto sent = world_->lastRequest("/api/big");
  ASSERT_TRUE(sent) << util::JsonWrite(*result);
  // The two bounds accept any cut from 8 MiB (8,388,608 bytes) up to just under the full 10 MiB:
  // enough must arrive, yet not the whole body.
  EXPECT_GE(sent->body.size(), 8u * 1024 * 1024);
  EXPECT_LT(sent->body.size(), 10u * 1024 * 1024);
  // Two whole repeats at the front show that the body was cut at its end and still starts at its
  // first byte.
  EXPECT_EQ(sent->body.substr(0, 32), "0123456789abcdef0123456789abcdef");
}

// Each request has its own path so that lastRequest() can find its body afterwards. The XHR
// resolves on loadend, which fires on failure as well, so a broken request shows up as status 0
// and does not leave the page waiting.
TEST_F(Pages, BlobFileAndFormDataBodiesArriveWholeAndNothingCrashes) {
  auto result = play({.pages = {{"index.html", checkPage(R"(
    const statuses = [];
    statuses.push((await fetch("/api/blob", {method: "POST", body: new Blob(["blob bytes"], {type: "text/plain"})})).status);
    const form = new FormData();
    form.append("name", "quilm");
    form.append("file", new File(["file bytes"], "a.txt", {type: "text/plain"}));
    // The world's server keeps no raw body for a multipart type: name another one to see the bytes.
    statuses.push((await fetch("/api/form", {method: "POST", body: form,
                                             headers: {"Content-Type": "application/x-form-bytes"}})).status);
    statuses.push((await fetch("/api/form-type", {method: "POST", body: form})).status);
    statuses.push(await new Promise((resolve) => {
      const xhr = new XMLHttpRequest();
      xhr.open("POST", "/api/xhr");
      xhr.onloadend = () => resolve(xhr.status);
      xhr.send(new Blob(["xhr bytes"]));
    }));
    return {statuses};
  )")}}},
                     false);
  ASSERT_TRUE(result) << transcript();
  const util::JsonValue* statuses = util::JsonArray(*result, "statuses");
  // If a fetch rejects, checkPage reports {error: ...} with no statuses at all, so this stops the
  // test and prints that error.
  ASSERT_NE(statuses, nullptr) << util::JsonWrite(*result);
  EXPECT_EQ(util::JsonWrite(*statuses), "[404,404,404,404]") << "each reached the world";
  auto blob = world_->lastRequest("/api/blob");
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->body, "blob bytes");
  auto form = world_->lastRequest("/api/form");
  ASSERT_TRUE(form);
  // Only the part's own headers and content are matched, since the boundary around them is chosen
  // by the engine and cannot be known here.
  EXPECT_NE(form->body.find("name=\"file\"; filename=\"a.txt\"\r\nContent-Type: text/plain\r\n\r\nfile bytes\r\n"),
            std::string::npos)
      << form->body;
  EXPECT_NE(form->body.find("name=\"name\"\r\n\r\nquilm\r\n"), std::string::npos) << form->body;
  auto typed = world_->lastRequest("/api/form-type");
  ASSERT_TRUE(typed);
  EXPECT_NE(typed->header("Content-Type").value_or("").find("multipart/form-data; boundary="), std::string::npos);
  auto xhr = world_->lastRequest("/api/xhr");
  ASSERT_TRUE(xhr);
  EXPECT_EQ(xhr->body, "xhr bytes");
}

// The bodies the page cannot hand over asynchronously: a synchronous XHR, a worker's request
// and a form with a chosen file, posted into a frame so the page stays to report.
TEST_F(Pages, SynchronousWorkerAndFormFileBodiesArriveWholeAndNothingCrashes) {
  // A failed fetch is posted back as text, so it lands in the statuses array as a readable
  // mismatch instead of leaving the page waiting for a message.
  const std::string worker = R"(
    fetch("/api/worker", {method: "POST", body: new Blob(["worker bytes"])})
      .then((response) => postMessage(response.status), (error) => postMessage(String(error)));
  )";
  // The false passed to open() makes both XHRs synchronous. A script cannot type a path into a
  // file input, so the chosen file is built through a DataTransfer. The frame's load listener is
  // attached before the submit so that the answer's load cannot be missed.
  auto result = play({.pages = {{"worker.js", worker},
                                {"index.html", checkPage(R"(
    const statuses = [];
    const xhr = new XMLHttpRequest();
    xhr.open("POST", "/api/sync", false);
    xhr.send(new Blob(["sync bytes"]));
    statuses.push(xhr.status);
    const form = new FormData();
    form.append("file", new File(["sync file"], "s.txt", {type: "text/plain"}));
    const formXhr = new XMLHttpRequest();
    formXhr.open("POST", "/api/sync-form", false);
    formXhr.setRequestHeader("Content-Type", "application/x-form-bytes");
    formXhr.send(form);
    statuses.push(formXhr.status);
    statuses.push(await new Promise((resolve) => {
      const job = new Worker("/worker.js");
      job.onmessage = (event) => resolve(event.data);
      job.onerror = (event) => resolve("worker error " + event.message);
    }));
    const files = new DataTransfer();
    files.items.add(new File(["upload bytes"], "u.txt", {type: "text/plain"}));
    document.getElementById("upload").files = files.files;
    const sunk = new Promise((resolve) => document.getElementById("sink").addEventListener("load", resolve, {once: true}));
    document.getElementById("send").requestSubmit();
    await sunk;
    return {statuses};
  )",
                                                         R"(<iframe name="sink" id="sink"></iframe>
      <form id="send" method="post" action="/api/upload" enctype="multipart/form-data" target="sink">
      <input name="label" value="quilm"><input type="file" name="upload" id="upload"></form>)")}}},
                     false);
  ASSERT_TRUE(result) << transcript();
  const util::JsonValue* statuses = util::JsonArray(*result, "statuses");
  ASSERT_NE(statuses, nullptr) << util::JsonWrite(*result);
  // Three statuses for four requests: the form posted into the frame gives the script no status,
  // so it is checked only through what the server received.
  EXPECT_EQ(util::JsonWrite(*statuses), "[404,404,404]") << "each reached the world";
  auto sync = world_->lastRequest("/api/sync");
  ASSERT_TRUE(sync);
  EXPECT_EQ(sync->body, "sync bytes");
  auto syncForm = world_->lastRequest("/api/sync-form");
  ASSERT_TRUE(syncForm);
  EXPECT_NE(syncForm->body.find("filename=\"s.txt\"\r\nContent-Type: text/plain\r\n\r\nsync file\r\n"),
            std::string::npos)
      << syncForm->body;
  auto fromWorker = world_->lastRequest("/api/worker");
  ASSERT_TRUE(fromWorker);
  EXPECT_EQ(fromWorker->body, "worker bytes");
  auto upload = world_->lastRequest("/api/upload");
  ASSERT_TRUE(upload);
  std::map<std::string, std::string> parts;
  // Each part is flattened to filename|type|content, so one comparison covers all three. The text
  // field has neither filename nor type and becomes "||quilm"; a part that never arrived reads as
  // an empty string and fails the comparison.
  for (const auto& part : upload->parts) parts[part.name] = part.filename + "|" + part.contentType + "|" + part.content;
  EXPECT_EQ(parts["upload"], "u.txt|text/plain|upload bytes");
  EXPECT_EQ(parts["label"], "||quilm");
}

// The playing and error events race, so a file that cannot be played reports false. The half
// second after that lets currentTime advance, because a playing event alone would not show that
// the sound is really running.
TEST_F(Pages, AnAudioElementPlaysASoundtrackFileFromTheLocalCopy) {
  auto result = play({.pages = {{"index.html", checkPage(R"(
    const audio = new Audio("/soundtrack/theme.wav");
    const playing = new Promise((resolve) => audio.addEventListener("playing", () => resolve(true)));
    const failed = new Promise((resolve) => audio.addEventListener("error", () => resolve(false)));
    await audio.play();
    const ok = await Promise.race([playing, failed]);
    await new Promise((resolve) => setTimeout(resolve, 500));
    return {playing: ok, time: audio.currentTime};
  )")}}});
  ASSERT_TRUE(result) << transcript();
  EXPECT_EQ(util::JsonBool(*result, "playing"), true) << util::JsonWrite(*result);
  EXPECT_GT(util::JsonNumber(*result, "time").value_or(0), 0.1) << util::JsonWrite(*result);
  EXPECT_EQ(world_->requests("/soundtrack/theme.wav"), 0) << "played from the local copy";
}

TEST_F(Pages, AFrameInsideAPageCannotUseTheChannel) {
  // The frame tries the message handler, the shim and the DOM event in turn. The first two are
  // caught separately, so a missing object does not keep the later attempts from running.
  const char* frame = R"(<!doctype html><body><script>
    try { window.webkit.messageHandlers.kavro.postMessage({op: "fullscreen"}); } catch (e) {}
    try { pywebview.api.fullscreen(); } catch (e) {}
    document.dispatchEvent(new CustomEvent("kavro-message", {detail: JSON.stringify({op: "fullscreen"})}));
    document.dispatchEvent(new CustomEvent("kavro-message", {detail: JSON.stringify({op: "mouse_lock", on: true})}));
  </script></body>)";
  // The page waits 1.5 seconds before reporting, so the frame's messages have had time to take
  // effect when the settings and the pointer are checked. The frame is one of the game's own
  // pages, which lets the outer page look into its contentWindow.
  auto result = play({.pages = {{"frame.html", frame},
                                {"index.html", checkPage(R"(
    await new Promise((resolve) => setTimeout(resolve, 1500));
    return {frameHasBridge: typeof document.querySelector("iframe").contentWindow.kavroApp};
  )",
                                                         R"(<iframe src="/frame.html"></iframe>)")}}},
                     false);
  ASSERT_TRUE(result) << transcript();
  EXPECT_EQ(util::JsonString(*result, "frameHasBridge"), std::string_view("undefined"));
  EXPECT_EQ(shell_->defaultsText().find("KavroFullScreen"), std::string::npos) << "the frame's messages were ignored";
  // A locked pointer would be parked again at once; a free one stays where it is put.
  desktop_.xdotool("mousemove 100 100");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string location = desktop_.xdotool("getmouselocation");
  // rfind with position 0 matches only at the start, so this tests a prefix and ignores the screen
  // and window fields that follow the coordinates.
  EXPECT_EQ(location.rfind("x:100 y:100", 0), 0u) << "the pointer is free: " << location;
  // The same message from the page itself is taken.
  shell_->key("F11");
  // The setting is polled for about five seconds, 50 tries 100 ms apart. Seeing it appear also
  // gives the earlier check its meaning: full screen does leave this trace when it is turned on.
  bool written = false;
  for (int i = 0; i < 50 && !written; ++i) {
    written = shell_->defaultsText().find("KavroFullScreen=true") != std::string::npos;
    if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(written) << shell_->defaultsText();
}

// This uses start() and result() separately, because the click and the pointer moves have to
// happen between the page's load and its report. The page starts counting at the click and reports
// four seconds after the lock call returns, so the moves below must fall inside that time.
TEST_F(Pages, PointerLockParksTheCursorAndThePageStillGetsRelativeMovement) {
  ASSERT_TRUE(start({.pages = {{"index.html", checkPage(R"(
    let moved = 0, events = 0;
    await new Promise((resolve) => addEventListener("click", resolve, {once: true}));
    addEventListener("mousemove", (event) => { moved += event.movementX; events += 1; });
    await pywebview.api.mouse_lock(true);
    await new Promise((resolve) => setTimeout(resolve, 4000));
    return {moved, events};
  )")}}},
                    false))
      << transcript();
  ASSERT_TRUE(shell_->selfTest(kApp + "/", 20)) << transcript();
  // A click away from the window's centre asks for the lock; the lock parks the cursor there.
  desktop_.xdotool("search --onlyvisible --name '^Kavro$' mousemove --window %1 900 600");
  // The position is read back after the move and before the click, so any later difference can be
  // put down to the lock.
  std::string clicked = desktop_.xdotool("getmouselocation");
  desktop_.xdotool("click 1");
  std::string parked;
  // Waits up to 100 rounds of 50 ms for the cursor to leave the clicked spot; the first different
  // position is taken as the parking place.
  for (int i = 0; i < 100 && parked.empty(); ++i) {
    std::string location = desktop_.xdotool("getmouselocation");
    if (location != clicked) parked = location;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(parked.empty()) << "the cursor was parked";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The pauses give the lock time to put the cursor back after each move, so that every move
  // starts from the parking place.
  for (int i = 0; i < 3; ++i) {
    desktop_.xdotool("mousemove_relative -- 30 0");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  std::string after = desktop_.xdotool("getmouselocation");
  // Only the part before " screen" is compared, which leaves the x and y coordinates and drops the
  // screen and window fields.
  EXPECT_EQ(after.substr(0, after.find(" screen")), parked.substr(0, parked.find(" screen")))
      << "the cursor stays parked";
  auto result = this->result();
  ASSERT_TRUE(result) << transcript();
  // Three moves of 30 make 90. The sum has to be exact, so the jumps that bring the cursor back
  // must not reach the page as movement: counting one of them would cancel a move's 30.
  EXPECT_EQ(util::JsonNumber(*result, "moved").value_or(0), 90) << util::JsonWrite(*result);
}

}  // namespace
}  // namespace e2e
