#include "engine/startup.h"

#include <filesystem>
#include <system_error>

#include "chips/optionbytes.h"
#include "engine/chip_records.h"
#include "engine/logfile.h"
#include "engine/supervision.h"
#include "link/discovery.h"

namespace vx {

namespace {

// While it lives, the console's lister: the first listing of the console's own lister,
// given again to every later call.
class ListedOnce : public PortLister {
 public:
  explicit ListedOnce(Console& console) : console_(console), real_(console.lister) {
    if (real_) console_.lister = this;
  }
  ~ListedOnce() override { console_.lister = real_; }
  ListedOnce(const ListedOnce&) = delete;
  ListedOnce& operator=(const ListedOnce&) = delete;

  std::vector<std::string> listPorts() override {
    if (!taken_) {
      ports_ = real_->listPorts();
      refused_ = real_->refusedPorts();
      taken_ = true;
    }
    return ports_;
  }
  std::vector<RefusedPort> refusedPorts() override { return refused_; }

 private:
  Console& console_;
  PortLister* real_;
  bool taken_ = false;
  std::vector<std::string> ports_;
  std::vector<RefusedPort> refused_;
};

}  // namespace

void InitConsole(Console& console) {
  TargetChip& chip = console.chip;
  ProgSettings& s = console.settings;
  ConsoleValues& v = console.values;
  // The start values are the records' own (core/state.h); these are the fields that
  // start-up puts back.
  const TargetChip startChip;
  const ProgSettings startSettings;
  const ConsoleValues startValues;

  s.chipOptions = startSettings.chipOptions;
  v.imageFromObjectFile = startValues.imageFromObjectFile;
  v.imageLoaded = startValues.imageLoaded;
  chip.chipSelected = startChip.chipSelected;
  s.programOptionBytes = startSettings.programOptionBytes;
  chip.flashSizeKB = startChip.flashSizeKB;
  chip.sectorSize = startChip.sectorSize;
  chip.sectorCount = startChip.sectorCount;
  chip.seriesCode = startChip.seriesCode;
  chip.familyCode = startChip.familyCode;
  chip.chipIndex = startChip.chipIndex;
  s.deviceFlags |= device_flags::kSetForEveryChip;
  chip.eepSize = startChip.eepSize;
  s.progOptions = startSettings.progOptions;
  s.outputOptions = startSettings.outputOptions;
  s.blankOptions = startSettings.blankOptions;
  s.extraOptions = startSettings.extraOptions;
  s.serialAddress = startSettings.serialAddress;

  Controls& c = console.controls;
  c.page = Page::ChipSetting;
  c.chipNameText = console.text(Text::ChipPrompt);
  c.otpPageVisible = false;
  console.controlsChanged();
}

void StartUp(Console& console, const std::string& workDir) {
  BeginStartUp(console, workDir);
  SearchAtStartUp(console);
}

void BeginStartUp(Console& console, const std::string& workDir) {
  console.values.workDir = workDir;
  console.controls.settingsPage = 0;
  console.controlsChanged();

  console.logPlain(console.text(Text::Greeting));
  console.logPlain("");
  LogRecordNotices(console);  // where the records go

  // A missing Log directory only costs the exit log, which then reports its failure.
  std::error_code ec;
  const std::filesystem::path logDir = std::filesystem::path(workDir) / "Log";
  std::filesystem::create_directories(logDir, ec);
  if (!console.logStore && !ec) {
    const std::string why = AttachLogSpool(console, logDir.string());
    if (!why.empty()) console.logInfo(console.format(Text::LogFileUnwritable, logDir.string().c_str(), why.c_str()));
  }

  console.values.onlineCount = 0;
  for (ChannelState& ch : console.channels) {
    ch.connected = false;
    ch.autoChain = false;
    ch.busy = false;
    ch.blockTotal = 0;
    ch.blockPos = 0;
  }

  InitConsole(console);
  ResetStartupDefaults(console);
}

void SearchAtStartUp(Console& console) {
  // The three steps list the ports within a few milliseconds; one look at the system
  // serves them all (each look test-opens every candidate port).
  ListedOnce once(console);
  ListPorts(console);
  RefreshPorts(console);
  FindProgrammers(console);
}

void ClosePorts(Console& console) {
  for (int n = 1; n <= 4; ++n) {
    ChannelState& ch = console.channel(n);
    SayDroppedBytes(console, n);
    if (ch.port && ch.port->isOpen()) ch.port->close();
  }
}

std::string BusyChannelsText(const Console& console) {
  std::string channels;
  for (int n = 1; n <= 4; ++n) {
    if (!console.channel(n).busy) continue;
    channels += (channels.empty() ? "" : console.text(Text::ExitUnfinishedJoin)) + std::to_string(n);
  }
  return channels;
}

// Channels still at work when the console closes (the operator confirmed leaving, a
// stop signal, Ctrl+C): the exit log names them, as their records say
// "stopped before it ended".
void LogUnfinished(Console& console) {
  const std::string channels = BusyChannelsText(console);
  if (!channels.empty()) console.logInfo(console.format(Text::ExitUnfinished, channels.c_str()));
}

bool ShutDown(Console& console, std::string* failure) {
  ClosePorts(console);
  LogUnfinished(console);
  CutShortOperations(console);
  // The last records are stored, and what the store said is in the exit log.
  if (console.records) console.records->finish();
  LogRecordNotices(console);
  if (console.linesLogged <= kExitLogMinLines) return false;
  const std::string path =
      console.values.workDir + LogFileName("\\Log\\GD_", console.dateText(), console.timeText());
  std::string savedAt;
  const std::string reason = SaveExitLog(console, path, savedAt);
  if (!reason.empty()) {
    if (failure) *failure = path + ": " + reason;
    if (console.view) console.view->messageBox(console.text(Text::MsgWriteLogError));
    return false;
  }
  return true;
}

void RunExit(Console& console) { ClosePorts(console); }

}  // namespace vx
