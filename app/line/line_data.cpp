/*
 * Turns the day's programming records into OK and NG figures by station, channel, hour and result
 * code, and writes these and search hits as JSON. TodayAt gives the day and its time window,
 * DayTally::update brings the running tally up to the store, snapshot copies it into display
 * order, and SnapshotJson renders that copy. The tally lives across calls: the first read takes
 * the whole day, later ones only ids above lastId_. For a single look, ReadSnapshot runs the same
 * path on a fresh tally. Searches stand apart: SearchFilter makes typed text into a filter, and
 * SearchJson wraps the records found.
 */
#include "line_data.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "link/protocol.h"
#include "records/format.h"

namespace vx::line {

namespace {

using records::Dialect;
using Json = nlohmann::ordered_json;

// Never throws: strtoll stops at the first character that is not a digit, and empty text gives 0.
int64_t Int(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// What every query of the day shares: the window ($1, $2) that an index on time
// answers, the programming commands, and the summary's own day ($3 offset, $4 day).
std::string DayWhere(Dialect dialect) {
  // The time window only narrows the search; the comparison with $4 decides the day. A record
  // without an offset of its own is placed by the fallback in $3.
  return " FROM records WHERE time >= $1 AND time < $2 AND command IN (" + records::ChipCommandsSql() + ") AND " +
         records::LocalDaySql(dialect, "coalesce(utc_offset_min, CAST($3 AS INTEGER))") + " = $4";
}

// The order must match $1 to $4 in DayWhere; callers append their own values from $5 on.
std::vector<std::string> DayParams(const Today& t) {
  return {t.since, t.until, std::to_string(t.fallbackOffsetMin), t.day};
}

// Goes through the text of records::Yield, so the number carries that function's rounding; an
// empty text becomes nullopt, and null in the JSON.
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
  // tm_gmtoff is in seconds east of UTC: at UTC+2, 7200 / 60 gives 120 minutes.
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
  // timegm reads the fields as UTC, where mktime would shift them by the local offset. For 10 May
  // the window runs from 9 May 10:00 to 11 May 12:00 UTC, the end excluded.
  const std::time_t start = timegm(&midnight);
  t.since = records::IsoTime((static_cast<int64_t>(start) - 14 * 3600) * 1000);
  t.until = records::IsoTime((static_cast<int64_t>(start) + 36 * 3600) * 1000);
  return t;
}

// Works on a copy and takes it over only on success, so a query that fails halfway leaves the
// former figures whole and the next call starts again from the same lastId_.
std::string DayTally::update(records::Store& store, Dialect dialect, const Today& today, Language language) {
  DayTally next = *this;
  const std::string why = next.read(store, dialect, today, language);
  if (why.empty()) *this = std::move(next);
  return why;
}

// Changes the tally as it goes, also when it then returns an error; update therefore calls it on a
// copy.
std::string DayTally::read(records::Store& store, Dialect dialect, const Today& today, Language language) {
  // The texts in codes_ are made in one language when a code is first counted, so a change of
  // language needs a fresh tally just as a new day does.
  if (today.day != day_ || language != language_) {
    *this = DayTally();
    day_ = today.day;
    language_ = language;
  }
  records::Rows rows;
  // The highest id is fixed first and bounds every query below, so a record stored in the meantime
  // is left whole to the next read instead of reaching some figures and not others.
  std::string why = store.select("SELECT coalesce(max(id), 0) FROM records", {}, rows);
  if (!why.empty()) return why;
  const int64_t upTo = rows.size() ? Int(rows.at(0, 0)) : 0;
  // loaded_ tells a day already read from one not yet read while the table is empty and both ids
  // may be 0.
  if (upTo == lastId_ && loaded_) return {};
  std::vector<std::string> params = DayParams(today);
  params.push_back(std::to_string(lastId_));
  params.push_back(std::to_string(upTo));
  const std::string arrived = " AND id > CAST($5 AS BIGINT) AND id <= CAST($6 AS BIGINT)";
  const std::string hour = records::LocalHourSql(dialect, "coalesce(utc_offset_min, CAST($3 AS INTEGER))");
  if (!loaded_) {
    // The day so far in one pass, grouped finely enough that every figure of the page
    // is a sum of its rows; then each socket's chips from its last OK on.
    why = store.select("SELECT station, channel, " + hour + ", result, result_code, count(*), " +
                           records::TimeTextSql(dialect, "max(time)") +
                           ", min(CASE WHEN result_code IS NULL THEN result_text END)" + DayWhere(dialect) + arrived +
                           " GROUP BY station, channel, 3, result, result_code",
                       params, rows);
    if (!why.empty()) return why;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      Tally& t = sockets_[{rows.at(r, 0), static_cast<int>(Int(rows.at(r, 1)))}];
      const bool ok = rows.at(r, 3) == "ok";
      std::optional<int> code;
      if (!rows.isNull(r, 4)) code = static_cast<int>(Int(rows.at(r, 4)));
      count(t, static_cast<int>(Int(rows.at(r, 2))), rows.at(r, 3), code, rows.at(r, 7), Int(rows.at(r, 5)));
      // One socket has a row for each hour and result, so its last OK is the latest over several
      // rows. Times are compared as text here and below, which needs one format that sorts by
      // time.
      if (ok) t.lastOk = std::max(t.lastOk, rows.at(r, 6));
    }
    std::vector<Key> all;
    for (const auto& [key, t] : sockets_) all.push_back(key);
    why = readTails(store, dialect, today, all, upTo);
  } else {
    // Only what arrived since, in order of arrival: a record a station forwards late
    // (with an older time) arrives late too and is counted then.
    why = store.select("SELECT station, channel, " + hour + ", result, result_code, result_text, " +
                           records::TimeTextSql(dialect, "time") + ", id" + DayWhere(dialect) + arrived + " ORDER BY id",
                       params, rows);
    if (!why.empty()) return why;
    std::vector<Key> late;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const Key key{rows.at(r, 0), static_cast<int>(Int(rows.at(r, 1)))};
      Tally& t = sockets_[key];
      const std::string& result = rows.at(r, 3);
      std::optional<int> code;
      if (!rows.isNull(r, 4)) code = static_cast<int>(Int(rows.at(r, 4)));
      count(t, static_cast<int>(Int(rows.at(r, 2))), result, code, rows.at(r, 5), 1);
      const std::string& time = rows.at(r, 6);
      // With equal times the higher id counts as the later chip, as in the ORDER BY of readTails.
      if (time >= t.socket.last.time) {
        t.socket.last = {time, result, code, rows.at(r, 5)};
        if (result == "ok") {
          t.socket.ngRun = 0;
          t.lastOk = time;
        } else {
          ++t.socket.ngRun;
        }
      } else if (time > t.lastOk) {
        // Made before the socket's last chip, after its last OK: within the run it
        // lengthens, or, an OK, it ends the run there: read that socket's run again.
        if (result == "ok") {
          t.lastOk = time;
          late.push_back(key);
        } else {
          ++t.socket.ngRun;
        }
      }
    }
    // Runs after the loop, so the recount covers everything up to upTo and replaces whatever the
    // loop had added to these runs.
    if (!late.empty()) why = readTails(store, dialect, today, late, upTo);
  }
  if (!why.empty()) return why;
  lastId_ = upTo;
  loaded_ = true;
  return {};
}

