// The command line, the tracking of the channel events and the report of vexlonart-cli.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "cli.h"
#include "events_file.h"
#include "link/protocol.h"

namespace vx::cli {
namespace {

// Each row must parse with an empty error and give the listed command, watch and ports. Together
// the rows cover options before and after the command, values given as the next word, after "=" or
// straight after a short letter, and a port list whose blank after the comma is dropped: "/dev/a,
// /dev/b" gives two clean names.
TEST(CliArgs, AcceptsTheDocumentedForms) {
  const struct {
    std::vector<std::string> args;
    CliCommand command;
    // A watch number beside download leaves the command as Download and fills this field. A watch
    // number with no command word makes the command Watch itself.
    std::optional<uint32_t> watch;
    std::vector<std::string> ports;
  } cases[] = {
      {{"--project", "job.prj", "auto"}, CliCommand::Auto, std::nullopt, {}},
      {{"blank-check", "--project=job.prj"}, CliCommand::BlankCheck, std::nullopt, {}},
      {{"--ports", "/dev/a, /dev/b", "--project", "j", "read-chip-id"}, CliCommand::ReadChipId, std::nullopt,
       {"/dev/a", "/dev/b"}},
      {{"--project", "j", "download", "--watch", "5"}, CliCommand::Download, 5u, {}},
      {{"--watch=12"}, CliCommand::Watch, 12u, {}},
      {{"--expect", "4", "search"}, CliCommand::Search, std::nullopt, {}},
      {{"search"}, CliCommand::Search, std::nullopt, {}},
      {{"--project", "j", "write-otp"}, CliCommand::WriteOtp, std::nullopt, {}},
      {{"-p/dev/a,/dev/b", "-r", "out.json", "--project", "j", "erase"}, CliCommand::Erase, std::nullopt,
       {"/dev/a", "/dev/b"}},
      {{"--events", "-", "--project", "j", "auto"}, CliCommand::Auto, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    // Only the last word labels a failure, so several rows share a label. back() also needs every
    // row to hold at least one word.
    SCOPED_TRACE(c.args.back());
    ParsedArgs p = ParseArgs(c.args);
    // ASSERT leaves the whole test at the first refused row, so the options of a failed parse are
    // never compared.
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.command, c.command);
    EXPECT_EQ(p.options.watch, c.watch);
    // The options hold no port list unless one was given. value_or turns that into an empty list,
    // which lets the rows without ports simply say {}.
    EXPECT_EQ(p.options.ports.value_or(std::vector<std::string>{}), c.ports);
  }
  // These options have no column in the table. An option that was not given must stay nullopt
  // instead of taking a default, so later code can tell "not asked for" from a number.
  EXPECT_EQ(ParseArgs({"--expect", "4", "search"}).options.expect, 4u);
  EXPECT_EQ(ParseArgs({"search"}).options.expect, std::nullopt);
  EXPECT_EQ(ParseArgs({"--events=run.jsonl", "search"}).options.events, "run.jsonl");
  EXPECT_EQ(ParseArgs({"--watch", "9", "--ng-alarm", "3"}).options.ngAlarm, 3u);
  // 999 is the highest alarm count accepted; the next test refuses 1000 and 0.
  EXPECT_EQ(ParseArgs({"--project", "j", "auto", "--ng-alarm=999"}).options.ngAlarm, 999u);
  EXPECT_EQ(ParseArgs({"--watch", "9"}).options.ngAlarm, std::nullopt);
}

// Each row needs some error text, whose wording is left open. The rows sit just outside the
// accepted ranges: expect takes 4 but neither 0 nor 5, five ports are too many, and an empty name
// between commas is refused. In "--expect search" the option takes the command word as its value,
// which is no number.
TEST(CliArgs, RefusesBadUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"auto"},                                   // no project
      {"--project", "j"},                         // no command
      {"--project", "j", "auto", "erase"},        // two commands
      {"--project", "j", "flash"},                // unknown command
      {"--project", "j", "auto", "--watch", "3"}, // watch only after download
      {"--watch", "0"},
      {"--watch", "x"},
      {"--watch"},
      {"--expect", "0", "search"},
      {"--expect", "5", "search"},
      {"--expect", "search"},
      {"--ports", "a,,b", "search"},
      {"--ports", "a,b,c,d,e", "search"},
      {"--speed", "search"},
      {"--project", "j", "watch"},                // not a command name
      {"--events", "", "search"},
      {"--watch", "9", "--ng-alarm", "0"},
      {"--watch", "9", "--ng-alarm", "1000"},
      {"--watch", "9", "--ng-alarm", "-1"},
      {"--watch", "9", "--ng-alarm"},
  };
  for (const auto& args : cases) {
    // The whole line is the label here, because the first row is empty and has no last word to
    // show.
    std::string joined;
    for (const std::string& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    EXPECT_NE(ParseArgs(args).error, "");
  }
  // ask separates a request for help from a mistake, so a caller need not read the error text to
  // tell them apart.
  EXPECT_EQ(ParseArgs({"--help"}).ask, cmdline::Parsed::Ask::Help);
  EXPECT_EQ(ParseArgs({"--project", "j", "flash"}).ask, cmdline::Parsed::Ask::BadUsage);
}

// An event as the engine emits it.
ChannelEvent Event(int channel, EventKind kind, const char* text = "", Ending ending = Ending::None) {
  // Fields not set here, such as operation, stage, count and the progress figures, keep their
  // defaults. A test that needs them assigns them on the returned copy before feeding it to the
  // tracker.
  ChannelEvent e;
  e.channel = channel;
  e.kind = kind;
  e.ending = ending;
  e.text = text;
  return e;
}

// The tracker is driven by hand, event after event, and its records are read back between the
// steps. Order matters throughout: each expectation rests on the state all earlier events left.
// channel() counts from 1.
TEST(CliTracker, TheTextsOfAChannelAreItsEvents) {
  Tracker t;
  ChannelEvent found = Event(2, EventKind::Found, "找到设备2 ：VexlonMG-4 sim V1.0!");
  // The identity comes from this field of the event; the tracker's copy has no "!" and no prefix,
  // unlike the text.
  found.identity = "VexlonMG-4 sim V1.0";
  t.channelEvent(found);
  t.channelEvent(Event(2, EventKind::Started, "芯片2 ：芯片查空......"));
  EXPECT_EQ(t.channel(2).identity, "VexlonMG-4 sim V1.0");
  EXPECT_EQ(t.channel(2).lastText, "芯片2 ：芯片查空......");
  EXPECT_EQ(t.channel(2).outcome, Outcome::Running);
  t.channelEvent(Event(2, EventKind::Progress));  // no line: the text stays
  EXPECT_EQ(t.channel(2).lastText, "芯片2 ：芯片查空......");
  // A new command starts with an empty text, so a channel that then says nothing does not show the
  // last line of the command before.
  t.beginCommand();
  EXPECT_EQ(t.channel(2).lastText, "");

  // An ended channel keeps its result while the others work; a channel the watch
  // listens to follows the reports; a unit that hung up keeps its last text.
  t.beginCommand();
  // From here a download that ends well turns its channel into a listener. Channel 1 succeeds and
  // listens; channel 2 is refused and does not, which decides how their later reports are treated.
  t.listenAfterDownload();
  for (int n : {1, 2}) t.channel(n).found = true;
  t.channelEvent(Event(1, EventKind::Started, "编程器1 ：下载数据......"));
  t.channelEvent(Event(2, EventKind::Started, "编程器2 ：下载数据......"));
  ChannelEvent downloaded = Event(1, EventKind::Ended, "编程器1 : 下载操作成功!", Ending::Succeeded);
  downloaded.operation = OpKind::Download;
  t.channelEvent(downloaded);
  EXPECT_EQ(t.channel(1).outcome, Outcome::Ok);
  EXPECT_TRUE(t.channel(1).listening);
  ChannelEvent refused = Event(2, EventKind::Ended, "编程器2  ：命令执行错误！", Ending::Failed);
  refused.operation = OpKind::Download;
  t.channelEvent(refused);
  ChannelEvent stage = Event(2, EventKind::Report, "Channel 2 : Start Auto-Programming....");
  // Channel 2 is not listening, so this stage report must change neither its Failed outcome nor
  // the text that explains the failure.
  stage.stage = Stage::Start;
  t.channelEvent(stage);
  EXPECT_EQ(t.channel(2).outcome, Outcome::Failed);
  EXPECT_FALSE(t.channel(2).listening);
  EXPECT_EQ(t.channel(2).lastText, "编程器2  ：命令执行错误！");
  // A completed report on a listening channel counts one chip by its ending: Succeeded adds to ok,
  // Failed to ng. The same event is sent twice with different endings, so channel 1 stands at ok 1
  // and ng 1.
  ChannelEvent done = Event(1, EventKind::Report, "Channel 1 : Progrmming Completed : Successed !", Ending::Succeeded);
  done.stage = Stage::Completed;
  t.channelEvent(done);
  done.ending = Ending::Failed;
  done.text = "Channel 1 : Progrmming Completed : Failed : Error=0x31!";
  t.channelEvent(done);
  done.channel = 2;  // not listened to: not counted
  t.channelEvent(done);
  // A worn socket's alarm is noted beside the result, never as its text.
  ChannelEvent alarm = Event(1, EventKind::NgAlarm, "芯片1 ：连续 1 片NG，请检查烧录座！");
  alarm.count = 1;
  t.channelEvent(alarm);
  EXPECT_EQ(t.channel(1).ngAlarms, std::vector<uint32_t>{1});
  EXPECT_EQ(t.channel(1).lastText, "Channel 1 : Progrmming Completed : Failed : Error=0x31!");
  EXPECT_EQ(t.channel(1).ok, 1u);
  EXPECT_EQ(t.channel(1).ng, 1u);
  EXPECT_EQ(t.channel(2).ng, 0u);
  // Completions adds ok and ng over the channels: 1 + 1 from channel 1 and nothing from channel 2,
  // whose report was passed over, gives 2.
  EXPECT_EQ(Completions(t.channels()), 2u);
  EXPECT_TRUE(AnyListening(t.channels()));
  // Hanging up ends the listening and turns the Ok of the earlier download into Failed. The report
  // that follows finds no listener, so the text about the lost port stays; channel 1 was the only
  // listener, so AnyListening turns false.
  t.channelEvent(Event(1, EventKind::HungUp, "编程器1  ：串口 sim1 已断开！"));
  EXPECT_TRUE(t.channel(1).hungUp);
  EXPECT_EQ(t.channel(1).outcome, Outcome::Failed);
  t.channelEvent(Event(1, EventKind::Report, "Channel 1 : Do Chip Erasing...."));
  EXPECT_EQ(t.channel(1).lastText, "编程器1  ：串口 sim1 已断开！");
  EXPECT_FALSE(AnyListening(t.channels()));
}

// The outcome is how the engine ended the operation, never the bar: a stand-alone
// report repaints the bar of an idle channel blue.
TEST(CliTracker, TheOutcomeIsTheEndedEventsOfTheOperationsItStarted) {
  // Each row is a sequence of events for channel 1 with the outcome and text it must leave. In the
  // last row an Ended event comes without a Started one: its text is taken, but the outcome stays
  // NotStarted.
  const struct {
    const char* name;
    std::vector<ChannelEvent> events;
    Outcome expected;
    const char* text;
  } cases[] = {
      {"succeeded", {Event(1, EventKind::Started), Event(1, EventKind::Ended, "芯片1 ：编程操作成功!", Ending::Succeeded)},
       Outcome::Ok, "芯片1 ：编程操作成功!"},
      {"failed with a code, the bar repainted",
       {Event(1, EventKind::Started), Event(1, EventKind::Ended, "芯片1 ：数据校验错误！", Ending::Failed),
        Event(1, EventKind::Report, "Channel 1 : Initial Programming Interface ....")},
       Outcome::Failed, "芯片1 ：数据校验错误！"},
      {"timed out", {Event(1, EventKind::Started), Event(1, EventKind::Ended, "芯片 1 ：操作超时！", Ending::TimedOut)},
       Outcome::TimedOut, "芯片 1 ：操作超时！"},
      {"hung up under the operation",
       {Event(1, EventKind::Started),
        Event(1, EventKind::Ended, "编程器1  ：串口通讯错误！串口 sim1 已断开！", Ending::Failed),
        Event(1, EventKind::HungUp)},
       Outcome::Failed, "编程器1  ：串口通讯错误！串口 sim1 已断开！"},
      {"still at work", {Event(1, EventKind::Started), Event(1, EventKind::Stage, "芯片1 ：当前芯片为空!")},
       Outcome::Running, "芯片1 ：当前芯片为空!"},
      {"an ending of no operation it started", {Event(1, EventKind::Ended, "芯片1 ：数据包错误！", Ending::Failed)},
       Outcome::NotStarted, "芯片1 ：数据包错误！"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tracker t;
    t.channel(1).found = true;
    t.beginCommand();
    for (const ChannelEvent& e : c.events) t.channelEvent(e);
    EXPECT_EQ(t.channel(1).outcome, c.expected);
    EXPECT_EQ(t.channel(1).lastText, c.text);
    // AnyRunning must agree with the outcome: it is true for the "still at work" row alone and
    // false for the other five.
    EXPECT_EQ(AnyRunning(t.channels()), c.expected == Outcome::Running);
  }
}

// One summary is changed step by step, and its exit status is checked after each change. A failing
// condition is undone before the next is tried, so each is seen to fail the run by itself.
TEST(CliOutcome, ExitStatusAndReport) {
  RunSummary run;
  run.command = CliCommand::BlankCheck;
  // A reference, so the edits below reach the summary that ExitStatus reads. Index 0 is channel 1.
  auto& r = run.channels;
  EXPECT_EQ(ExitStatus(run), kExitNoChannel);
  r[0].outcome = Outcome::Ok;
  r[2].outcome = Outcome::Ok;
  EXPECT_EQ(ExitStatus(run), kExitOk);
  r[2].outcome = Outcome::TimedOut;
  EXPECT_EQ(ExitStatus(run), kExitFailed);
  r[2].outcome = Outcome::Ok;
  // One NG chip fails the run even on a channel whose own outcome was never set, while the other
  // two are Ok.
  r[1].ng = 1;
  EXPECT_EQ(ExitStatus(run), kExitFailed);
  r[1].ng = 0;
  r[3].portFailure = "/dev/ttyACM3: Permission denied";
  EXPECT_EQ(ExitStatus(run), kExitFailed);
  r[3].portFailure.clear();
  // Two channels are found, so expecting 2 leaves no shortfall and expecting 3 does. The shortfall
  // fails the run although both found channels ended Ok.
  r[0].found = r[2].found = true;
  run.expected = 2;
  EXPECT_EQ(ExpectShortfall(run), "");
  EXPECT_EQ(ExitStatus(run), kExitOk);
  run.expected = 3;
  EXPECT_EQ(ExpectShortfall(run), "3 programmers expected, 2 found");
  EXPECT_EQ(ExitStatus(run), kExitFailed);
  EXPECT_NE(ReportJson(run).find("\"command\": \"blank-check\",\n  \"expected\": 3, \"found\": 2,\n"),
            std::string::npos)
      << ReportJson(run);

  RunSummary search;
  search.command = CliCommand::Search;
  EXPECT_EQ(ExitStatus(search), kExitNoChannel);
  ChannelRecord& four = search.channels[3];
  four.found = true;
  four.outcome = Outcome::Ok;
  four.port = "/tmp/p/sim4";
  four.identity = "VexlonMG \"4\"";
  four.lastText = "芯片4 ：UID=01 ";
  // A port that was tried, with no programmer and no failure, is listed as "not started" and does
  // not spoil the exit status while channel 4 is Ok.
  search.channels[0].port = "/tmp/p/gone";
  EXPECT_EQ(ExitStatus(search), kExitOk);
  std::string json = ReportJson(search);
  EXPECT_NE(json.find("{\"channel\": 4, \"port\": \"/tmp/p/sim4\", \"identity\": \"VexlonMG \\\"4\\\"\", "
                      "\"command\": \"search\", \"result\": \"ok\", \"text\": \"芯片4 ：UID=01 \"}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"channel\": 1, \"port\": \"/tmp/p/gone\", \"identity\": \"\", \"command\": \"search\", "
                      "\"result\": \"not started\", \"text\": \"\"}"),
            std::string::npos)
      << json;
  // The chip counts appear in the report only for a watched run, and the expected figure only when
  // one was set, so a reader of the JSON must allow for missing keys.
  EXPECT_EQ(json.find("\"ok\":"), std::string::npos);
  EXPECT_EQ(json.find("\"expected\""), std::string::npos);
  // A port failure turns the same channel from "not started" to "failed", supplies its text, and
  // fails the run despite the Ok on channel 4.
  search.channels[0].portFailure = "/tmp/p/gone: No such file or directory";
  EXPECT_EQ(ExitStatus(search), kExitFailed);
  EXPECT_NE(ReportJson(search).find("\"result\": \"failed\", \"text\": \"/tmp/p/gone: No such file or directory\"}"),
            std::string::npos)
      << ReportJson(search);
  four.ok = 7;
  four.ng = 2;
  search.command = CliCommand::Watch;
  search.watched = true;
  json = ReportJson(search);
  EXPECT_NE(json.find("\"ok\": 7, \"ng\": 2}"), std::string::npos) << json;
  EXPECT_EQ(JsonString(std::string("a\x01\n", 3)), "\"a\\u0001\\n\"");
}

// An empty string means the command may run. Writing OTP depends on the console's otpMenusVisible
// flag, which is off in a fresh console; Program is allowed without it.
TEST(CliRefusal, WriteOtpOnlyWhereTheWindowOffersIt) {
  Console console;
  EXPECT_NE(CommandRefusal(console, CliCommand::WriteOtp).find("no OTP data"), std::string::npos);
  EXPECT_EQ(CommandRefusal(console, CliCommand::Program), "");
  console.controls.otpMenusVisible = true;
  EXPECT_EQ(CommandRefusal(console, CliCommand::WriteOtp), "");
}

TEST(CliEvents, OneLineOfJsonPerEventWithWhatItsKindCarries) {
  ChannelEvent e;
  e.kind = EventKind::Ended;
  e.channel = 2;
  e.operation = OpKind::WriteOptionBytes;
  e.command = "auto";
  e.port = "/dev/ttyACM1";
  e.ending = Ending::Failed;
  e.code = ResultCode::CompareFailed;
  e.resultText = "数据校验错误！";
  e.serialNumber = 4660;
  e.imageCrc = 0x6A5A;
  e.imageSum = 0x50AD;
  e.text = "芯片2 ：数据校验错误！";
  // The whole line is compared, so key order, spacing and the closing newline are fixed. The time
  // is in milliseconds since 1970, printed in UTC: the last three digits, 123, become the
  // fraction. The serial number stays decimal, the two image figures become hex strings, and the
  // unset chip ID is written as null.
  EXPECT_EQ(EventJson(e, 7, 1767173239123),
            "{\"schema\": 1, \"seq\": 7, \"time\": \"2025-12-31T09:27:19.123Z\", \"channel\": 2, \"kind\": \"ended\", "
            "\"port\": \"/dev/ttyACM1\", \"command\": \"auto\", \"operation\": \"write-option-bytes\", "
            "\"outcome\": \"failed\", \"code\": 49, \"result_text\": \"数据校验错误！\", \"serial_number\": 4660, "
            "\"chip_id\": null, \"image_crc\": \"0x6A5A\", \"image_sum\": \"0x50AD\", \"text\": \"芯片2 ：数据校验错误！\"}\n");

  // A time-out has no code; a progress event its figures and no text.
  e.ending = Ending::TimedOut;
  e.code.reset();
  EXPECT_NE(EventJson(e, 8, 0).find("\"outcome\": \"timed out\", \"code\": null, "), std::string::npos);
  ChannelEvent p;
  p.kind = EventKind::Progress;
  p.channel = 1;
  p.operation = OpKind::Program;
  p.command = "program";
  // The percentage is worked out from these two: 33 of 132 is 25.
  p.progress = 33;
  p.maximum = 132;
  EXPECT_EQ(EventJson(p, 1, 0),
            "{\"schema\": 1, \"seq\": 1, \"time\": \"1970-01-01T00:00:00.000Z\", \"channel\": 1, "
            "\"kind\": \"progress\", \"port\": \"\", \"command\": \"program\", \"operation\": \"program\", "
            "\"progress\": 33, \"maximum\": 132, \"percent\": 25}\n");

  // A unit's completion, the count line of a repeated noise line; the texts escaped as
  // JSON wants them, and bytes that are no UTF-8 made visible.
  ChannelEvent c;
  c.kind = EventKind::Report;
  c.channel = 1;
  c.command = "standalone";
  // The stage is written as its number, 240, and the operation as null because none was set. ng is
  // printed as 0 although the test never sets it.
  c.stage = Stage::Completed;
  c.ending = Ending::Succeeded;
  c.code = ResultCode::Done;
  c.resultText = "Successed !";
  c.ok = 3;
  c.imageCrc = 0x1234;
  c.imageSum = 0xEDCC;
  c.progress = c.maximum = 100;
  const std::string completion = EventJson(c, 2, 0);
  EXPECT_NE(completion.find("\"command\": \"standalone\", \"operation\": null, \"stage\": 240, \"outcome\": \"ok\", "
                            "\"code\": 6, \"result_text\": \"Successed !\", \"ok\": 3, \"ng\": 0, \"image_crc\": \"0x1234\""),
            std::string::npos)
      << completion;
  ChannelEvent n;
  n.kind = EventKind::Noise;
  n.channel = 3;
  n.noise = NoiseKind::BadFrame;
  n.code = ResultCode::MalformedFrame;
  n.repeats = 12;
  // The last two bytes begin a three-byte UTF-8 character that is cut short, and 0xFF can never
  // occur in UTF-8. Each such byte becomes a visible \xNN whose backslash is itself escaped, so
  // the line stays valid JSON. The tab and the 0x01 byte take the ordinary JSON escapes.
  const std::string raw = std::string("芯片3 ：\"x\"\t\x01\xff\xe8\x8a");
  n.text = raw;
  EXPECT_NE(EventJson(n, 3, 0).find("\"noise\": \"bad-frame\", \"code\": 42, \"repeats\": 12, "
                                    "\"text\": \"芯片3 ：\\\"x\\\"\\t\\u0001\\\\xFF\\\\xE8\\\\x8A\"}\n"),
            std::string::npos)
      << EventJson(n, 3, 0);

  // A worn socket: its run of NG chips and the alarm's K.
  ChannelEvent a;
  a.kind = EventKind::NgAlarm;
  a.channel = 4;
  a.command = "standalone";
  a.port = "sim4";
  a.count = 5;
  a.ngAlarm = 5;
  a.text = "芯片4 ：连续 5 片NG，请检查烧录座！";
  EXPECT_EQ(EventJson(a, 9, 0),
            "{\"schema\": 1, \"seq\": 9, \"time\": \"1970-01-01T00:00:00.000Z\", \"channel\": 4, "
            "\"kind\": \"ng-alarm\", \"port\": \"sim4\", \"command\": \"standalone\", \"operation\": null, "
            "\"ng_in_a_row\": 5, \"ng_alarm\": 5, \"text\": \"芯片4 ：连续 5 片NG，请检查烧录座！\"}\n");
}

TEST(CliEvents, AReaderThatKeepsTakingTooSlowlyIsGivenUpFiveSecondsAfterTheRun) {
  // A pipe read a page at a time with pauses (some 100 KB/s) never stalls, yet takes
  // far longer than five seconds for what the run queued.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vx_cli_slow_reader_" + std::to_string(::getpid()));
  // The process id keeps runs side by side apart; a directory left by an earlier run with the same
  // id would make mkfifo fail.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string fifo = (dir / "events.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A non-blocking open for reading returns at once, though nobody writes yet; a blocking one
  // would wait here for a writer that only this same thread opens later.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // Declared before the file, so that the file is closed (the reader's end of input)
  // before the reader is joined.
  std::jthread reading;
  EventsFile file;
  ASSERT_EQ(file.open(fifo), "");
  // Back to blocking reads: otherwise an empty pipe would give an error instead of waiting, and
  // the reader would leave its loop early. The thread starts only after the file is open, because
  // a read with no writer returns 0 and ends the loop too.
  ASSERT_EQ(::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) & ~O_NONBLOCK), 0);
  reading = std::jthread([reader] {
    // One page of 4096 bytes every 40 ms is about 100 KB/s, so 2500 events of a little over 1000
    // bytes need about 25 s.
    char page[4096];
    while (::read(reader, page, sizeof page) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(40));
    ::close(reader);
  });
  const std::string line(1000, 'x');
  ChannelEvent e;
  e.kind = EventKind::Stage;
  e.channel = 1;
  e.text = line;
  for (int i = 0; i < 2500; ++i) file.write(e, 0);  // some 2.5 MB
  ASSERT_EQ(file.failure(), "");
  // The clock starts after the writes, so only the wait inside finish() is measured.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(file.finish(), "the reader did not take the last events within 5 s");
  // Only to see that it did give up: without that it goes on for some 25 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  // The reader stops at end of input, so this join returns only once finish() has let go of the
  // FIFO and the rest in the pipe has been read.
  reading.join();
  std::filesystem::remove_all(dir);
}

