// What the line page shows, read from the records: today's chips per station and
// socket, the yield per hour, the NG chips by result code, the sockets that are
// failing; and the records of one chip, found by its serial number or unique ID.
// Only SELECTs, each with its values as parameters.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/language.h"
#include "records/store.h"

namespace vx::line {

// The page's day: the local day of this machine, as `vexlonart-cli records --summary`
// counts it (each record on its station's local day).
struct Today {
  std::string day;           // yyyy-mm-dd
  std::string since, until;  // a UTC window that holds that day in every offset (-12 h to +14 h)
  int fallbackOffsetMin = 0; // the day of records that carry no offset of their own
};
Today TodayAt(std::time_t now);

struct LastChip {
  std::string time;  // UTC, ISO 8601 with milliseconds
  std::string result;  // ok, failed, timed out
  std::optional<int> code;
  std::string text;  // the record's result text, as the log showed it
};

struct Socket {
  int channel = 0;
  int64_t ok = 0, ng = 0;
  LastChip last;
  int64_t ngRun = 0;  // NG chips in a row up to the last one (an OK ends a run)
  bool failing = false;  // ngRun reached the alarm
};

struct Station {
  std::string name;
  int64_t ok = 0, ng = 0;
  std::vector<Socket> sockets;  // by channel
};

struct HourCount {
  int64_t ok = 0, ng = 0;
};

struct CodeCount {
  std::optional<int> code;  // none: timed out, or stopped before it ended
  std::string result;       // failed or timed out
  std::string text;
  int64_t count = 0;
};

struct Snapshot {
  std::string day;
  int ngAlarm = 0;  // 0: no socket is marked
  std::vector<Station> stations;  // by name
  std::array<HourCount, 24> hours{};  // by the stations' local hour
  std::vector<CodeCount> ngCodes;  // largest first
};

// The day's chips (auto, program, stand-alone), kept up to date: read once in full,
// then only the records that arrived since (by arrival number, which on a line's
// server is handed out in the order the records become visible, so none is missed).
class DayTally {
 public:
  // Reads what arrived since the last call (all of the day's at first, and again
  // when the day or the language changes). A failure leaves the tally as it was.
  std::string update(records::Store& store, records::Dialect dialect, const Today& today, Language language);
  Snapshot snapshot(int ngAlarm) const;

 private:
  struct Key {
    std::string station;
    int channel;
    bool operator<(const Key& o) const { return station != o.station ? station < o.station : channel < o.channel; }
  };
  struct Tally {
    Socket socket;
    std::string lastOk;  // the time of its last OK chip; empty: none today
  };
  std::string read(records::Store& store, records::Dialect dialect, const Today& today, Language language);
  void count(Tally& t, int hour, const std::string& result, std::optional<int> code, const std::string& text,
             int64_t n);
  std::string readTails(records::Store& store, records::Dialect dialect, const Today& today,
                        const std::vector<Key>& keys, int64_t upTo);

  std::string day_;
  Language language_ = kDefaultLanguage;
  bool loaded_ = false;
  int64_t lastId_ = 0;  // every record up to this arrival number is counted
  std::map<Key, Tally> sockets_;
  std::array<HourCount, 24> hours_{};
  std::map<std::pair<std::optional<int>, std::string>, CodeCount> codes_;
};

// The day's figures read afresh; the result codes' texts in language.
std::string ReadSnapshot(records::Store& store, records::Dialect dialect, const Today& today, int ngAlarm,
                         Language language, Snapshot& out);

// The search box's text as a lookup: a serial number (decimal, 0 to 4294967295) or a
// chip's unique ID (24 hex digits, any case, 0x allowed); nullopt with why otherwise.
std::optional<records::Filter> SearchFilter(const std::string& text, std::string& why);

// JSON of the API (docs/line.md).
std::string SnapshotJson(const Snapshot& s, const std::string& store);
std::string SearchJson(const std::string& query, const records::Filter& filter,
                       const std::vector<records::StoredRecord>& found);
std::string ErrorJson(const std::string& why);

}  // namespace vx::line
