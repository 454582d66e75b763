/*
 * Compares a noted click or submission with a navigation, cause first, then address; neither kind
 * of note matches NavigationCause::Other.
 */
#include "window/top_navigation.h"

#include <string_view>

namespace window {
namespace {

// With neither mark present, find_first_of gives npos and substr keeps the whole address.
std::string_view withoutQuery(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

}  // namespace

bool noteNames(const TopNavigationNote& note, NavigationCause cause, const std::string& url) {
  if (note.kind == TopNavigationNote::Kind::Link) return cause == NavigationCause::LinkClicked && note.url == url;
  return cause == NavigationCause::FormSubmitted && withoutQuery(note.url) == withoutQuery(url);
}

}  // namespace window
