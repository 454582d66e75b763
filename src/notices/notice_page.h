#pragma once
// The stop page and the update-needed page, both filled from one template.
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace notices {

// Fills the slots {{1}} to {{5}} of the template in one pass; text put into a slot is not read again.
std::string fillNotice(std::string_view templateText, std::string_view glow, std::string_view headingEnd,
                       std::string_view heading, std::string_view paragraph, std::string_view buttons);

std::string stopParagraph(const std::optional<std::string>& reason);
std::string stopPage(const std::optional<std::string>& reason);

// "Kavro 1.3 is ready." from the section's "latest", else "The new one is ready.".
std::string readinessSentence(const util::JsonValue& shell);
std::string updateNeededParagraph(const util::JsonValue& shell);
std::string updateNeededPage(const util::JsonValue& shell);

}  // namespace notices
