// Text fields that travel to the programmers or sit in project files are GBK bytes;
// everything else in the console is UTF-8.
#pragma once

#include <string>

namespace vx {

// UTF-8 to GBK; characters GBK cannot hold become "?".
std::string Utf8ToGbk(const std::string& utf8);
// GBK to UTF-8; bytes that are no GBK become "?".
std::string GbkToUtf8(const std::string& gbk);

// JSON string literal of UTF-8 text.
std::string JsonString(const std::string& text);

}  // namespace vx
