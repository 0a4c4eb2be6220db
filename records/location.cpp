#include "records/location.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace vx::records {

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string PercentDecoded(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Takes the password out of a URL's user part and out of a password=... parameter.
std::string WithoutPassword(const std::string& url, std::string& password) {
  std::string out = url;
  const std::size_t scheme = out.find("://");
  const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t end = out.find_first_of("/?", start);
  const std::size_t at = out.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at != std::string::npos && at >= start) {
    const std::size_t colon = out.find(':', start);
    if (colon != std::string::npos && colon < at) {
      password = out.substr(colon + 1, at - colon - 1);
      out.erase(colon, at - colon);
    }
  }
  const std::size_t query = out.find('?');
  if (query != std::string::npos) {
    std::string head = out.substr(0, query);
    std::string rest = out.substr(query + 1), kept;
    std::size_t pos = 0;
    while (pos <= rest.size()) {
      std::size_t amp = rest.find('&', pos);
      std::string item = rest.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
      if (StartsWith(item, "password=")) {
        password = item.substr(9);
      } else if (!item.empty()) {
        kept += (kept.empty() ? "" : "&") + item;
      }
      if (amp == std::string::npos) break;
      pos = amp + 1;
    }
    out = kept.empty() ? head : head + "?" + kept;
  }
  return out;
}

}  // namespace

StoreLocation ResolveLocation(const std::string& configured, const std::string& workDir) {
  StoreLocation where;
  std::string value = configured;
  if (value.empty()) {
    const char* env = std::getenv(kLocationVariable);
    if (env) value = env;
  }
  const std::string local = (std::filesystem::path(workDir) / kLocalFileName).string();
  if (StartsWith(value, "postgresql://") || StartsWith(value, "postgres://")) {
    where.server = true;
    where.url = value;
    where.shown = WithoutPassword(value, where.password);
    where.sqlitePath = local;
  } else {
    where.sqlitePath = value.empty() ? local : value;
    where.shown = where.sqlitePath;
  }
  return where;
}

std::string Redacted(std::string text, const std::string& password) {
  if (password.empty()) return text;
  for (const std::string& form : {password, PercentDecoded(password)}) {
    if (form.empty()) continue;
    for (std::size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + 3))
      text.replace(at, form.size(), "***");
  }
  return text;
}

std::string StationName() {
  const char* env = std::getenv(kStationVariable);
  if (env && *env) return env;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0]) return host;
  return "station";
}

}  // namespace vx::records
