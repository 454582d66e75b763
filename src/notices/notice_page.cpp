/*
 * Builds whole notice pages as strings. stopPage and updateNeededPage each pick two colours, a
 * heading, a paragraph and buttons, and pour them into the same template through fillNotice.
 * fillNotice copies slot text as it stands, so text that isn't meant as markup has to be escaped
 * before the call.
 */
#include "notices/notice_page.h"

#include "config/platform_words.h"
#include "config/settings.h"
#include "platform/text.h"
#include "resources/resources.h"
#include "warden/release_verdict.h"

namespace notices {

// Slots are searched in number order, each search starting after the last match. A missing slot is
// skipped; one placed before a lower-numbered slot stays in the page as typed. With glow X and
// heading Y, "a{{1}}b{{3}}" gives "aXbY": from goes 0, 6, 12, and {{2}} is passed over.
std::string fillNotice(std::string_view templateText, std::string_view glow, std::string_view headingEnd,
                       std::string_view heading, std::string_view paragraph, std::string_view buttons) {
  const std::string_view slots[] = {glow, headingEnd, heading, paragraph, buttons};
  std::string page;
  size_t from = 0;
  for (size_t index = 0; index < 5; ++index) {
    std::string marker = "{{" + std::to_string(index + 1) + "}}";
    size_t at = templateText.find(marker, from);
    if (at == std::string_view::npos) continue;
    page.append(templateText.substr(from, at - from));
    page.append(slots[index]);
    from = at + marker.size();
  }
  page.append(templateText.substr(from));
  return page;
}

// An absent reason equals neither word, so it gets the last sentence, just as an unknown reason
// does.
std::string stopParagraph(const std::optional<std::string>& reason) {
  if (reason == "rollback") {
    return "The world sent an older release than one " + config::words::kThisComputer +
           " already played. That isn't how the real Kavro works, so Kavro stopped here.";
  }
  if (reason == "page") {
    return "A page of the game didn't match Vantor's seal, so Kavro didn't open it. The connection may be "
           "tampered with.";
  }
  return "This isn't the real Kavro: Vantor's seal didn't check out. The connection may be tampered with, so "
         "Kavro stopped here.";
}

// The reason only selects a sentence and is never itself put into the page.
std::string stopPage(const std::optional<std::string>& reason) {
  std::string buttons =
      "<button class=\"go\" data-op=\"recheck\">Try again</button>"
      "<button data-op=\"site\">Open " +
      std::string(config::KavroSiteDomain) + " in the browser</button>";
  return fillNotice(resources::noticeHtml, "#3a1712", "#ffb36b", "Vantor's seal didn't hold", stopParagraph(reason),
                    buttons);
}

std::string readinessSentence(const util::JsonValue& shell) {
  auto latest = warden::shellLatest(shell);
  if (!latest) return "The new one is ready.";
  return "Kavro " + *latest + " is ready.";
}

// Returns plain text; a caller that puts it into a page must escape it, as updateNeededPage does.
std::string updateNeededParagraph(const util::JsonValue& shell) {
  return "This Kavro (" + std::string(config::KavroAppVersion) + ") is too old to play now. " +
         readinessSentence(shell) + " It takes a minute.";
}

std::string updateNeededPage(const util::JsonValue& shell) {
  std::string buttons =
      "<button class=\"go\" data-op=\"update\">Install the new Kavro</button>"
      "<button data-op=\"site\">Open " +
      std::string(config::KavroSiteDomain) + "</button>";
  // "latest" comes from the server: it is shown as text, never read as markup.
  return fillNotice(resources::noticeHtml, "#17311a", "#7dff6a", "Update needed",
                    platform::htmlEscape(updateNeededParagraph(shell)), buttons);
}

}  // namespace notices
