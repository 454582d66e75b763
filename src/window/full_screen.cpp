/*
 * A pure state machine: each event yields the next state and the actions the caller must carry
 * out. A request does not change state.window; that waits for WindowEntered or WindowLeft, and
 * pageAsked carries who asked across the gap.
 */
#include "window/full_screen.h"

namespace window {
namespace {

// Clearing pageAsked makes the coming WindowLeft save false, even if the window had gone full
// screen for the page.
FullScreenStep playerLeaves(FullScreenState state) {
  FullScreenActions actions;
  actions.setWindow = false;
  actions.leavePage = state.page;
  state.page = false;  // asked to leave once
  state.pageAsked = false;
  return {state, actions};
}

}  // namespace

FullScreenStep nextFullScreen(FullScreenState state, FullScreenEvent event) {
  FullScreenActions actions;
  switch (event) {
    case FullScreenEvent::Toggle:
      if (state.window) return playerLeaves(state);
      actions.setWindow = true;
      state.pageAsked = false;
      return {state, actions};
    case FullScreenEvent::PageEntered:
      state.page = true;
      // A window the player made full screen stays as it is, and stays the player's.
      if (state.window) return {state, actions};
      actions.setWindow = true;
      state.pageAsked = true;
      return {state, actions};
    case FullScreenEvent::PageLeft:
      state.page = false;
      // A window the player made full screen stays so when the page's element leaves.
      if (!state.window || !state.forPage) return {state, actions};
      actions.setWindow = false;
      state.pageAsked = true;
      return {state, actions};
    case FullScreenEvent::WindowEntered:
      // A repeated report must not recompute forPage, because pageAsked was already used up.
      if (state.window) return {state, actions};
      state.window = true;
      state.forPage = state.pageAsked;
      state.pageAsked = false;
      actions.menuBar = false;
      if (!state.forPage) actions.save = true;
      return {state, actions};
    case FullScreenEvent::WindowLeft:
      if (!state.window) return {state, actions};
      actions.menuBar = true;
      if (!state.pageAsked) actions.save = false;
      // Read before the reset below, which clears page.
      actions.leavePage = state.page;
      state = FullScreenState{};
      return {state, actions};
  }
  return {state, actions};
}

}  // namespace window
