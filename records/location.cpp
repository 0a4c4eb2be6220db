#include "records/location.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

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

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> items;
  std::size_t from = 0;
  for (std::size_t comma; (comma = list.find(',', from)) != std::string::npos; from = comma + 1)
    items.push_back(list.substr(from, comma - from));
  items.push_back(list.substr(from));
  return items;
}

// libpq's options, by keyword, with values only.
std::map<std::string, std::string> Options(PQconninfoOption* options) {
  std::map<std::string, std::string> out;
  for (PQconninfoOption* o = options; o && o->keyword; ++o)
    if (o->val) out[o->keyword] = o->val;
  return out;
}

// The URL's text without its passwords, which go to found as written. The user part's
// password runs, as libpq reads it, from the first ':' to the first '@' that comes
// before any '/'; with `spoilt` (a password with a bare '@' or '/', which libpq reads
// as part of the host or the database) up to the URL's last '@' instead. A parameter
// whose name decodes to "password" goes whole.
std::string WithoutPasswords(const std::string& url, bool spoilt, std::vector<std::string>& found) {
  std::string out = url;
  const std::size_t start = out.find("://") + 3;
  std::size_t at = start;
  while (at < out.size() && out[at] != '@' && out[at] != '/') ++at;
  if (spoilt) at = out.rfind('@');
  std::size_t hostStart = start;
  if (at != std::string::npos && at < out.size() && out[at] == '@' && at >= start) {
    const std::size_t colon = out.find(':', start);
    if (colon < at) {
      found.push_back(out.substr(colon + 1, at - colon - 1));
      out.erase(colon, at - colon);
      at = colon;
    }
    hostStart = at + 1;
  }
  const std::size_t query = out.find('?', hostStart);
  if (query == std::string::npos) return out;
  std::string kept;
  const std::string rest = out.substr(query + 1);
  std::size_t from = 0;
  for (;;) {
    const std::size_t amp = rest.find('&', from);
    const std::string item = rest.substr(from, amp == std::string::npos ? std::string::npos : amp - from);
    const std::size_t equals = item.find('=');
    if (equals != std::string::npos && PercentDecoded(item.substr(0, equals)) == "password")
      found.push_back(item.substr(equals + 1));
    else if (!item.empty())
      kept += (kept.empty() ? "" : "&") + item;
    if (amp == std::string::npos) break;
    from = amp + 1;
  }
  return kept.empty() ? out.substr(0, query) : out.substr(0, query + 1) + kept;
}