// Adds n chips of one kind to the socket, the hour and, unless OK, the code. Every result other
// than "ok" counts as NG.
void DayTally::count(Tally& t, int hour, const std::string& result, std::optional<int> code, const std::string& text,
                     int64_t n) {
  const bool ok = result == "ok";
  (ok ? t.socket.ok : t.socket.ng) += n;
  // An hour outside 0 to 23 is left out of the hourly figures but stays in the socket's.
  if (hour >= 0 && hour < 24) (ok ? hours_[hour].ok : hours_[hour].ng) += n;
  if (ok) return;
  CodeCount& c = codes_[{code, result}];
  // A count of 0 means the entry was just created by the lookup; its text is set once, so later
  // records with the same code and result keep the first one's text.
  if (c.count == 0) {
    c.code = code;
    c.result = result;
    if (code && *code >= 0 && *code <= 255)
      c.text = ResultText(static_cast<ResultCode>(*code), language_);
    else if (code)
      c.text = std::to_string(*code);
    else
      c.text = text;  // no code: the record's own text (a time-out, a run cut short)
  }
  c.count += n;
}

std::string DayTally::readTails(records::Store& store, Dialect dialect, const Today& today, const std::vector<Key>& keys,
                                int64_t upTo) {
  // Each socket's chips from its last OK on (all of the day's without one): its last
  // chip, and the NG chips after that OK.
  if (keys.empty()) return {};
  std::vector<std::string> params = DayParams(today);
  params.push_back(std::to_string(upTo));
  std::string any;
  for (const Key& key : keys) {
    const Tally& t = sockets_[key];
    params.push_back(key.station);
    params.push_back(std::to_string(key.channel));
    params.push_back(t.lastOk.empty() ? today.since : t.lastOk);
    // $1 to $4 are the day's and $5 is upTo, so the first key takes $6 to $8 (n = 8) and the
    // second $9 to $11.
    const std::size_t n = params.size();
    any += std::string(any.empty() ? "" : " OR ") + "(station = $" + std::to_string(n - 2) + " AND channel = CAST($" +
           std::to_string(n - 1) + " AS INTEGER) AND time >= $" + std::to_string(n) + ")";
  }
  records::Rows tail;
  const std::string why = store.select("SELECT station, channel, " + records::TimeTextSql(dialect, "time") +
                                           ", result, result_code, result_text" + DayWhere(dialect) +
                                           " AND id <= CAST($5 AS BIGINT) AND (" + any +
                                           ") ORDER BY station, channel, time, id",
                                       params, tail);
  if (!why.empty()) return why;
  // Cleared before the rows are walked, since the loop below adds to it. A key listed twice only
  // repeats its condition; its rows come back once and are not counted double.
  for (const Key& key : keys) sockets_[key].socket.ngRun = 0;
  for (std::size_t r = 0; r < tail.size(); ++r) {
    auto it = sockets_.find({tail.at(r, 0), static_cast<int>(Int(tail.at(r, 1)))});
    if (it == sockets_.end()) continue;
    Socket& s = it->second.socket;
    s.last.time = tail.at(r, 2);
    s.last.result = tail.at(r, 3);
    s.last.code.reset();
    if (!tail.isNull(r, 4)) s.last.code = static_cast<int>(Int(tail.at(r, 4)));
    s.last.text = tail.at(r, 5);
    // Rows come oldest first, so OK, NG, NG ends at 2, and the last row of a socket leaves its
    // chip in s.last.
    s.ngRun = s.last.result == "ok" ? 0 : s.ngRun + 1;
  }
  return {};
}

