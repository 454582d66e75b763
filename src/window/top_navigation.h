#pragma once
// Which navigations of the main view are its top document's, as far as the shell's own script
// saw them begin. The engine names no frame when it asks about a navigation, but the shell's
// script in the top document sees the page's link clicks and form submissions there as they
// happen, and its word reaches the shell before the engine's question does.
#include <optional>
#include <string>

namespace window {

// The page followed a link or submitted a form in its top document.
struct TopNavigationNote {
  enum class Kind { Link, Form };
  Kind kind = Kind::Link;
  std::string url;       // the link's address, or the form's action
  bool trusted = false;  // the player's own click or submission, not one a script made
};

// How the engine describes a navigation it asks about.
enum class NavigationCause { LinkClicked, FormSubmitted, Other };

// Whether the note names this navigation: the same cause and address, where a form's query and
// fragment play no part (a form that gets puts its fields in the query).
bool noteNames(const TopNavigationNote& note, NavigationCause cause, const std::string& url);

}  // namespace window
