/*
 * Expands texts.inc into a constant table that lookups index directly by Text value.
 */
#include "core/texts.h"

namespace vx {

namespace {

constexpr TextRow kTexts[] = {
#define VX_TEXT(name, chinese, english) {Text::name, #name, chinese, english},
#include "core/texts.inc"
#undef VX_TEXT
};

// Row i must carry id i, because TextName and TextIn index without a check.
constexpr bool InOrder(std::span<const TextRow> rows) {
  if (rows.size() != static_cast<std::size_t>(Text::Count)) return false;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (static_cast<std::size_t>(rows[i].id) != i || !rows[i].chinese || !rows[i].english) return false;
  return true;
}
static_assert(InOrder(kTexts), "one row per text, in the order of Text, each with both languages");

}  // namespace

std::span<const TextRow> TextTable() { return kTexts; }

const char* TextName(Text id) { return kTexts[static_cast<std::size_t>(id)].name; }

// Text::Count is past the last row, so it must not be passed; any language but English gives
// Chinese.
const char* TextIn(Language language, Text id) {
  const TextRow& row = kTexts[static_cast<std::size_t>(id)];
  return language == Language::English ? row.english : row.chinese;
}

}  // namespace vx
