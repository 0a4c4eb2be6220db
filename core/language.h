// The language of the texts the console writes: the log, the CLI's output, the
// records' texts. Chinese is the default; the choice never touches the wire, the
// project files or an exit status.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vx {

enum class Language : uint8_t { Chinese, English };

inline constexpr Language kDefaultLanguage = Language::Chinese;

// "zh" or "en"; anything else is no language.
constexpr std::optional<Language> ParseLanguage(std::string_view text) {
  if (text == "zh") return Language::Chinese;
  if (text == "en") return Language::English;
  return std::nullopt;
}

// The word that chooses the language: "zh" or "en".
constexpr const char* LanguageCode(Language language) { return language == Language::English ? "en" : "zh"; }

}  // namespace vx
