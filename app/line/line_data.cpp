#include "line_data.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <nlohmann/json.hpp>

#include "link/protocol.h"
#include "records/format.h"

namespace vx::line {

namespace {

using records::Dialect;
using Json = nlohmann::ordered_json;

int64_t Int(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

std::string Utc(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return buf;
}

// What every query of the day shares: the window ($1, $2) that an index on time
// answers, the programming commands, and the summary's own day ($3 offset, $4 day).
std::string DayWhere(Dialect dialect) {
  return " FROM records WHERE time >= $1 AND time < $2 AND command IN (" + records::ChipCommandsSql() + ") AND " +
         records::LocalDaySql(dialect, "coalesce(utc_offset_min, CAST($3 AS INTEGER))") + " = $4";
}

std::vector<std::string> DayParams(const Today& t) {
  return {t.since, t.until, std::to_string(t.fallbackOffsetMin), t.day};
}

std::optional<double> YieldNumber(int64_t ok, int64_t ng) {
  const std::string y = records::Yield(ok, ng);
  if (y.empty()) return std::nullopt;
  return std::stod(y);
}

Json Counts(int64_t ok, int64_t ng) {
  Json j;
  j["ok"] = ok;
  j["ng"] = ng;
  const auto y = YieldNumber(ok, ng);
  j["yield"] = y ? Json(*y) : Json(nullptr);
  return j;
}

}  // namespace

Today TodayAt(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  Today t;
  t.fallbackOffsetMin = static_cast<int>(local.tm_gmtoff / 60);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &local);
  t.day = day;
  // Midnight of that date as if it were UTC; the day's records lie within 14 hours
  // before it (UTC+14) to 12 hours after the next midnight (UTC-12).
  std::tm midnight{};
  midnight.tm_year = local.tm_year;
  midnight.tm_mon = local.tm_mon;
  midnight.tm_mday = local.tm_mday;
  const std::time_t start = timegm(&midnight);
  t.since = Utc(start - 14 * 3600);
  t.until = Utc(start + 36 * 3600);
  return t;
}

std::string ReadSnapshot(records::Store& store, Dialect dialect, const Today& today, int ngAlarm, Snapshot& out) {
  out = Snapshot();
  out.day = today.day;
  out.ngAlarm = ngAlarm;
  const std::vector<std::string> params = DayParams(today);
  // One pass over the day's chips, grouped finely enough that every figure of the page
  // is a sum of its rows.
  records::Rows rows;
  std::string why = store.select(
      "SELECT station, channel, " + records::LocalHourSql(dialect, "coalesce(utc_offset_min, CAST($3 AS INTEGER))") +
          ", result, result_code, count(*), " + records::TimeTextSql(dialect, "max(time)") +
          ", min(CASE WHEN result_code IS NULL THEN result_text END)" + DayWhere(dialect) +
          " GROUP BY station, channel, 3, result, result_code",
      params, rows);
  if (!why.empty()) return why;

  struct Key {
    std::string station;
    int channel;
    bool operator<(const Key& o) const { return station != o.station ? station < o.station : channel < o.channel; }
  };
  struct Seen {
    Socket socket;
    std::string lastOk;  // the time of its last OK chip, empty: none today
  };
  std::map<Key, Seen> sockets;
  std::map<std::pair<std::optional<int>, std::string>, CodeCount> codes;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Key key{rows.at(r, 0), static_cast<int>(Int(rows.at(r, 1)))};
    const int hour = static_cast<int>(Int(rows.at(r, 2)));
    const std::string& result = rows.at(r, 3);
    const int64_t count = Int(rows.at(r, 5));
    const std::string& latest = rows.at(r, 6);
    Seen& seen = sockets[key];
    seen.socket.channel = key.channel;
    const bool ok = result == "ok";
    (ok ? seen.socket.ok : seen.socket.ng) += count;
    if (hour >= 0 && hour < 24) (ok ? out.hours[hour].ok : out.hours[hour].ng) += count;
    if (ok) {
      seen.lastOk = std::max(seen.lastOk, latest);
      continue;
    }
    std::optional<int> code;
    if (!rows.isNull(r, 4)) code = static_cast<int>(Int(rows.at(r, 4)));
    CodeCount& c = codes[{code, result}];
    c.code = code;
    c.result = result;
    if (code && *code >= 0 && *code <= 255)
      c.text = ResultText(static_cast<ResultCode>(*code));
    else if (code)
      c.text = std::to_string(*code);
    else
      c.text = rows.at(r, 7);
    c.count += count;
  }
  for (auto& [k, c] : codes) out.ngCodes.push_back(c);
  std::stable_sort(out.ngCodes.begin(), out.ngCodes.end(),
                   [](const CodeCount& a, const CodeCount& b) { return a.count > b.count; });
  if (sockets.empty()) return {};

