// The rendering mode by table: the variables each mode sets, never one the player set, and the
// defaults store's words.
#include "window/rendering_mode.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace window {

namespace {

// Stands in the table only as something the player set; no mode is expected to set it.
const std::string kDmaBuf = "WEBKIT_DISABLE_DMABUF_RENDERER";
const std::string kForceShm = "WEBKIT_DMABUF_RENDERER_FORCE_SHM";
const std::string kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
const std::string kCompositing = "WEBKIT_DISABLE_COMPOSITING_MODE";

TEST(RenderingMode, EachModeSetsItsVariablesAndNeverOneThePlayerSet) {
  struct Case {
    const char* name;
    RenderingMode mode;
    // What counts is that a name is present, not its value: "0" and the empty string hold the
    // mode's own value back just as "1" would.
    std::map<std::string, std::string> playerSet;
    // Compared in order, so the software row also fixes that CPU painting comes before the
    // compositing switch.
    std::vector<EnvironmentVariable> set;
  };
  const Case cases[] = {
      {"automatic sets nothing", RenderingMode::Automatic, {}, {}},
      {"compatible: GPU drawing kept, frames through shared memory", RenderingMode::Compatible, {}, {{kForceShm, "1"}}},
      {"software: CPU painting, no compositing",
       RenderingMode::Software,
       {},
       {{kCpuPainting, "1"}, {kCompositing, "1"}}},
      {"the player's shared-memory choice stands, even 0", RenderingMode::Compatible, {{kForceShm, "0"}}, {}},
      {"the player's empty value stands too", RenderingMode::Compatible, {{kForceShm, ""}}, {}},
      {"the player's compositing choice stands; the rest is still set",
       RenderingMode::Software,
       {{kCompositing, "0"}},
       {{kCpuPainting, "1"}}},
      {"a player's DMA-BUF switch leaves compatible's own variable to set",
       RenderingMode::Compatible,
       {{kDmaBuf, "1"}},
       {{kForceShm, "1"}}},
      {"the player's variables under automatic stay as they are", RenderingMode::Automatic, {{kDmaBuf, "1"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The player's variables go in as a map and the ones to set come back as a list, so the rows
    // need no change to the environment of the test process.
    EXPECT_EQ(renderingEnvironment(c.mode, c.playerSet), c.set);
  }
}

TEST(RenderingMode, TheStoresWordsAndAnythingElseIsAutomatic) {
  struct Case {
    std::optional<std::string> word;
    RenderingMode mode;
  };
  // Words match exactly, case included: "Software" is as unknown as "gpu", and an unknown, empty
  // or absent word falls back to Automatic instead of failing.
  const Case cases[] = {
      {std::nullopt, RenderingMode::Automatic},  {"automatic", RenderingMode::Automatic},
      {"compatible", RenderingMode::Compatible}, {"software", RenderingMode::Software},
      {"Software", RenderingMode::Automatic},    {"", RenderingMode::Automatic},
      {"gpu", RenderingMode::Automatic},
  };
  for (const Case& c : cases) {
    // Labels the absent word "(none)" so that its trace differs from that of the empty string.
    SCOPED_TRACE(c.word.value_or("(none)"));
    EXPECT_EQ(renderingModeOf(c.word), c.mode);
  }
  // A mode must survive being written as a word and read back. If the two functions disagreed on a
  // spelling, Compatible or Software would silently return as Automatic.
  for (RenderingMode mode : {RenderingMode::Automatic, RenderingMode::Compatible, RenderingMode::Software}) {
    EXPECT_EQ(renderingModeOf(renderingWord(mode)), mode);
  }
}

}  // namespace

}  // namespace window
