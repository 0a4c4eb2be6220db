#include "core/text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>

namespace vx {

namespace {

// Bytes of the whole UTF-8 character at s (one that GBK has no code for), or 0 when
// s does not start a valid sequence.
std::size_t Utf8CharLength(const unsigned char* s, std::size_t n) {
  const unsigned c = s[0];
  std::size_t len = 0;
  unsigned lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  }
  if (len == 0 || n < len || s[1] < lo || s[1] > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
  }
  return len;
}

// Bytes of the whole GBK character at s (one without a Unicode mapping), or 0.
std::size_t GbkCharLength(const unsigned char* s, std::size_t n) {
  if (n < 2 || s[0] < 0x81 || s[0] > 0xFE) return 0;
  return (s[1] >= 0x40 && s[1] <= 0xFE && s[1] != 0x7F) ? 2 : 0;
}

std::string Convert(const std::string& in, const char* to, const char* from,
                    std::size_t (*charLength)(const unsigned char*, std::size_t)) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return in;
  std::string out;
  out.reserve(in.size() * 2);
  char* src = const_cast<char*>(in.data());
  std::size_t srcLeft = in.size();
  char buf[256];
  while (srcLeft > 0) {
    char* dst = buf;
    std::size_t dstLeft = sizeof buf;
    std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buf, static_cast<std::size_t>(dst - buf));
    if (r == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) continue;
      // A whole character the target cannot hold becomes one "?"; a byte that starts
      // no whole character becomes one "?" alone, and the bytes after it are read again.
      out.push_back('?');
      std::size_t skip = charLength(reinterpret_cast<const unsigned char*>(src), srcLeft);
      if (skip == 0) skip = 1;
      src += skip;
      srcLeft -= skip;
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::string Utf8ToGbk(const std::string& utf8) { return Convert(utf8, "GBK", "UTF-8", Utf8CharLength); }
std::string GbkToUtf8(const std::string& gbk) { return Convert(gbk, "UTF-8", "GBK", GbkCharLength); }

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace vx