  // Each socket's chips from its last OK on (all of the day's without one): the last
  // chip, and the NG chips after that OK.
  std::vector<std::string> tailParams = params;
  std::string any;
  for (const auto& [key, seen] : sockets) {
    tailParams.push_back(key.station);
    tailParams.push_back(std::to_string(key.channel));
    tailParams.push_back(seen.lastOk.empty() ? today.since : seen.lastOk);
    const std::size_t n = tailParams.size();
    any += std::string(any.empty() ? "" : " OR ") + "(station = $" + std::to_string(n - 2) +
           " AND channel = CAST($" + std::to_string(n - 1) + " AS INTEGER) AND time >= $" + std::to_string(n) + ")";
  }
  records::Rows tail;
  why = store.select("SELECT station, channel, " + records::TimeTextSql(dialect, "time") +
                         ", result, result_code, result_text" + DayWhere(dialect) + " AND (" + any +
                         ") ORDER BY station, channel, time, id",
                     tailParams, tail);
  if (!why.empty()) return why;
  for (std::size_t r = 0; r < tail.size(); ++r) {
    auto it = sockets.find({tail.at(r, 0), static_cast<int>(Int(tail.at(r, 1)))});
    if (it == sockets.end()) continue;
    Socket& s = it->second.socket;
    s.last.time = tail.at(r, 2);
    s.last.result = tail.at(r, 3);
    s.last.code.reset();
    if (!tail.isNull(r, 4)) s.last.code = static_cast<int>(Int(tail.at(r, 4)));
    s.last.text = tail.at(r, 5);
    s.ngRun = s.last.result == "ok" ? 0 : s.ngRun + 1;
  }
  for (auto& [key, seen] : sockets) {
    seen.socket.failing = ngAlarm > 0 && seen.socket.ngRun >= ngAlarm;
    if (out.stations.empty() || out.stations.back().name != key.station) out.stations.push_back({key.station, 0, 0, {}});
    Station& st = out.stations.back();
    st.ok += seen.socket.ok;
    st.ng += seen.socket.ng;
    st.sockets.push_back(seen.socket);
  }
  return {};
}

std::optional<records::Filter> SearchFilter(const std::string& given, std::string& why) {
  std::string text = given;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  text.erase(0, std::min(text.find_first_not_of(" \t"), text.size()));
  records::Filter f;
  if (!text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos &&
      std::stoull(text) <= 0xFFFFFFFFull) {
    f.serial = std::to_string(std::stoull(text));
    return f;
  }
  std::string id = text;
  if (id.rfind("0x", 0) == 0 || id.rfind("0X", 0) == 0) id.erase(0, 2);
  for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (id.size() == 24 && id.find_first_not_of("0123456789ABCDEF") == std::string::npos) {
    f.chipUid = id;
    return f;
  }
  why = "give a serial number (0 to 4294967295) or a chip ID (24 hex digits)";
  return std::nullopt;
}

std::string SnapshotJson(const Snapshot& s, const std::string& store) {
  Json j;
  j["day"] = s.day;
  j["store"] = store;
  j["ng_alarm"] = s.ngAlarm ? Json(s.ngAlarm) : Json(nullptr);
  Json stations = Json::array();
  int64_t ok = 0, ng = 0;
  for (const Station& st : s.stations) {
    Json station = {{"station", st.name}};
    station.update(Counts(st.ok, st.ng));
    ok += st.ok;
    ng += st.ng;
    Json sockets = Json::array();
    for (const Socket& so : st.sockets) {
      Json socket = {{"channel", so.channel}};
      socket.update(Counts(so.ok, so.ng));
      socket["last"] = {{"time", so.last.time},
                        {"result", so.last.result},
                        {"result_code", so.last.code ? Json(*so.last.code) : Json(nullptr)},
                        {"result_text", so.last.text}};
      socket["ng_run"] = so.ngRun;
      socket["failing"] = so.failing;
      sockets.push_back(socket);
    }
    station["sockets"] = sockets;
    stations.push_back(station);
  }
  j["total"] = Counts(ok, ng);
  j["stations"] = stations;
  Json hours = Json::array();
  for (int h = 0; h < 24; ++h) {
    Json hour = {{"hour", h}};
    hour.update(Counts(s.hours[h].ok, s.hours[h].ng));
    hours.push_back(hour);
  }
  j["hours"] = hours;
  Json codes = Json::array();
  for (const CodeCount& c : s.ngCodes)
    codes.push_back({{"result_code", c.code ? Json(*c.code) : Json(nullptr)},
                     {"result", c.result},
                     {"text", c.text},
                     {"count", c.count}});
  j["ng_codes"] = codes;
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string SearchJson(const std::string& query, const records::Filter& filter,
                       const std::vector<records::StoredRecord>& found) {
  Json j;
  j["query"] = query;
  j["by"] = filter.serial.empty() ? "chip_id" : "serial";
  j["value"] = filter.serial.empty() ? filter.chipUid : filter.serial;
  std::string head = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  head.pop_back();
  std::string list = records::RecordsJson(found);
  while (!list.empty() && (list.back() == '\n' || list.back() == '\r')) list.pop_back();
  return head + ",\"records\":" + list + "}";
}

std::string ErrorJson(const std::string& why) {
  return Json({{"error", why}}).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace vx::line