Snapshot DayTally::snapshot(int ngAlarm) const {
  Snapshot out;
  out.day = day_;
  out.ngAlarm = ngAlarm;
  out.hours = hours_;
  for (const auto& [k, c] : codes_) out.ngCodes.push_back(c);
  // Most frequent first; codes with equal counts keep the order of the map.
  std::stable_sort(out.ngCodes.begin(), out.ngCodes.end(),
                   [](const CodeCount& a, const CodeCount& b) { return a.count > b.count; });
  for (const auto& [key, t] : sockets_) {
    Socket socket = t.socket;
    socket.channel = key.channel;
    // An ngAlarm of 0 turns the mark off; with 3, a run of 3 is already failing.
    socket.failing = ngAlarm > 0 && socket.ngRun >= ngAlarm;
    // Compares with the last station only, so sockets_ must be ordered by station first; otherwise
    // one station would appear several times.
    if (out.stations.empty() || out.stations.back().name != key.station) out.stations.push_back({key.station, 0, 0, {}});
    Station& st = out.stations.back();
    st.ok += socket.ok;
    st.ng += socket.ng;
    st.sockets.push_back(socket);
  }
  return out;
}

// Reads the whole day anew at each call; on failure out is an empty Snapshot, not what it held
// before.
std::string ReadSnapshot(records::Store& store, Dialect dialect, const Today& today, int ngAlarm, Language language,
                         Snapshot& out) {
  DayTally tally;
  const std::string why = tally.update(store, dialect, today, language);
  out = why.empty() ? tally.snapshot(ngAlarm) : Snapshot();
  return why;
}

std::optional<records::Filter> SearchFilter(const std::string& given, std::string& why) {
  std::string text = given;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  // For blank text find_first_not_of gives npos, which min cuts to the size, so nothing is erased.
  text.erase(0, std::min(text.find_first_not_of(" \t"), text.size()));
  records::Filter f;
  if (const auto serial = records::CheckedSerial(text)) {
    // The way through a number drops leading zeros: "00042" searches for "42".
    f.serial = std::to_string(std::stoull(*serial));
    return f;
  }
  if (const auto id = records::CheckedChipId(text)) {
    f.chipUid = *id;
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
    // Merges ok, ng and yield into the object beside the name.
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
  // The overall yield is worked out from the summed counts, not averaged over the stations.
  j["total"] = Counts(ok, ng);
  j["stations"] = stations;
  Json hours = Json::array();
  // Hours without chips are written too, so the array has 24 entries and the index is the hour.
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
  // With replace, bytes that are not valid UTF-8 become the replacement character; the default
  // handler would throw on them, and station names and texts come from the records.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string SearchJson(const std::string& query, const records::Filter& filter,
                       const std::vector<records::StoredRecord>& found) {
  Json j;
  j["query"] = query;
  j["by"] = filter.serial.empty() ? "chip_id" : "serial";
  j["value"] = filter.serial.empty() ? filter.chipUid : filter.serial;
  std::string head = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Drops the closing brace so that the finished text of RecordsJson can be spliced in as the last
  // member without parsing it again: {"query":"42","by":"serial","value":"42" is continued with
  // ,"records": and the list.
  head.pop_back();
  std::string list = records::RecordsJson(found);
  while (!list.empty() && (list.back() == '\n' || list.back() == '\r')) list.pop_back();
  return head + ",\"records\":" + list + "}";
}

std::string ErrorJson(const std::string& why) {
  return Json({{"error", why}}).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace vx::line
