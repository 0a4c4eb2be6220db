// Records as text: the time format of the store, the time bounds of a query, and the
// CSV (RFC 4180, UTF-8) and JSON forms `vexlonart-cli records` prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/store.h"

namespace vx::records {

// 2026-05-25T08:01:02.345Z
std::string IsoTime(int64_t utcMs);

// A bound as the operator writes it, in UTC: yyyy-mm-dd, yyyy-mm-ddThh:mm[:ss[.mmm]]
// with an optional Z (a blank may stand for the T). Normalised to the store's format;
// an until bound that is a date alone stands for the end of that day. nullopt: not a time.
std::optional<std::string> ParseTimeBound(const std::string& text, bool until);

std::string CsvField(const std::string& text);
std::string RecordsCsv(const std::vector<StoredRecord>& records);
std::string RecordsJson(const std::vector<StoredRecord>& records);
std::string SummaryCsv(const std::vector<SummaryRow>& rows);
std::string SummaryJson(const std::vector<SummaryRow>& rows);

}  // namespace vx::records
