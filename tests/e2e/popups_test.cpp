// The window as a desktop program: pages that open and close windows, the page dialogs answered
// with keys, and keys that the page keeps or leaves to the menu.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "clicks.h"
#include "page_fixture.h"
#include "screen.h"

namespace e2e {
namespace {

using Popups = PageTest;

std::string written(const util::JsonValue* value) { return value ? util::JsonWrite(*value) : "absent"; }

const char* kPopupPage = R"(<!doctype html><title>Popup</title><body>popup<script>
  addEventListener("message", (event) => { if (event.data === "close") window.close(); });
</script></body>)";

TEST_F(Popups, PagesOpenSizedPopupsOnClicksInOrderAndCloseOnlyTheirOwn) {
  ASSERT_TRUE(start({.pages = {{"popup.html", kPopupPage}, {"index.html", checkPage(R"(
    const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const shown = async (w) => {
      for (let i = 0; i < 100 && !(w.document.readyState === "complete" && w.location.pathname === "/popup"); i++) await wait(100);
      await wait(800);
      return [w.innerWidth, w.innerHeight];
    };
    const onClick = (...features) =>
      new Promise((resolve) => addEventListener("click", () => resolve(window.open(...features)), {once: true}));
    const alone = window.open("/popup");  // asked by the script alone: nothing opens
    const first = await onClick("/popup", "", "width=200,height=300");
    const second = await onClick("/popup");
    const sizes = [await shown(first), await shown(second)];
    const bridge = typeof second.kavroApp;
    first.postMessage("close", "*");
    await wait(1500);
    window.close();  // the main view's request does nothing
    await wait(500);
    return {alone: alone === null ? "nothing" : "a window", sizes, bridge, closed: [first.closed, second.closed]};
  )")}}},
                    false))
      << transcript();
  ASSERT_TRUE(shell_->selfTest(kApp + "/", 30)) << transcript();
  Frame main = frameOf(desktop_);
  ASSERT_TRUE(clickUntilWindows(desktop_, main, 2)) << "the first click opened no popup";
  ASSERT_TRUE(clickUntilWindows(desktop_, main, 3)) << "the second click opened no popup";
  auto result = this->result();
  ASSERT_TRUE(result) << transcript();
  EXPECT_EQ(util::JsonString(*result, "alone").value_or(""), "nothing") << "a window opened without a click";
  EXPECT_EQ(world_->requests("/popup"), 2);
  EXPECT_EQ(written(util::JsonArray(*result, "sizes")), "[[360,420],[520,720]]") << util::JsonWrite(*result);
  EXPECT_EQ(util::JsonString(*result, "bridge").value_or(""), "object") << "the bridge script runs in popups";
  EXPECT_EQ(written(util::JsonArray(*result, "closed")), "[true,false]");
  EXPECT_EQ(kavroWindows(desktop_).size(), 2u) << "the main window and the second popup";
  EXPECT_FALSE(shell_->exited(0.5)) << transcript();
}

// Waits for a page dialog other than the one answered before, and types keys into it.
class Dialogs : public PageTest {
 protected:
  bool answer(const std::vector<std::string>& steps) {
    std::string dialog;
    bool shown = waitFor(
        [&] {
          for (const auto& id : kavroWindows(desktop_)) {
            if (id != main_ && id != last_) dialog = id;
          }
          return !dialog.empty();
        },
        10);
    if (!shown) return false;
    last_ = dialog;
    desktop_.xdotool("windowactivate --sync " + dialog);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const auto& step : steps) desktop_.xdotool(step);
    return true;
  }

  std::string main_, last_;
};

TEST_F(Dialogs, AlertConfirmAndPromptAreTheShellsOwnAndAnsweredWithKeys) {
  ASSERT_TRUE(start({.pages = {{"index.html", checkPage(R"(
    await new Promise((resolve) => setTimeout(resolve, 500));
    const answers = {};
    answers.alert = alert("Hello") === undefined;
    answers.confirmOk = confirm("Sure?");
    answers.confirmCancel = confirm("Really?");
    answers.promptTyped = prompt("Name?", "Quilm");
    answers.promptEmpty = prompt("Empty?", "x");
    answers.promptCancel = prompt("Cancel?");
    return answers;
  )")}}},
                    false))
      << transcript();
  ASSERT_TRUE(waitFor([&] { return kavroWindows(desktop_).size() == 2; }, 20)) << transcript();
  main_ = kavroWindows(desktop_)[0];
  ASSERT_TRUE(answer({"key Return"})) << "alert";
  ASSERT_TRUE(answer({"key Return"})) << "confirm OK";
  ASSERT_TRUE(answer({"key Escape"})) << "confirm Cancel";
  ASSERT_TRUE(answer({"type Vantor", "key Return"})) << "prompt with typed text";
  ASSERT_TRUE(answer({"key BackSpace", "key Return"})) << "prompt emptied";
  ASSERT_TRUE(answer({"type typed", "key Escape"})) << "prompt cancelled";
  auto answers = result();
  ASSERT_TRUE(answers) << transcript();
  EXPECT_EQ(util::JsonWrite(*answers),
            R"({"alert":true,"confirmOk":true,"confirmCancel":false,"promptTyped":"Vantor","promptEmpty":"",)"
            R"("promptCancel":null})");
}

using Keys = PageTest;

TEST_F(Keys, APageThatKeepsCtrlWStaysOpenAndOneThatDoesNotCloses) {
  ASSERT_TRUE(start({.pages = {{"index.html", checkPage(R"(
    await new Promise((resolve) => addEventListener("keydown", (event) => {
      if (event.ctrlKey && event.key === "w") {
        event.preventDefault();
        resolve();
      }
    }));
    return {kept: true};
  )")}}},
                    false))
      << transcript();
  ASSERT_TRUE(shell_->selfTest(kApp + "/", 30)) << transcript();
  shell_->key("ctrl+w");
  auto kept = result();
  ASSERT_TRUE(kept) << transcript();
  EXPECT_EQ(util::JsonBool(*kept, "kept"), true);
  EXPECT_FALSE(shell_->exited(1)) << "the page kept Ctrl+W";

  shell_->key("ctrl+w");  // the done page leaves it to the menu's Close
  EXPECT_EQ(shell_->exited(10), 0) << transcript();
}

using Files = PageTest;

// The file field fills the page, so a click anywhere opens the chooser; the chooser is driven by
// keys, its location field naming one file. (Picking several files by keys in GTK's chooser did
// not work reliably under Xvfb; the chooser's multiple selection follows the page's field.)
TEST_F(Files, AFileFieldTakesTheFileChosenInTheChooser) {
  fs::path folder = dir_.file("files");
  fs::create_directories(folder);
  for (const char* name : {"a.txt", "b.txt"}) std::ofstream(folder / name) << name;
  ASSERT_TRUE(start(
      {.pages =
           {{"index.html",
             checkPage(
                 R"(
    const field = document.getElementById("f");
    await new Promise((resolve) => field.addEventListener("change", resolve));
    return {names: Array.from(field.files).map((file) => file.name).sort()};
  )",
                 R"(<input id="f" type="file" multiple style="position:fixed;left:0;top:0;width:100%;height:100%">)")}}},
      false))
      << transcript();
  ASSERT_TRUE(shell_->selfTest(kApp + "/", 30)) << transcript();
  Frame frame = frameOf(desktop_);
  desktop_.xdotool("mousemove " + std::to_string(frame.x + frame.width / 2) + " " +
                   std::to_string(frame.y + frame.height / 2) + " click 1");
  std::string chooser;
  ASSERT_TRUE(
      waitFor([&] { return !(chooser = desktop_.xdotool("search --onlyvisible --name '^Open$'")).empty(); }, 10))
      << "no file chooser";
  desktop_.xdotool("windowactivate --sync " + chooser.substr(0, chooser.find('\n')));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  desktop_.xdotool("key ctrl+l");
  desktop_.xdotool("type --delay 20 '" + (folder / "b.txt").string() + "'");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  desktop_.xdotool("key Return");
  auto chosen = result();
  ASSERT_TRUE(chosen) << transcript();
  EXPECT_EQ(written(util::JsonArray(*chosen, "names")), R"(["b.txt"])");
}

}  // namespace
}  // namespace e2e