// Channels are numbered from 1 and those not found are left out, so there is no item 3. A running
// or listening channel shows its percentage, 4 of 16 being 25%; the counts follow for the
// listening one. After a hang-up the words replace the percentage, but the counts stay.
TEST(CliProgress, OneItemPerProgrammer) {
  std::array<ChannelRecord, 4> r{};
  EXPECT_EQ(ProgressText(r), "");
  r[0].found = r[1].found = r[3].found = true;
  r[0].outcome = Outcome::Running;
  r[0].progress = 4;
  r[0].maximum = 16;
  r[1].outcome = Outcome::TimedOut;
  r[3].outcome = Outcome::Ok;
  r[3].listening = true;
  r[3].ok = 3;
  r[3].ng = 1;
  r[3].progress = 50;
  r[3].maximum = 100;
  EXPECT_EQ(ProgressText(r), "1:  25%   2: timed out   4:  50% OK=3 NG=1");
  r[3].hungUp = true;
  EXPECT_EQ(ProgressText(r), "1:  25%   2: timed out   4: hung up OK=3 NG=1");

  // The figures are the last event's.
  Tracker t;
  t.channel(2).found = true;
  ChannelEvent e = Event(2, EventKind::Started);
  t.channelEvent(e);
  // The same event is reused with another kind. The tracker must copy both figures into the
  // channel's record, since ProgressText reads only the records: 33 of 132 shows as 25%.
  e.kind = EventKind::Progress;
  e.progress = 33;
  e.maximum = 132;
  t.channelEvent(e);
  EXPECT_EQ(ProgressText(t.channels()), "2:  25%");
}

}  // namespace
}  // namespace vx::cli
