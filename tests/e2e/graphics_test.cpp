// Each rendering mode shows a window on this display: the launcher is drawn (not blank), and a
// game page gets a working WebGL context whose drawing reaches the screen.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "page_fixture.h"
#include "platform/files.h"
#include "programs.h"
#include "screen.h"

namespace e2e {
namespace {

struct Mode {
  const char* word;
  std::vector<std::string> set;  // the engine's variables the program sets, as the page process has them
};

const char* kEngineVariables[] = {"WEBKIT_DMABUF_RENDERER_FORCE_SHM", "WEBKIT_SKIA_ENABLE_CPU_RENDERING",
                                  "WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_DISABLE_DMABUF_RENDERER"};

// The environment of this run's page process ("" when there is none).
std::string pageProcessEnvironment(const std::string& profile) {
  for (int pid : programsWhose([](const fs::path& exe) { return exe.filename() == "WebKitWebProcess"; })) {
    if (ofRun(pid, profile)) return readProcFile(pid, "environ");
  }
  return "";
}

class Rendering : public PageTest, public testing::WithParamInterface<Mode> {};

// In the window's bottom quarter, where only the launcher page draws (its status, its Play
// button): the splash shown before the page's first frame is one flat colour there.
size_t distinctColours(const Desktop& desktop) {
  Frame frame = frameOf(desktop);
  auto pixels = desktop.area(frame.x, frame.y + frame.height * 3 / 4, frame.width, frame.height / 4);
  return std::set<unsigned>(pixels.begin(), pixels.end()).size();
}

TEST_P(Rendering, TheLauncherShowsAndWebGLDrawsOnTheScreen) {
  const Mode& mode = GetParam();
  const char* check = R"(
    const canvas = document.createElement("canvas");
    canvas.style = "position: fixed; inset: 0; width: 100vw; height: 100vh";
    canvas.width = 256;
    canvas.height = 256;
    document.body.appendChild(canvas);
    const gl = canvas.getContext("webgl", {preserveDrawingBuffer: true});
    if (!gl) return {webgl: false};
    gl.clearColor(0.2, 0.6, 0.9, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    const pixel = new Uint8Array(4);
    gl.readPixels(128, 128, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
    // Kept on the screen until the test has looked.
    await new Promise((resolve) => addEventListener("keydown", (e) => e.key === "k" && resolve()));
    return {webgl: true, pixel: Array.from(pixel.slice(0, 3)), renderer: gl.getParameter(gl.RENDERER)};
  )";
  serve({.pages = {{"index.html", checkPage(check)}, {"done.html", kDonePage}}});
  shell_ = launch({.defaults = {{"KavroRendering", mode.word}}, .stay = true});
  ASSERT_TRUE(shell_->event("launcher ready: Kavro is up to date.", 30)) << transcript();
  ASSERT_TRUE(shell_->launcherLoaded()) << transcript();
  EXPECT_TRUE(waitFor([&] { return distinctColours(desktop_) >= 16; }, 10))
      << "the launcher is blank: " << distinctColours(desktop_) << " colours";

  std::string page = pageProcessEnvironment(dir_.file("profile"));
  ASSERT_FALSE(page.empty()) << "the page process of this run";
  for (const char* name : kEngineVariables) {
    bool set = std::find(mode.set.begin(), mode.set.end(), name) != mode.set.end();
    EXPECT_EQ(anyHas({page}, std::string(name) + "=1"), set) << name;
    if (!set) {
      EXPECT_EQ(page.find(std::string(name) + "="), std::string::npos) << name;
    }
  }
  EXPECT_EQ(shell_->count("Kavro 1.2 on WebKitGTK"), 1u) << transcript();
  EXPECT_NE(transcript().find(std::string("; rendering ") + mode.word), std::string::npos) << transcript();

  shell_->key("Return");
  ASSERT_TRUE(shell_->selfTest(kApp + "/", 30)) << transcript();
  Frame frame = frameOf(desktop_);
  auto centre = [&] { return desktop_.pixel(frame.x + frame.width / 2, frame.y + frame.height / 2); };
  EXPECT_TRUE(waitFor([&] { return near(centre(), 0x3399e6); }, 10)) << std::hex << centre();
  shell_->key("k");
  auto drawn = result();
  ASSERT_TRUE(drawn) << transcript();
  EXPECT_TRUE(util::JsonWrite(*drawn).starts_with(R"({"webgl":true,"pixel":[51,153,230],)")) << util::JsonWrite(*drawn);
}

// The engine's settings, read back once the web view is made: the page's frames follow the
// display's own rate, unless the player keeps the engine's preference for about 60 a second.
TEST_F(PageTest, ThePagesFramesFollowTheDisplaysRateUnlessThePlayerKeepsTheEnginesPace) {
  serve({});
  struct Case {
    std::map<std::string, std::string> defaults;
    const char* said;
  };
  for (const Case& c :
       {Case{{}, "frame rate: the display's own"}, Case{{{"KavroNear60FPS", "false"}}, "frame rate: the display's own"},
        Case{{{"KavroNear60FPS", "true"}}, "frame rate: near 60 a second"}}) {
    SCOPED_TRACE(c.said);
    fs::remove_all(dir_.file("profile"));
    auto shell = launch({.defaults = c.defaults});
    auto line = shell->event("frame rate: ", 30);
    ASSERT_TRUE(line) << shell->transcript();
    EXPECT_EQ(*line, c.said);
  }
}

// The game's pads and the display's scale: navigator.getGamepads() answers in the game's page,
// and with GDK_SCALE=2 the web view (the launcher's and the game's) draws every device pixel
// itself: columns one device pixel wide (a canvas of the display's own pixels under the whole
// view) reach the screen black and white, not resampled to grey.
TEST_F(PageTest, TheGamePageHasGamepadsAndTheDisplaysScale) {
  const char* check = R"js(
    const pads = navigator.getGamepads();
    const canvas = document.createElement("canvas");
    canvas.width = innerWidth * devicePixelRatio;
    canvas.height = innerHeight * devicePixelRatio;
    canvas.style = "position: fixed; inset: 0; width: 100vw; height: 100vh";
    const context = canvas.getContext("2d");
    const image = context.createImageData(canvas.width, canvas.height);
    for (let i = 0; i < canvas.width * canvas.height; i++) {
      const white = (i % canvas.width) % 2 ? 255 : 0;
      image.data.set([white, white, white, 255], i * 4);
    }
    context.putImageData(image, 0, 0);
    document.body.appendChild(canvas);
    // Kept on the screen until the test has looked.
    await new Promise((resolve) => addEventListener("keydown", (e) => e.key === "k" && resolve()));
    return {getGamepads: typeof navigator.getGamepads, pads: Object.prototype.toString.call(pads),
            ratio: devicePixelRatio, media: matchMedia("(resolution: 2dppx)").matches};
  )js";
  serve({.pages = {{"index.html", checkPage(check)}, {"done.html", kDonePage}}});
  shell_ = launch({.stay = true, .environment = {{"GDK_SCALE", "2"}}});
  ASSERT_TRUE(shell_->event("launcher ready: Kavro is up to date.", 30)) << transcript();
  ASSERT_TRUE(shell_->launcherLoaded()) << transcript();

  shell_->key("Return");
  ASSERT_TRUE(shell_->selfTest(kApp + "/", 30)) << transcript();
  Frame frame = frameOf(desktop_);
  // A square inside the view, below the menu bar: every pixel black or white, each column the
  // opposite of its neighbour and the same all the way down.
  auto columns = [&] {
    const int side = 128;
    auto pixels = desktop_.area(frame.x + 64, frame.y + 200, side, side);
    if (pixels.size() != size_t(side * side)) return false;
    for (int y = 0; y < side; y++)
      for (int x = 0; x < side; x++) {
        unsigned pixel = pixels[y * side + x];
        if (!near(pixel, 0x000000) && !near(pixel, 0xffffff)) return false;
        if (x > 0 && near(pixel, pixels[y * side + x - 1])) return false;
        if (y > 0 && pixel != pixels[(y - 1) * side + x]) return false;
      }
    return true;
  };
  EXPECT_TRUE(waitFor(columns, 10)) << "the page's device pixels were resampled: " << std::hex
                                    << desktop_.pixel(frame.x + 64, frame.y + 200) << " "
                                    << desktop_.pixel(frame.x + 65, frame.y + 200);
  shell_->key("k");
  auto found = result();
  ASSERT_TRUE(found) << transcript();
  EXPECT_EQ(util::JsonWrite(*found), R"({"getGamepads":"function","pads":"[object Array]","ratio":2,"media":true})");
}

INSTANTIATE_TEST_SUITE_P(
    EachMode, Rendering,
    testing::Values(Mode{"automatic", {}}, Mode{"compatible", {"WEBKIT_DMABUF_RENDERER_FORCE_SHM"}},
                    Mode{"software", {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "WEBKIT_DISABLE_COMPOSITING_MODE"}}),
    [](const testing::TestParamInfo<Mode>& info) { return std::string(info.param.word); });

}  // namespace
}  // namespace e2e
