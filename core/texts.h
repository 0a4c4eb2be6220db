// The domain's text catalogue: every text the console's domain writes (log lines,
// result-code and report texts, the captions it owns, refusals, the exit log) in
// both languages, reached by its name. The window's own captions, menus and dialogs
// are not here: they live in the window's Qt Linguist sources (ui/translations/).
//
// A new text gets one row in texts.inc: its name, its Chinese and its English; and,
// for the catalogue's test, its Chinese in tests/core/texts_chinese.txt
// (scripts/texts-chinese.py writes it). A format keeps the same conversions, in the
// same order, in both languages (the test checks it); Chinese texts keep their exact
// characters, full-width punctuation and blanks. The details a text takes as "%s"
// from a reader or the system (why a file was refused, an errno text) are English in
// both languages.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/language.h"
#include "core/strf.h"

namespace vx {

enum class Text : uint16_t {
#define VX_TEXT(name, chinese, english) name,
#include "core/texts.inc"
#undef VX_TEXT
  Count
};

struct TextRow {
  Text id;
  const char* name;  // the name in Text
  const char* chinese;
  const char* english;
};

// Every text, in the order of Text.
std::span<const TextRow> TextTable();

// The text in the language; never null.
const char* TextIn(Language language, Text id);
// Its name in Text ("ResultOk").
const char* TextName(Text id);

// The text's format filled in, printf-style, in the language.
template <typename... Args>
std::string FormatIn(Language language, Text id, Args... args) {
  return strf(TextIn(language, id), args...);
}

}  // namespace vx