// Whether a password holds a bare '@' or '/', which libpq would read as part of the
// host (a second '@' in it) or as the end of the user part (the password becomes the
// port); parameters after '?' may hide either from libpq's options, so the text tells.
bool SpoiltPassword(const std::string& url) {
  const std::size_t start = url.find("://") + 3;
  std::size_t p = start;
  while (p < url.size() && url[p] != '@' && url[p] != '/') ++p;
  if (p < url.size() && url[p] == '@') {
    const std::size_t hostEnd = url.find_first_of("/?", p + 1);
    return url.substr(p + 1, hostEnd == std::string::npos ? std::string::npos : hostEnd - p - 1).find('@') !=
           std::string::npos;
  }
  const std::size_t netlocEnd = url.find_first_of("/?", start);
  if (netlocEnd == std::string::npos || url.find('@', netlocEnd) == std::string::npos) return false;
  const std::string netloc = url.substr(start, netlocEnd - start);
  const std::size_t colon = netloc.rfind(':');
  return colon != std::string::npos && netloc.back() != ']' &&
         netloc.find_first_not_of("0123456789,", colon + 1) != std::string::npos;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// host:port for each host, then the database, with libpq's defaults (its environment
// variables, port 5432, the user's name for the database) where the URL names none.
std::string ServerKey(std::map<std::string, std::string> given) {
  std::map<std::string, std::string> defaults;
  if (PQconninfoOption* d = PQconndefaults()) {
    defaults = Options(d);
    PQconninfoFree(d);
  }
  auto value = [&](const char* key) {
    const auto g = given.find(key);
    if (g != given.end() && !g->second.empty()) return g->second;
    const auto d = defaults.find(key);
    return d != defaults.end() ? d->second : std::string();
  };
  const std::vector<std::string> hosts = Split(value("host")), addresses = Split(value("hostaddr")),
                                 ports = Split(value("port"));
  std::string key;
  for (std::size_t i = 0; i < std::max(hosts.size(), addresses.size()); ++i) {
    std::string host = i < hosts.size() ? hosts[i] : "";
    if (host.empty() && i < addresses.size()) host = addresses[i];
    if (!StartsWith(host, "/") && !StartsWith(host, "@")) host = Lower(host);  // DNS names have no case
    std::string port = ports.size() == 1 ? ports[0] : i < ports.size() ? ports[i] : "";
    if (port.empty()) port = "5432";
    key += (key.empty() ? "" : ",") + host + ":" + port;
  }
  std::string database = value("dbname");
  if (database.empty()) database = value("user");
  key += "/" + database;
  // What a service file names is read only when connecting: the service stands for it.
  if (!value("service").empty()) key = "service=" + value("service") + " " + key;
  return key;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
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
  if (!StartsWith(value, "postgresql://") && !StartsWith(value, "postgres://")) {
    where.sqlitePath = value.empty() ? local : value;
    where.shown = where.sqlitePath;
    return where;
  }
  where.server = true;
  where.url = value;
  where.sqlitePath = local;
  std::vector<std::string> found;
  std::string shown = WithoutPasswords(value, false, found);
  char* error = nullptr;
  if (PQconninfoOption* parsed = PQconninfoParse(value.c_str(), &error)) {
    const std::map<std::string, std::string> options = Options(parsed);
    PQconninfoFree(parsed);
    if (options.count("password")) found.push_back(options.at("password"));
    for (const auto& [key, list] : {std::pair<const char*, std::vector<std::string>*>{"host", &where.hosts},
                                    {"hostaddr", &where.addresses},
                                    {"port", &where.ports}})
      if (options.count(key)) *list = Split(options.at(key));
    if (SpoiltPassword(value)) {
      shown = WithoutPasswords(value, true, found);
      where.problem = "the URL cannot be read: write '@' as %40 and '/' as %2F in its user name and password";
    } else {
      where.serverKey = ServerKey(options);
    }
  } else {
    where.problem = "the URL cannot be read: " + Trimmed(error ? error : "out of memory");
  }
  PQfreemem(error);
  for (const std::string& secret : found) {
    if (secret.empty()) continue;
    where.secrets.push_back(secret);
    where.secrets.push_back(PercentDecoded(secret));
  }
  // The longest first, so that no part of one is left over from a shorter one.
  std::sort(where.secrets.begin(), where.secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() != b.size() ? a.size() > b.size() : a < b; });
  where.secrets.erase(std::unique(where.secrets.begin(), where.secrets.end()), where.secrets.end());
  // A last look with libpq's own eyes: the text shown must hold no password at all.
  if (PQconninfoOption* again = PQconninfoParse(shown.c_str(), nullptr)) {
    if (Options(again).count("password")) shown = value.substr(0, value.find("://") + 3) + "***";
    PQconninfoFree(again);
  }
  where.shown = Redacted(shown, where.secrets);
  where.problem = Redacted(where.problem, where.secrets);
  return where;
}

std::string Redacted(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
      text.replace(at, secret.size(), "***");
  }
  return text;
}

StationIdentity ResolveIdentity(const std::optional<std::string>& station, const std::optional<std::string>& lot,
                                const std::optional<std::string>& operatorName) {
  auto pick = [](const std::optional<std::string>& given, const char* variable) {
    if (given) return *given;
    const char* env = std::getenv(variable);
    return std::string(env ? env : "");
  };
  StationIdentity id;
  id.station = station && !station->empty() ? *station : StationName();
  id.lot = pick(lot, kLotVariable);
  id.operatorName = pick(operatorName, kOperatorVariable);
  return id;
}

std::optional<int> ResolveKeepDays(const std::optional<std::string>& given, std::string& why) {
  std::string text = given.value_or("");
  if (!given) {
    const char* env = std::getenv(kKeepDaysVariable);
    if (!env || !*env) return kDefaultKeepDays;
    text = env;
  }
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos ||
      std::atoi(text.c_str()) < 1 || std::atoi(text.c_str()) > 36500) {
    why = std::string(given ? "--keep-days" : kKeepDaysVariable) + " takes a number of days from 1 to 36500, not " +
          text;
    return std::nullopt;
  }
  return std::atoi(text.c_str());
}

std::string StationName() {
  const char* env = std::getenv(kStationVariable);
  if (env && *env) return env;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0]) return host;
  return "station";
}

}  // namespace vx::records
