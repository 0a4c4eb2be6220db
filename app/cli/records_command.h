// vexlonart-cli records: prints the stored production records or their summary. It
// has options of its own, so its command line is read apart from a run's.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/cmdline/cmdline.h"
#include "records/store.h"

namespace vx::cli {

inline constexpr int kExitRecords = 4;  // the records store failed (said on standard error)

struct RecordsArgs {
  cmdline::Parsed::Ask ask = cmdline::Parsed::Ask::Run;
  std::string error;     // with BadUsage: what is wrong
  std::string location;  // --records URL|FILE; empty: $VEXLONART_RECORDS, else records.sqlite
  enum class What { Records, Summary, SetAside, Migrate } what = What::Records;
  std::string format = "csv";
  records::SummaryAsk summary;  // its filter is the listing's too
};

const cmdline::Program& RecordsProgram();

// When the command line names the `records` command: its arguments without that word.
std::optional<std::vector<std::string>> RecordsCommandArgs(const std::vector<std::string>& args);
RecordsArgs ParseRecordsArgs(const std::vector<std::string>& args);

// Prints the records (or the summary) of the configured store to out; the reason of a
// failure goes to err. Returns the exit status.
int RunRecordsCommand(const RecordsArgs& args, const std::string& workDir, std::string& out, std::string& err);

}  // namespace vx::cli
