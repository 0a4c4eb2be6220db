// Records as text: the time format of the store, the time bounds of a query, and the
// CSV (RFC 4180, UTF-8) and JSON forms `vexlonart-cli records` prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/sqlite_store.h"
#include "records/store.h"

namespace vx::records {

// 2026-05-25T08:01:02.345Z
std::string IsoTime(int64_t utcMs);

// A bound as the operator writes it: yyyy-mm-dd, yyyy-mm-ddThh:mm[:ss[.mmm]] (a blank
// may stand for the T), in the station's local time, or in UTC with a Z or with utc.
// Normalised to the store's format (UTC); an until bound that is a date alone stands
// for the end of that day. nullopt: not a time.
std::optional<std::string> ParseTimeBound(const std::string& text, bool until, bool utc = false);

// A serial number as the operator writes it: 1 to 10 decimal digits, at most
// 4294967295. The text as given; nullopt: not a serial number.
std::optional<std::string> CheckedSerial(const std::string& text);

// A chip's unique ID as the operator writes it: 24 hex digits in either case, with or
// without 0x. Upper case without the 0x; nullopt: not a chip ID.
std::optional<std::string> CheckedChipId(const std::string& text);

// The text as valid UTF-8: each byte that is not part of a well-formed sequence, and
// NUL, becomes \xHH (upper-case hex), so that nothing is lost and nothing is refused.
std::string ValidUtf8(const std::string& text);

// The image's CRC and sum as the log shows them: 0x6A5A.
std::string Hex4(uint16_t v);

// The yield in percent with one decimal, as the summary prints it ("66.7"); empty
// when no chip was made.
std::string Yield(int64_t ok, int64_t ng);

std::string CsvField(const std::string& text);
std::string RecordsCsv(const std::vector<StoredRecord>& records);
std::string RecordsJson(const std::vector<StoredRecord>& records);
std::string SummaryCsv(const std::vector<SummaryRow>& rows, Breakdown by);
std::string SummaryJson(const std::vector<SummaryRow>& rows, Breakdown by);
std::string SetAsideCsv(const std::vector<SetAsideRecord>& records);
std::string SetAsideJson(const std::vector<SetAsideRecord>& records);

}  // namespace vx::records
