// The page's files, built into the program from app/line/page/ (nothing is fetched
// from elsewhere).
#pragma once

namespace vx::line {

extern const char* const kPageHtml;
extern const char* const kPageScript;
extern const char* const kPageStyle;

}  // namespace vx::line
