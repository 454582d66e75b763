// Full screen by table: the player's ways and a page element's requestFullscreen() drive one
// window; only the player's changes are saved, and the menu bar goes while the window is full.
#include "window/full_screen.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace window {

namespace {

using E = FullScreenEvent;

// The words come in the fixed order window, save, menu bar, page, and the expected strings must
// keep it. An unset action adds no word, so "save-no" (store that full screen is off) stays
// distinct from saving nothing.
std::string describe(const FullScreenActions& a) {
  std::string text;
  if (a.setWindow) text += *a.setWindow ? "full " : "unfull ";
  if (a.save) text += *a.save ? "save-yes " : "save-no ";
  if (a.menuBar) text += *a.menuBar ? "menu-shown " : "menu-hidden ";
  if (a.leavePage) text += "leave-page ";
  // Every word ends in a space, so the last character is cut. A step without actions becomes "-",
  // which keeps its place in the list.
  return text.empty() ? "-" : text.substr(0, text.size() - 1);
}

// Runs the events from the first state; answers each step's actions, described.
std::vector<std::string> run(const std::vector<E>& events) {
  FullScreenState state;
  std::vector<std::string> said;
  for (E event : events) {
    auto step = nextFullScreen(state, event);
    // The state carries over, so the same event can answer differently: in the first row one
    // Toggle gives "full" and the next, after WindowEntered, gives "unfull".
    state = step.state;
    said.push_back(describe(step.actions));
  }
  return said;
}

// Needs as many actions as events, because run() answers one string for each event, even when
// nothing is to be done.
struct Case {
  const char* name;
  std::vector<E> events;
  std::vector<std::string> actions;
};

TEST(FullScreen, EachWayInAndOutByTable) {
  // Toggle alone asks for the window change; the save and the menu bar wait for WindowEntered or
  // WindowLeft, which report that it happened. Rows that end in PageLeft after WindowLeft check
  // that the page's late answer to leave-page does nothing more.
  const std::vector<Case> cases = {
      {"the player's toggle in and out is saved, and the menu bar follows",
       {E::Toggle, E::WindowEntered, E::Toggle, E::WindowLeft},
       {"full", "save-yes menu-hidden", "unfull", "save-no menu-shown"}},
      {"the window's own control (the window manager) counts as the player's",
       {E::WindowEntered, E::WindowLeft},
       {"save-yes menu-hidden", "save-no menu-shown"}},
      {"a page's full screen uses the window but is never saved",
       {E::PageEntered, E::WindowEntered, E::PageLeft, E::WindowLeft},
       {"full", "menu-hidden", "unfull", "menu-shown"}},
      {"F11 during the page's full screen leaves both and is saved as off",
       {E::PageEntered, E::WindowEntered, E::Toggle, E::WindowLeft, E::PageLeft},
       {"full", "menu-hidden", "unfull leave-page", "save-no menu-shown", "-"}},
      {"a page leaving the player's full screen leaves the window full",
       {E::Toggle, E::WindowEntered, E::PageEntered, E::PageLeft, E::Toggle, E::WindowLeft},
       {"full", "save-yes menu-hidden", "-", "-", "unfull", "save-no menu-shown"}},
      {"the player's toggle out while the page holds full screen asks the page to leave",
       {E::Toggle, E::WindowEntered, E::PageEntered, E::Toggle, E::WindowLeft, E::PageLeft},
       {"full", "save-yes menu-hidden", "-", "unfull leave-page", "save-no menu-shown", "-"}},
      {"the window manager ending a page's full screen ends the page's too",
       {E::PageEntered, E::WindowEntered, E::WindowLeft, E::PageLeft},
       {"full", "menu-hidden", "save-no menu-shown leave-page", "-"}},
      {"a second enter or leave from the window manager changes nothing",
       {E::WindowEntered, E::WindowEntered, E::WindowLeft, E::WindowLeft},
       {"save-yes menu-hidden", "-", "save-no menu-shown", "-"}},
      {"after a page's full screen the player's own is saved again",
       {E::PageEntered, E::WindowEntered, E::PageLeft, E::WindowLeft, E::Toggle, E::WindowEntered},
       {"full", "menu-hidden", "unfull", "menu-shown", "full", "save-yes menu-hidden"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // run() starts from a fresh state, so no row depends on the one before it. The lists are
    // compared whole, so a missing or extra action at any step fails the row.
    EXPECT_EQ(run(c.events), c.actions);
  }
}

}  // namespace

}  // namespace window
