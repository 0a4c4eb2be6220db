/*
 * Turns stored records, summary rows and set-aside records into CSV or JSON text, and checks
 * times, serial numbers and chip ids given as text. Fields() and JsonObject() each lay out one
 * record, CsvLine() and JsonArray() frame the results, and the set-aside writers extend the same
 * layouts with three more values. ParseTimeBound() ends in IsoTime(), so time bounds come out in
 * that one format. The functions share no changing state.
 */
#include "records/format.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/text.h"

namespace vx::records {

namespace {

// The columns must match the order of Fields(). There is no line end here because SetAsideCsv()
// appends further columns.
const char* const kCsvHeader =
    "time,station,channel,port,programmer,command,chip,chip_series,chip_index,source_file,source_sha256,"
    "image_crc,image_sum,serial_number,chip_uid,result,result_code,result_text,duration_ms,record_key,"
    "lot,operator,utc_offset_min,arrival";

// Also false when the text is too short, so ParseTimeBound() can ask about a position without
// checking the length first.
bool Digits(const std::string& s, std::size_t at, std::size_t count) {
  if (at + count > s.size()) return false;
  for (std::size_t i = at; i < at + count; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Call it only on a range that Digits() has accepted, since std::stoi throws when it finds no
// number.
int Number(const std::string& s, std::size_t at, std::size_t count) { return std::stoi(s.substr(at, count)); }


// v is built by the caller even when present is false, which is why an absent number is passed as
// value_or(0); that 0 never reaches the output.
std::string Optional(bool present, const std::string& v) { return present ? v : std::string(); }

// The fields of a record as text, in the CSV header's order; empty for NULL.
std::vector<std::string> Fields(const StoredRecord& s) {
  const ChipRecord& r = s.record;
  return {s.time,
          s.station,
          std::to_string(r.channel),
          r.port,
          r.programmer,
          r.command,
          r.chip,
          std::to_string(r.chipSeries),
          std::to_string(r.chipIndex),
          r.sourceFile,
          r.sourceSha256,
          Hex4(r.imageCrc),
          Hex4(r.imageSum),
          r.serialNumber ? std::to_string(*r.serialNumber) : "",
          r.chipUid,
          RecordResultName(r.result),
          r.resultCode ? std::to_string(*r.resultCode) : "",
          r.resultText,
          std::to_string(r.durationMs),
          s.key,
          s.lot,
          s.operatorName,
          Optional(s.utcOffsetMin.has_value(), std::to_string(s.utcOffsetMin.value_or(0))),
          std::to_string(s.id)};
}

// An empty chip uid, lot or operator becomes null, while other empty texts stay empty strings. The
// object must end in a single closing brace, which SetAsideJson() removes to add its keys.
std::string JsonObject(const StoredRecord& s) {
  const ChipRecord& r = s.record;
  auto text = [](const std::string& v) { return JsonString(v); };
  auto nullable = [](bool present, const std::string& v) { return present ? v : std::string("null"); };
  return "{\"time\": " + text(s.time) + ", \"station\": " + text(s.station) +
         ", \"channel\": " + std::to_string(r.channel) + ", \"port\": " + text(r.port) +
         ", \"programmer\": " + text(r.programmer) + ", \"command\": " + text(r.command) +
         ", \"chip\": " + text(r.chip) + ", \"chip_series\": " + std::to_string(r.chipSeries) +
         ", \"chip_index\": " + std::to_string(r.chipIndex) + ", \"source_file\": " + text(r.sourceFile) +
         ", \"source_sha256\": " + text(r.sourceSha256) + ", \"image_crc\": " + text(Hex4(r.imageCrc)) +
         ", \"image_sum\": " + text(Hex4(r.imageSum)) +
         ", \"serial_number\": " + nullable(r.serialNumber.has_value(), std::to_string(r.serialNumber.value_or(0))) +
         ", \"chip_uid\": " + nullable(!r.chipUid.empty(), text(r.chipUid)) +
         ", \"result\": " + text(RecordResultName(r.result)) +
         ", \"result_code\": " + nullable(r.resultCode.has_value(), std::to_string(r.resultCode.value_or(0))) +
         ", \"result_text\": " + text(r.resultText) + ", \"duration_ms\": " + std::to_string(r.durationMs) +
         ", \"record_key\": " + text(s.key) + ", \"lot\": " + nullable(!s.lot.empty(), text(s.lot)) +
         ", \"operator\": " + nullable(!s.operatorName.empty(), text(s.operatorName)) +
         ", \"utc_offset_min\": " + nullable(s.utcOffsetMin.has_value(), std::to_string(s.utcOffsetMin.value_or(0))) +
         ", \"arrival\": " + std::to_string(s.id) + "}";
}

std::string CsvLine(const std::vector<std::string>& fields) {
  std::string out;
  // Quoting happens here, so fields must arrive raw; quoting them earlier would double their
  // quotes.
  for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + CsvField(fields[i]);
  return out + "\r\n";
}

// Separators go before each item, so none trails the last one. An empty list gives "[]" and a line
// feed.
template <typename T, typename F>
std::string JsonArray(const std::vector<T>& items, F object) {
  std::string out = "[";
  for (std::size_t n = 0; n < items.size(); ++n) out += (n ? ",\n  " : "\n  ") + object(items[n]);
  return out + (items.empty() ? "]\n" : "\n]\n");
}

// The name serves as CSV heading and as JSON key. Null, for Breakdown::None, makes both summary
// writers leave the column out.
const char* ByName(Breakdown by) {
  switch (by) {
    case Breakdown::Channel: return "channel";
    case Breakdown::Code: return "result_code";
    case Breakdown::Project: return "source_file";
    case Breakdown::None: break;
  }
  return nullptr;
}

}  // namespace

// The share of ok in percent with one decimal: 2 ok and 1 ng give "66.7". With nothing counted the
// result is empty instead of a division by zero, and SummaryJson() turns that into null.
std::string Yield(int64_t ok, int64_t ng) {
  if (ok + ng == 0) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.1f", 100.0 * static_cast<double>(ok) / static_cast<double>(ok + ng));
  return buf;
}

std::string Hex4(uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%04X", v);
  return buf;
}

// The width is fixed for four-digit years, so such times sort as plain strings in time order.
std::string IsoTime(int64_t utcMs) {
  int64_t seconds = utcMs / 1000, ms = utcMs % 1000;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder. For -1 the
  // parts 0 and -1 become -1 and 999, which prints as 1969-12-31T23:59:59.999Z.
  if (ms < 0) {
    ms += 1000;
    seconds -= 1;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

// Takes a date alone, or a date with hours and minutes, then optional seconds, then optional
// three-digit milliseconds. Anything else gives nullopt. The result is in UTC, whichever zone the
// input was read in.
std::optional<std::string> ParseTimeBound(const std::string& in, bool until, bool utc) {
  std::string s = in;
  if (!s.empty() && (s.back() == 'Z' || s.back() == 'z')) {
    s.pop_back();
    // A trailing Z overrides the caller's choice of zone.
    utc = true;
  }
  // The length test comes before s[4] and s[7] are read, so short input is refused without reading
  // past its end.
  if (!Digits(s, 0, 4) || s.size() < 10 || s[4] != '-' || !Digits(s, 5, 2) || s[7] != '-' || !Digits(s, 8, 2))
    return std::nullopt;
  using namespace std::chrono;
  year_month_day day{year{Number(s, 0, 4)}, month{static_cast<unsigned>(Number(s, 5, 2))},
                     std::chrono::day{static_cast<unsigned>(Number(s, 8, 2))}};
  // Refuses dates such as 2023-02-29, which mktime() and timegm() would quietly carry over into
  // March.
  if (!day.ok()) return std::nullopt;
  int hour = 0, minute = 0, second = 0, ms = 0;
  if (s.size() == 10) {
    // Going through sys_days carries month and year ends: 2024-02-29 becomes 2024-03-01.
    if (until) day = year_month_day{sys_days{day} + days{1}};  // the whole day: up to the start of the next
  } else {
    if ((s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !Digits(s, 11, 2) || s.size() < 16 || s[13] != ':' ||
        !Digits(s, 14, 2))
      return std::nullopt;
    hour = Number(s, 11, 2);
    minute = Number(s, 14, 2);
    // at moves past each accepted part: 16 after the minutes, 19 after the seconds, 23 after the
    // milliseconds.
    std::size_t at = 16;
    if (s.size() > at) {
      if (s[at] != ':' || !Digits(s, at + 1, 2)) return std::nullopt;
      second = Number(s, at + 1, 2);
      at += 3;
      if (s.size() > at) {
        if (s[at] != '.' || !Digits(s, at + 1, 3) || s.size() != at + 4) return std::nullopt;
        ms = Number(s, at + 1, 3);
        at += 4;
      }
    }
    // Two digits may still say 25 or 61, which the conversion would carry into the next hour or
    // day.
    if (s.size() != at || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = static_cast<int>(day.year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(day.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(day.day()));
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;  // whatever the rules of that day say
  // timegm() reads the fields as UTC, mktime() as the machine's local time.
  const std::time_t t = utc ? timegm(&tm) : mktime(&tm);
  return IsoTime(static_cast<int64_t>(t) * 1000 + ms);
}

// The limit of ten digits comes before std::stoull, which therefore cannot overflow; the value
// must then fit 32 bits, so 4294967295 passes and 4294967296 does not. The text is returned as
// given, leading zeros included.
std::optional<std::string> CheckedSerial(const std::string& text) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos ||
      std::stoull(text) > 0xFFFFFFFFull)
    return std::nullopt;
  return text;
}

// Yields exactly 24 uppercase hex digits. The optional 0x prefix is removed first, so it does not
// count toward the length.
std::optional<std::string> CheckedChipId(const std::string& text) {
  std::string id = text;
  if (id.rfind("0x", 0) == 0 || id.rfind("0X", 0) == 0) id.erase(0, 2);
  // std::toupper is undefined for negative values, which a plain char above 0x7F can be.
  for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (id.size() != 24 || id.find_first_not_of("0123456789ABCDEF") != std::string::npos) return std::nullopt;
  return id;
}

// Copies well-formed sequences unchanged and writes every other byte as a visible escape, so a
// lone byte FF becomes the four characters \xFF. Backslashes already in the text are not doubled,
// so the result cannot be reliably turned back.
std::string ValidUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  auto escape = [&](unsigned char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", c);
    out += buf;
  };
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = b[i];
    std::size_t length = 0;
    uint32_t low = 0;  // the least code point of that length: anything below is overlong
    // Bytes that fit no range keep length 0 and are escaped: NUL, stray continuation bytes, C0 and
    // C1, which could only start overlong forms, and F5 upward.
    if (c >= 0x01 && c < 0x80) length = 1;
    else if (c >= 0xC2 && c < 0xE0) length = 2, low = 0x80;
    else if (c >= 0xE0 && c < 0xF0) length = 3, low = 0x800;
    else if (c >= 0xF0 && c < 0xF5) length = 4, low = 0x10000;
    // A sequence cut off by the end of the text is refused before its missing bytes would be read.
    bool good = length > 0 && i + length <= n;
    // The mask keeps the lead byte's payload bits. For E2 82 AC it is 0F, leaving 2; the next
    // bytes make that 0x82 and then 0x20AC.
    uint32_t point = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t k = 1; good && k < length; ++k) {
      good = (b[i + k] & 0xC0) == 0x80;
      point = (point << 6) | (b[i + k] & 0x3F);
    }
    // Surrogates are refused although their bytes look regular: ED A0 80 decodes to 0xD800.
    good = good && point >= low && point <= 0x10FFFF && (point < 0xD800 || point > 0xDFFF);
    if (good) {
      out.append(text, i, length);
      i += length;
    } else {
      escape(c);
      // Only one byte is skipped, so a good character right behind a bad byte survives: E2 41
      // gives \xE2 and then A.
      ++i;
    }
  }
  return out;
}

// Quotes are added only where a comma, quote or line break needs them, and inner quotes are
// doubled: a"b becomes "a""b".
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string RecordsCsv(const std::vector<StoredRecord>& records) {
  std::string out = std::string(kCsvHeader) + "\r\n";
  for (const StoredRecord& r : records) out += CsvLine(Fields(r));
  return out;
}

std::string RecordsJson(const std::vector<StoredRecord>& records) { return JsonArray(records, JsonObject); }

std::string SummaryCsv(const std::vector<SummaryRow>& rows, Breakdown by) {
  const char* column = ByName(by);
  std::string out = std::string("day,station,chip,") + (column ? std::string(column) + "," : "") + "kind,ok,ng,yield\r\n";
  for (const SummaryRow& r : rows) {
    std::vector<std::string> fields = {r.day, r.station, r.chip};
    if (column) fields.push_back(r.by);
    // Only rows of kind "chips" carry a yield; for others the field stays empty, which keeps the
    // column count equal.
    for (const std::string& f :
         {r.kind, std::to_string(r.ok), std::to_string(r.ng), r.kind == "chips" ? Yield(r.ok, r.ng) : std::string()})
      fields.push_back(f);
    out += CsvLine(fields);
  }
  return out;
}

std::string SummaryJson(const std::vector<SummaryRow>& rows, Breakdown by) {
  const char* column = ByName(by);
  return JsonArray(rows, [&](const SummaryRow& r) {
    std::string byField;
    if (column) {
      // Channels and result codes are written as bare JSON numbers, so r.by must hold numeric text
      // for them; a source file is quoted and escaped.
      const bool number = by != Breakdown::Project;
      byField = ", \"" + std::string(column) + "\": " +
                (r.by.empty() ? std::string("null") : number ? r.by : JsonString(r.by));
    }
    const std::string yield = r.kind == "chips" ? Yield(r.ok, r.ng) : "";
    return "{\"day\": " + JsonString(r.day) + ", \"station\": " + JsonString(r.station) +
           ", \"chip\": " + JsonString(r.chip) + byField + ", \"kind\": " + JsonString(r.kind) +
           ", \"ok\": " + std::to_string(r.ok) + ", \"ng\": " + std::to_string(r.ng) +
           ", \"yield\": " + (yield.empty() ? "null" : yield) + "}";
  });
}

std::string SetAsideCsv(const std::vector<SetAsideRecord>& records) {
  std::string out = std::string(kCsvHeader) + ",server,set_aside_reason,set_aside_time\r\n";
  for (const SetAsideRecord& r : records) {
    std::vector<std::string> fields = Fields(r.record);
    // These three must follow the order of the columns added to the header above.
    fields.insert(fields.end(), {r.server, r.reason, r.time});
    out += CsvLine(fields);
  }
  return out;
}

std::string SetAsideJson(const std::vector<SetAsideRecord>& records) {
  return JsonArray(records, [](const SetAsideRecord& r) {
    std::string object = JsonObject(r.record);
    // Reopens the object by dropping its closing brace, so the extra keys sit beside the record's
    // own.
    object.pop_back();
    return object + ", \"server\": " + JsonString(r.server) + ", \"set_aside_reason\": " + JsonString(r.reason) +
           ", \"set_aside_time\": " + JsonString(r.time) + "}";
  });
}

}  // namespace vx::records
