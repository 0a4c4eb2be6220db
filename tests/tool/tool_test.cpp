/*
 * Runs the built tool as a child process and checks its exit status, both output streams and the
 * files it leaves behind. The fixture gives each test a fresh directory holding the same four
 * bytes as a HEX and as a binary file, and run() turns an argument list into a shell command and
 * an Outcome. The expected reports are computed here: Window() lays out the flash, Crc() and
 * Negated() sum it, and Report() and SumsOutput() put the text around the numbers. Statuses fall
 * into groups: 0 for success, 1 for files that cannot be read or written, 64 for bad usage, and
 * the reader's own result for project-info.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/strf.h"
#include "files/objfile.h"
#include "fixture.h"
#include "tests/objfile/arm_elf.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

// What one run left behind. The code stays -1 when the command could not be started or did not
// exit normally, a value no real exit status can have.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Makes one shell word of any text. Inside single quotes the shell leaves everything alone but the
// quote itself, so that one closes the quoting, adds an escaped quote and opens it again: a'b
// becomes 'a'\''b'. An empty argument still arrives as an argument, as ''.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Reads the bytes unchanged, line ends included. A file that cannot be opened gives an empty
// string, so tests that need the file check the exit status or the content as well.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Owns the scratch directory of one test. Tests name their files through file() and start the tool
// through run(), so nothing is written outside that directory.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    // The process id keeps test programs running side by side apart, and the counter separates the
    // tests within one process. A directory left over under a reused process id is removed first,
    // so checks that a file does not exist start from an empty place.
    dir_ = fs::temp_directory_path() / strf("vx-tool-%d-%d", static_cast<int>(getpid()), counter.fetch_add(1));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Four bytes at the flash start of a 16 KB chip.
    Spit(file("app.hex"), ":020000040800F2\r\n:0400000001020304F2\r\n:00000001FF\r\n");
    Spit(file("app.bin"), std::string("\x01\x02\x03\x04", 4));
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a failed removal cannot turn a finished
    // test into a failure.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string file(const std::string& name) const { return (dir_ / name).string(); }

  // `shell`: shell commands to run first (a memory limit, a writer into a FIFO).
  Outcome run(const std::vector<std::string>& args, const std::string& shell = "") {
    // The prefix goes in unquoted because it is shell code and has to bring its own separator,
    // such as the "; " after a ulimit. The tool path and the arguments are quoted.
    std::string cmd = shell + Quote(VX_TOOL_PATH);
    for (const std::string& a : args) cmd += " " + Quote(a);
    const std::string errFile = file("stderr.txt");
    // popen gives only standard output. Standard error goes to a file, which keeps the two streams
    // apart and lets the tool write any amount there without blocking on a pipe nobody reads.
    cmd += " 2>" + Quote(errFile);
    Outcome o;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return o;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) o.out.append(buf.data(), n);
    // Standard output was read to its end before this call. Waiting first could hang, as a child
    // that fills the pipe blocks until someone reads it.
    const int status = pclose(p);
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.err = Slurp(errFile);
    return o;
  }

  fs::path dir_;
};

// The local date as the log writes it, "yyyy-M-d".
std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  // Month and day are not padded, so 5 March 2024 reads "2024-3-5". The tm fields count years from
  // 1900 and months from 0.
  return strf("%d-%d-%d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

// CRC-16/CCITT-FALSE, bit by bit.
uint16_t Crc(const std::vector<uint8_t>& data) {
  uint16_t crc = 0xFFFF;
  for (uint8_t b : data) {
    // Each byte enters at the top of the register. The loop then shifts out eight bits, and every
    // 1 that leaves the top folds the polynomial 0x1021 into the rest.
    crc ^= static_cast<uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// The two's complement of the 16-bit byte sum, so that adding the result to the sum gives 0 in 16
// bits. For 1, 2, 3, 4 the sum is 10 and the result 0xFFF6. A sum of 0 gives 0x10000, which the
// cast turns into 0.
uint16_t Negated(const std::vector<uint8_t>& data) {
  uint32_t sum = 0;
  for (uint8_t b : data) sum += b;
  return static_cast<uint16_t>(0x10000u - (sum & 0xFFFF));
}

// The 16 KB flash window with four bytes at the given offset, the rest erased.
std::vector<uint8_t> Window(std::size_t at) {
  std::vector<uint8_t> w(16 * 1024, 0xFF);
  // The offset must leave room for four bytes, so 0x3FFC is the last one that fits. Nothing checks
  // this here.
  for (std::size_t i = 0; i < 4; ++i) w[at + i] = static_cast<uint8_t>(i + 1);
  return w;
}

// The report lines of a load of Window(at).
std::string Report(std::size_t at) {
  // The flash lines are fixed for the 16 KB window, and only the file lines move with the offset:
  // 0x2000 gives 0x8002000 to 0x8002003. Both sums cover the whole window, erased bytes included.
  // Moving the four bytes leaves the ACC sum alone, so the CRC line is what shows that they landed
  // at the right place.
  const std::vector<uint8_t> w = Window(at);
  const std::string sep = "...........................................\n";
  return sep + "目标Flash首地址 = 0x8000000.\n" + "目标Flash尾地址 = 0x8003FFF.\n" + sep +
         strf("目标文件首地址 = 0x%X.\n", 0x08000000u + static_cast<uint32_t>(at)) +
         strf("目标文件尾地址 = 0x%X.\n", 0x08000003u + static_cast<uint32_t>(at)) + sep +
         strf("主 Flash CRC CheckSum = 0x%04X\n", Crc(w)) + strf("主 Flash ACC CheckSum = 0x%04X\n", Negated(w)) +
         sep;
}

// The file checksum covers just the four bytes, 0xFFF6 at any offset. The chip checksum covers the
// whole window and therefore repeats the ACC value of the report, 0x43F2.
std::string SumsOutput(std::size_t at) {
  return Report(at) + strf("文件校验和：0x%04X\n", Negated({1, 2, 3, 4})) +
         strf("芯片校验和：0x%04X\n", Negated(Window(at)));
}

// The cases also vary how options are written: a value as the next argument or behind "=", and
// options before or after the file. The HEX file keeps its own address even when an offset is
// given, so its output must be that of offset 0.
TEST_F(ToolTest, SumsPrintsTheReportAndBothPanels) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    std::size_t at;
  };
  const Case cases[] = {
      {{"sums", "--chip", "AT32F421K4U7", file("app.hex")}, file("app.hex"), 0},
      // --offset is for binary files only.
      {{"sums", "--chip=AT32F421K4U7", file("app.hex"), "--offset", "0x08002000"}, file("app.hex"), 0},
      {{"sums", "--chip", "AT32F421K4U7", file("app.bin")}, file("app.bin"), 0},
      {{"sums", "--offset", "0x08002000", "--chip", "AT32F421K4U7", file("app.bin")}, file("app.bin"), 0x2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " at " + std::to_string(c.at));
    const Outcome o = run(c.args);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, SumsOutput(c.at));
    // The load's other log lines, as the console's log shows them: the report once,
    // on standard output, however both streams end up on one terminal.
    EXPECT_EQ(o.err, "File \"" + c.path + "\" has been loaded!\n");
  }
}

// The same report in English: --language, or VEXLONART_LANGUAGE when it is not given.
TEST_F(ToolTest, SumsInEnglish) {
  const std::string sep = "...........................................\n";
  const std::vector<uint8_t> w = Window(0);
  // Spelled out rather than shared with Report(), with the same numbers as the Chinese text. The
  // two languages may differ in words only.
  const std::string english = sep + "Target flash start = 0x8000000.\n" + "Target flash end = 0x8003FFF.\n" + sep +
                              "Target file start = 0x8000000.\n" + "Target file end = 0x8000003.\n" + sep +
                              strf("Main Flash CRC CheckSum = 0x%04X\n", Crc(w)) +
                              strf("Main Flash ACC CheckSum = 0x%04X\n", Negated(w)) + sep +
                              strf("File checksum: 0x%04X\n", Negated({1, 2, 3, 4})) +
                              strf("Chip checksum: 0x%04X\n", Negated(w));
  const Outcome o = run({"sums", "--language", "en", "--chip", "AT32F421K4U7", file("app.hex")});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, english);
  ::setenv("VEXLONART_LANGUAGE", "en", 1);
  // The child inherits the variable from this process. The run after it passes --language=zh and
  // must come out Chinese, which shows that the option wins over the environment.
  const Outcome byEnvironment = run({"sums", "--chip", "AT32F421K4U7", file("app.hex")});
  const Outcome chosen = run({"sums", "--language=zh", "--chip", "AT32F421K4U7", file("app.hex")});
  ::setenv("VEXLONART_LANGUAGE", "de", 1);
  // An unknown language is bad usage for any command, even one that needs no chip and no file. The
  // checks come after the variable is removed again, so later tests in this process run without
  // it.
  const Outcome refused = run({"chips"});
  ::unsetenv("VEXLONART_LANGUAGE");
  EXPECT_EQ(byEnvironment.out, english);
  EXPECT_EQ(chosen.out, SumsOutput(0));
  EXPECT_EQ(refused.code, 64);
  EXPECT_NE(refused.err.find("VEXLONART_LANGUAGE takes zh or en, not 'de'"), std::string::npos) << refused.err;
}

TEST_F(ToolTest, SaveWritesTheFlashWindowInEachFormat) {
  const std::vector<uint8_t> expected = Window(0);
  // The binary form is compared byte for byte. It is made from the HEX input and the text forms
  // below from the binary input, so both kinds of input go through save.
  ASSERT_EQ(run({"save", "--chip", "AT32F421K4U7", "--format", "bin", file("app.hex"), file("out.bin")}).code, 0);
  const std::string bin = Slurp(file("out.bin"));
  EXPECT_EQ(std::vector<uint8_t>(bin.begin(), bin.end()), expected);

  for (const char* format : {"hex", "srec"}) {
    SCOPED_TRACE(format);
    const std::string out = file(std::string("out.") + format);
    const Outcome o = run({"save", "--chip", "AT32F421K4U7", "--format", format, file("app.bin"), out});
    ASSERT_EQ(o.code, 0) << o.err;
    // Filled with 0 while the erased flash is 0xFF, so a stretch the saved file leaves out shows
    // up in the comparison.
    std::vector<uint8_t> back(16 * 1024, 0);
    uint32_t start = 0, end = 0;
    const std::string text = Slurp(out);
    const ObjResult r = std::string(format) == "hex"
                            ? ParseHexText(text, 0x08000000, back.data(), back.size(), start, end)
                            : ParseSrecText(text, 0x08000000, back.data(), back.size(), start, end);
    ASSERT_TRUE(r.ok) << r.message;
    // Start and end span all 16 KB, not just the four loaded bytes: the erased rest has to be
    // written to the file too.
    EXPECT_EQ(start, 0x08000000u);
    EXPECT_EQ(end, 0x08003FFFu);
    EXPECT_EQ(back, expected);
  }
}

TEST_F(ToolTest, ProjectCreateInfoAndExtract) {
  const std::string prj = file("job.prj");
  Outcome o = run({"project-create", "--chip", "AT32F421K4U7", file("app.hex"), prj});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "");

  // The day is taken before the run and asked for again afterwards. Either one is accepted, so a
  // run that crosses midnight does not fail.
  const std::string before = Today();
  o = run({"project-info", prj});
  ASSERT_EQ(o.code, 0) << o.err;
  // The reader's first line carries the day it ran, as in the console's log.
  const std::string load = "Load Tarsol Project file of \"" + prj + "\" at ";
  EXPECT_TRUE(o.err.rfind(load + before + "\n", 0) == 0 || o.err.rfind(load + Today() + "\n", 0) == 0) << o.err;
  const std::vector<uint8_t> w = Window(0);
  std::string ob;
  // Without an option-byte file the project holds 24 pairs, 48 bytes: A5 5A first, then 23 times
  // FF 00. The expected checksum 0x00FF is A5 + 5A.
  for (int i = 0; i < 24; ++i) ob += i == 0 ? " A5 5A" : " FF 00";
  EXPECT_EQ(o.out, "chipName: AT32F421K4U7\n"
                   "productName: app.hex\n"
                   "familyCode: 0x2E\n"
                   "seriesCode: 0x58\n"
                   "chipIndex: 2\n"
                   "flashSizeKB: 16\n"
                   "flashStart: 0x08000000\n"
                   "flashEnd: 0x08003FFF\n" +
                       strf("flashCrc: 0x%04X\n", Crc(w)) + strf("flashSum: 0x%04X\n", Negated(w)) +
                       "obChecksum: 0x00FF\n"
                       "optionByteCount: 48\n"
                       "optionBytes:" + ob + "\n"
                       "serialOn: 0x00\n"
                       "serialStep: 0x0001\n"
                       "serialAddress: 0xFFFFFFFF\n"
                       "serialStart1: 0x00000000\n"
                       "serialStart2: 0x00000000\n"
                       "serialStart3: 0x00000000\n"
                       "serialStart4: 0x00000000\n"
                       "countLimitOn: 0x00\n"
                       "countLimit: 0xFFFFFFFF\n");

  o = run({"project-extract", prj, file("extract.bin")});
  ASSERT_EQ(o.code, 0) << o.err;
  const std::string bin = Slurp(file("extract.bin"));
  // The extracted file is the whole window with its erased bytes, not the four bytes that were
  // loaded.
  EXPECT_EQ(std::vector<uint8_t>(bin.begin(), bin.end()), w);
}

TEST_F(ToolTest, ProjectInfoExitsWithTheReadersResult) {
  const std::string prj = file("job.prj");
  ASSERT_EQ(run({"project-create", "--chip", "AT32F421K4U7", file("app.hex"), prj}).code, 0);
  const std::string good = Slurp(prj);
  // Offsets of the three section tags. The configuration takes a 3-byte tag and 1025 bytes, so the
  // next tag is at 2403 + 1028 = 3431. The image takes a 3-byte tag, one more byte and 16 blocks
  // of 1025, one for each KB of this chip, which puts the last tag at 3435 + 16400 = 19835. The
  // messages expected below contain these numbers, so another chip size would need other ones.
  const std::size_t cfg = 2403, mfm = 3431, eep = 3435 + 16 * 1025;

  struct Case {
    const char* what;
    std::function<void(std::string&)> edit;
    int code;
    const char* message;
    const char* detail;  // what failed, on standard error too
  };
  // Each edit breaks one thing and expects its own status. The changed image byte leaves every tag
  // in place, so only the stored sum can give it away. The cut leaves 3431 + 5000 = 8431 bytes,
  // short of the last tag, and so ends with the same status 15 as a damaged tag there.
  const Case cases[] = {
      {"not a project", [](std::string& f) { f = "Tarsal" + f.substr(6); }, 5, "Not Valid Tarsol Project File",
       "its first six bytes are not \"Tarsol\""},
      {"no configuration section",
       [&](std::string& f) {
         // Spoils the tag and drops the 1025 bytes behind it, which moves the following image tag
         // from 3431 to 2406.
         f[cfg] = 'x';
         f.erase(cfg + 3, 1025);
       },
       10, "Project File Data Has Been Corrupted!", "section \"CFG\" missing (no tag at offset 2403)"},
      {"no image section",
       [&](std::string& f) {
         // Spoils the tag and drops the 16401 bytes behind it, which moves the last tag from 19835
         // to 3434.
         f[mfm] = 'x';
         f.erase(mfm + 3, 1 + 16 * 1025);
       },
       13, "Project File Data Has Been Corrupted!", "section \"MFM\" missing (no tag at offset 3431)"},
      {"no OTP section", [&](std::string& f) { f[eep] = 'x'; }, 15, "Project File Data Has Been Corrupted!",
       "section \"EEP\" missing (no tag at offset 19835)"},
      {"a changed image byte", [&](std::string& f) { f[mfm + 100] ^= 0x10; }, 16,
       "Project File Data Has Been Corrupted!", "stored sum 0x"},
      {"cut short inside the image", [&](std::string& f) { f.resize(mfm + 5000); }, 15,
       "Project File Data Has Been Corrupted!",
       "section \"EEP\" missing (no tag at offset 19835); the file ends after 8431 bytes, 19842 were read up to the "
       "sum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case edits a new copy of the good project, so the damage of one does not reach the
    // next.
    std::string f = good;
    c.edit(f);
    Spit(file("bad.prj"), f);
    const Outcome o = run({"project-info", file("bad.prj")});
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("vexlonart-tool: " + std::string(c.message) + "\n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("Project file \"" + file("bad.prj") + "\": " + c.detail), std::string::npos) << o.err;
    // A project that does not check out cannot be extracted either.
    EXPECT_EQ(run({"project-extract", file("bad.prj"), file("x.bin")}).code, 1);
    // Extracting exits with 1 for each of these, where project-info passes on the reader's number,
    // and it must not leave a partial image behind.
    EXPECT_FALSE(fs::exists(file("x.bin")));
  }
}

// A job straight from a build: the ELF gives the report, the saved image and the
// project that the HEX objcopy writes of it gives.
TEST_F(ToolTest, ElfFilesGiveWhatTheirObjcopyHexGives) {
  const std::string elf = vx::test::BuildArmElf(dir_.string(), "firmware.elf", vx::test::kArmProgram,
                                                vx::test::kGnuLayout);
  ASSERT_FALSE(elf.empty());
  std::string log;
  // Needs the Arm binutils on the path. The HEX file written here is the reference that the ELF
  // runs are measured against.
  ASSERT_EQ(vx::test::RunCommand("arm-none-eabi-objcopy -O ihex '" + elf + "' '" + file("firmware.hex") + "'", log), 0)
      << log;
  const std::string chip = "AT32F403ACGU7";
  const Outcome fromHex = run({"sums", "--chip", chip, file("firmware.hex")});
  const Outcome fromElf = run({"sums", "--chip", chip, elf});
  ASSERT_EQ(fromHex.code, 0) << fromHex.err;
  ASSERT_EQ(fromElf.code, 0) << fromElf.err;
  EXPECT_EQ(fromElf.out, fromHex.out);
  // A fixed address next to the comparison, so the two runs cannot simply agree on a wrong end. It
  // lies 0x1000B past the flash start, beyond the first 64 KB, where HEX data need another
  // extended address record.
  EXPECT_NE(fromElf.out.find("目标文件尾地址 = 0x801000B."), std::string::npos) << fromElf.out;

  ASSERT_EQ(run({"save", "--chip", chip, "--format", "bin", elf, file("elf.bin")}).code, 0);
  ASSERT_EQ(run({"save", "--chip", chip, "--format", "bin", file("firmware.hex"), file("hex.bin")}).code, 0);
  EXPECT_EQ(Slurp(file("elf.bin")), Slurp(file("hex.bin")));

  ASSERT_EQ(run({"project-create", "--chip", chip, elf, file("job.prj")}).code, 0);
  const Outcome info = run({"project-info", file("job.prj")});
  ASSERT_EQ(info.code, 0) << info.err;
  EXPECT_NE(info.out.find("productName: firmware.elf\n"), std::string::npos) << info.out;
  const std::size_t crc = fromHex.out.find("CRC CheckSum = ");
  ASSERT_NE(crc, std::string::npos);
  // The search text is 15 characters long and the value behind it six, "0x" and four digits. The
  // CRC the project stores must be the one the sums command printed for the HEX file.
  EXPECT_NE(info.out.find("flashCrc: " + fromHex.out.substr(crc + 15, 6) + "\n"), std::string::npos) << info.out;

  // A refused ELF file exits with 1 and says why.
  Spit(file("cut.elf"), Slurp(elf).substr(0, 40));
  // The file was cut to 40 bytes, fewer than the 52 of a 32-bit ELF header, so it fails before any
  // section can be looked at.
  const Outcome cut = run({"sums", "--chip", chip, file("cut.elf")});
  EXPECT_EQ(cut.code, 1);
  EXPECT_EQ(cut.out, "");
  EXPECT_NE(cut.err.find("cut.elf\" has not been loaded: truncated: the ELF header needs 52 bytes"), std::string::npos)
      << cut.err;
}

using testing::HexRecord;

// Data at one 32-bit address, without the end record.
std::string HexAt(uint32_t address, const std::vector<uint8_t>& data) {
  // A data record holds only 16 address bits, so a type 4 record with the upper half goes first:
  // 0x1FFFF800 becomes 1F FF and then offset F800. The data must not run across a 64 KB boundary,
  // as the upper half is set just once.
  return HexRecord(4, 0, {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16)}) +
         HexRecord(0, address & 0xFFFF, data);
}

// Kept apart from HexAt() so that several blocks can be joined before the one end record.
const std::string kEnd = ":00000001FF\r\n";

// Data the chip would not get whole: every load names them on standard error; save
// and project-create write nothing without --allow-outside.
TEST_F(ToolTest, DataOutsideTheWindowAreRefusedUnlessAllowed) {
  // One block in flash and one far outside it, so the file is partly usable. The next file does
  // the same with the option bytes.
  Spit(file("spread.hex"), HexAt(0x08000000, {1, 2, 3, 4}) + HexAt(0x20000000, {5, 6}) + kEnd);
  Spit(file("ob-and-more.hex"), HexAt(0x1FFFF800, {0xA5, 0x5A}) + HexAt(0x1FFFF900, {7}) + kEnd);
  // This chip has 64 KB, so 0x08010000 is the first address behind its flash and all four bytes
  // lie outside.
  const char* const kHigh =
      "Data at 0x08010000..0x08010003 lie outside the chip's flash 0x08000000..0x0800FFFF and will not be "
      "programmed!\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;  // the target last
    std::string warning;
  };
  const Case cases[] = {
      {"a binary file above a 64 KB window",
       {"project-create", "--chip", "AT32F421K8T7", "--offset", "0x08010000", file("app.bin"), file("job.prj")},
       kHigh},
      {"saved", {"save", "--chip", "AT32F421K8T7", "-o", "0x08010000", "--format", "bin", file("app.bin"),
                 file("out.bin")},
       kHigh},
      {"data outside the image", {"save", "--chip", "AT32F421K4U7", "--format", "hex", file("spread.hex"),
                                  file("out.hex")},
       "Data at 0x20000000..0x20000001 lie outside the memory image and have not been stored!\n"},
      {"an option-byte file with more than option bytes",
       {"project-create", "--chip", "AT32F421K4U7", "--option-bytes", file("ob-and-more.hex"), file("app.hex"),
        file("ob.prj")},
       "Data at 0x1FFFF900..0x1FFFF900 lie outside the option bytes and have not been stored!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Relies on every row naming its target last. The check that no file exists depends on it.
    const std::string target = c.args.back();
    Outcome o = run(c.args);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_NE(o.err.find(c.warning), std::string::npos) << o.err;
    // The last line says why nothing was written.
    const std::string refusal = "vexlonart-tool: \"" + target + "\" has not been written: data lie outside";
    // Compares where the last line starts with where the refusal starts. The output ends in a line
    // break, so the search begins one character before it: in "a\nb\n" it finds the break at 1,
    // and the last line starts at 2. With a single line nothing is found, and adding 1 to npos
    // wraps to 0, which is again the right start.
    EXPECT_EQ(o.err.rfind('\n', o.err.size() - 2) + 1, o.err.rfind(refusal)) << o.err;

    std::vector<std::string> allowed = c.args;
    // The option goes right behind the command, which leaves the target at the end.
    allowed.insert(allowed.begin() + 1, "--allow-outside");
    o = run(allowed);
    EXPECT_EQ(o.code, 0) << o.err;
    // The refused run left no target, so the file found now was written by this run. The warning
    // is still expected: the option permits the loss but does not hide it.
    EXPECT_TRUE(fs::exists(target));
    EXPECT_NE(o.err.find(c.warning), std::string::npos) << o.err;
  }
  // The report writes nothing: it only says so, and the checksum report stands on
  // standard output alone.
  const Outcome sums = run({"sums", "--chip", "AT32F421K8T7", "--offset", "0x08010000", file("app.bin")});
  // The same offset that makes project-create refuse is only a warning here, and the status stays
  // 0.
  EXPECT_EQ(sums.code, 0);
  EXPECT_NE(sums.err.find(kHigh), std::string::npos) << sums.err;
  EXPECT_NE(sums.out.find("CRC CheckSum"), std::string::npos) << sums.out;
  EXPECT_EQ(sums.err.find("CRC CheckSum"), std::string::npos) << sums.err;
}

TEST_F(ToolTest, ProjectCreateTakesTheOptionBytesFromAFile) {
  // Five bytes: the third pair is given just by its first byte, and the second pair has a wrong
  // complement, 00. Both must come out right, 12 with ED and 34 with CB.
  Spit(file("ob.hex"), HexAt(0x1FFFF800, {0xA5, 0x5A, 0x12, 0x00, 0x34}) + kEnd);
  const std::string prj = file("job.prj");
  Outcome o = run({"project-create", "--chip", "AT32F421K4U7", "--option-bytes", file("ob.hex"), file("app.hex"), prj});
  ASSERT_EQ(o.code, 0) << o.err;
  // Read as "Load Option Byte File" reads it: the complements of pairs 0..7 fixed, listed.
  EXPECT_NE(o.err.find("Option Byte Buffer: A5 5A 12 ED 34 CB FF 00"), std::string::npos) << o.err;
  o = run({"project-info", prj});
  ASSERT_EQ(o.code, 0) << o.err;
  std::string ob = " A5 5A 12 ED 34 CB";
  // Pairs 3 to 7 were not in the file and become FF 00. Bytes 16 to 47 lie behind the pairs whose
  // complements are fixed and stay FF, unlike in a project made without an option-byte file, where
  // all pairs read FF 00.
  for (int i = 3; i < 8; ++i) ob += " FF 00";
  for (int i = 16; i < 48; ++i) ob += " FF";
  EXPECT_NE(o.out.find("optionBytes:" + ob + "\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("obChecksum: 0x02B7\n"), std::string::npos) << o.out;  // A5 + 5A + ED + CB

  // Refused as the console refuses them: the firmware picked by mistake, no RDP byte.
  Spit(file("no-rdp.hex"), HexAt(0x1FFFF802, {0x12}) + kEnd);
  struct Case {
    std::string file;
    const char* reason;
  };
  for (const Case& c : {Case{file("app.hex"), "it provides no byte of the option-byte area"},
                        Case{file("no-rdp.hex"), "it does not provide the read-out protection byte"},
                        Case{file("missing.hex"), "cannot open"}}) {
    SCOPED_TRACE(c.file);
    o = run({"project-create", "--chip", "AT32F421K4U7", "--option-bytes", c.file, file("app.hex"), file("x.prj")});
    EXPECT_EQ(o.code, 1);
    // The firmware itself could be loaded in each case, yet a refused option-byte file has to stop
    // the whole project.
    EXPECT_FALSE(fs::exists(file("x.prj")));
    EXPECT_NE(o.err.find("vexlonart-tool: File \"" + c.file + "\" has not been loaded: " + c.reason),
              std::string::npos)
        << o.err;
  }
}

// Pad and keys come from a random source seeded anew in every run.
TEST_F(ToolTest, TwoProjectsOfOneJobDifferButHoldTheSameJob) {
  const std::string a = file("a.prj"), b = file("b.prj");
  ASSERT_EQ(run({"project-create", "--chip", "AT32F421K4U7", file("app.hex"), a}).code, 0);
  ASSERT_EQ(run({"project-create", "--chip", "AT32F421K4U7", file("app.hex"), b}).code, 0);
  const std::string fa = Slurp(a), fb = Slurp(b);
  // The loop below indexes both files by one length, so equal sizes are required before it starts.
  ASSERT_EQ(fa.size(), fb.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < fa.size(); ++i) differing += fa[i] != fb[i] ? 1 : 0;
  // Only the 354-byte header, the tags and one byte in 255 by chance stay alike.
  EXPECT_GT(differing, fa.size() * 9 / 10) << differing << " of " << fa.size();
  const Outcome ia = run({"project-info", a}), ib = run({"project-info", b});
  ASSERT_EQ(ia.code, 0);
  // The dated line goes to standard error, so standard output holds only the job and must match
  // exactly.
  EXPECT_EQ(ia.out, ib.out);
}

// Splits at runs of spaces, so column padding does not matter: "a  bc" gives "a" and "bc", and a
// blank line gives nothing. For the last field the end is npos; substr then stops at the end of
// the line, and the next search from npos ends the loop.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
    const std::size_t end = line.find(' ', at);
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

TEST_F(ToolTest, ChipsListsTheCatalogueInTheDialogsOrder) {
  const Outcome o = run({"chips"});
  ASSERT_EQ(o.code, 0) << o.err;
  std::vector<std::vector<std::string>> rows;
  std::size_t start = 0;
  while (start < o.out.size()) {
    const std::size_t nl = o.out.find('\n', start);
    // Each line must end in a line break, the last one included. Without this check a missing one
    // would send the loop back to the start.
    ASSERT_NE(nl, std::string::npos);
    rows.push_back(Fields(o.out.substr(start, nl - start)));
    start = nl + 1;
  }
  // One heading and 78 chips, the sum of the counts below: 16 + 18 + 10 + 12 + 22.
  ASSERT_EQ(rows.size(), 1u + 78u);
  // The heading splits into seven words because two of its titles, "flash KB" and "OTP bytes",
  // hold a space. The rows below have five fields.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"series", "index", "name", "flash", "KB", "OTP", "bytes"}));
  // The series in the dialog's order with their counts, indices from 0 in each.
  const std::vector<std::pair<std::string, int>> series = {
      {"AT32F403xx", 16}, {"AT32F403A/407xx", 18}, {"AT32F413xx", 10}, {"AT32F415xx", 12}, {"AT32F421xx", 22}};
  // Starts behind the heading and runs on across the series, while the index within a series
  // begins at 0 again. A chip missing from one series therefore shows up as a wrong name in the
  // rows after it.
  std::size_t r = 1;
  for (const auto& [name, count] : series) {
    for (int i = 0; i < count; ++i, ++r) {
      ASSERT_EQ(rows[r].size(), 5u) << r;
      EXPECT_EQ(rows[r][0], name) << r;
      EXPECT_EQ(rows[r][1], std::to_string(i)) << r;
      EXPECT_EQ(rows[r][4], "0") << r;  // no chip of the catalogue has OTP data
    }
  }
  // Samples of name and flash size, among them first and last entries of a series and the name
  // that stands twice, at 11 and 12.
  const std::vector<std::vector<std::string>> known = {
      {"AT32F403xx", "0", "AT32F403CBT6", "128", "0"},
      {"AT32F403A/407xx", "0", "AT32F403AVCT7", "256", "0"},
      {"AT32F413xx", "9", "AT32FEBKC8T7", "64", "0"},
      {"AT32F415xx", "11", "AT32F415RCT7-7", "256", "0"},
      {"AT32F421xx", "11", "AT32F421F8T7", "64", "0"},
      {"AT32F421xx", "12", "AT32F421F8T7", "64", "0"},
      {"AT32F421xx", "21", "AT32F421G4U7", "16", "0"},
  };
  for (const auto& row : known) EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end()) << row[2];
}

// A name that stands twice in a series: NAME picks the first entry, NAME@INDEX either.
TEST_F(ToolTest, ChipAtIndexSelectsThatEntry) {
  struct Case {
    const char* chip;
    const char* index;
  };
  for (const Case& c : {Case{"AT32F421F8T7", "11"}, Case{"AT32F421F8T7@11", "11"}, Case{"AT32F421F8T7@12", "12"},
                        Case{"AT32F421K4U7@2", "2"}}) {
    SCOPED_TRACE(c.chip);
    ASSERT_EQ(run({"project-create", "--chip", c.chip, file("app.hex"), file("job.prj")}).code, 0);
    const Outcome o = run({"project-info", file("job.prj")});
    ASSERT_EQ(o.code, 0) << o.err;
    // The line break in front and behind pins the whole line, so index 1 could not pass for 11.
    EXPECT_NE(o.out.find(std::string("\nchipIndex: ") + c.index + "\n"), std::string::npos) << o.out;
    // The chip names here are 12 characters long, so this cuts off the "@INDEX" part, which the
    // project does not store in the name.
    EXPECT_NE(o.out.find("chipName: " + std::string(c.chip).substr(0, 12)), std::string::npos) << o.out;
  }
}

TEST_F(ToolTest, FilesThatCannotBeLoadedOrWrittenExitWithOne) {
  // The bytes of the first record add up to 0x0E, so its checksum should be F2. The F3 makes it a
  // damaged file.
  Spit(file("bad.hex"), ":0400000001020304F3\r\n:00000001FF\r\n");
  Spit(file("app.txt"), "text");
  ASSERT_EQ(run({"project-create", "--chip", "AT32F421K4U7", file("app.hex"), file("job.prj")}).code, 0);
  // Covers input that is missing, damaged or of an unknown type, and output into a directory that
  // does not exist. The binary offset 0x08400000 is refused outright, while 0x08010000 in the test
  // above only brought a warning. The last row reads the good project made before, so only its
  // target can fail.
  const std::vector<std::vector<std::string>> cases = {
      {"sums", "--chip", "AT32F421K4U7", file("missing.hex")},
      {"sums", "--chip", "AT32F421K4U7", file("bad.hex")},
      {"sums", "--chip", "AT32F421K4U7", file("app.txt")},
      {"sums", "--chip", "AT32F421K4U7", "--offset", "0x08400000", file("app.bin")},
      {"save", "--chip", "AT32F421K4U7", "--format", "bin", file("bad.hex"), file("out.bin")},
      {"save", "--chip", "AT32F421K4U7", "--format", "hex", file("app.hex"), file("no/such/dir/out.hex")},
      {"project-create", "--chip", "AT32F421K4U7", file("app.hex"), file("no/such/dir/job.prj")},
      {"project-info", file("missing.prj")},
      {"project-extract", file("missing.prj"), file("out.bin")},
      {"project-extract", file("job.prj"), file("no/such/dir/out.bin")},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args.back());
    const Outcome o = run(args);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("vexlonart-tool: "), std::string::npos);
  }
  // Two of the rows name this target, and both fail while reading their input, so it must never be
  // created.
  EXPECT_FALSE(fs::exists(file("out.bin")));
}

// Files of gigabytes that are no object files: refused at once with the reason, and
// within a memory limit far below their size, never ended by a signal. A HEX or
// S-record file of 2 GiB without a line end (sparse: zeros) is refused at its first
// line; an ELF file from a pipe is read whole, so one without end runs into the limit,
// which must be a refusal too.
TEST_F(ToolTest, HugeFilesAreRefusedWithinAMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__)
  const bool sanitized = true;
#elif defined(__has_feature)
  const bool sanitized = __has_feature(address_sanitizer);
#else
  const bool sanitized = false;
#endif
  // AddressSanitizer reserves terabytes of address space for itself: no limit there.
  const std::string limit = sanitized ? "" : "ulimit -v 65536; ";
  for (const char* name : {"big.hex", "big.srec"}) {
    std::ofstream(file(name)).close();
    // Resizing only sets the length, so the file takes almost no disk space. The wide type is
    // needed because 2 << 30 does not fit a 32-bit int.
    fs::resize_file(file(name), std::uintmax_t{2} << 30);
  }
  // The tool and the writer of the last row meet at this pipe. Opening either end waits for the
  // other, so the writer has to run in the background.
  ASSERT_EQ(mkfifo(file("endless.elf").c_str(), 0600), 0);
  struct Row {
    const char* file;
    std::string shell;
    const char* reason;
  };
  // In the last row the writer is started before the limit is set, so the limit holds for the tool
  // but not for the writer.
  const Row rows[] = {
      {"big.hex", limit, "line 1: line longer than any record: more than 1024 characters (a record has at most 521)"},
      {"big.srec", limit, "line 1: line longer than any record: more than 1024 characters (a record has at most 514)"},
      {"endless.elf", "head -c 4G /dev/zero >" + Quote(file("endless.elf")) + " & " + limit,
       "not enough memory to read it"},
  };
  for (const Row& row : rows) {
    // Without a limit the tool would read all 4 GB from the pipe and never reach the refusal
    // expected here.
    if (sanitized && std::string(row.file) == "endless.elf") continue;  // no limit to meet
    SCOPED_TRACE(row.file);
    const Outcome o = run({"sums", "--chip", "AT32F403ACGU7", file(row.file)}, row.shell);
    EXPECT_EQ(o.code, 1) << "-1 is a signal\n" << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("File \"" + file(row.file) + "\" has not been loaded: " + row.reason), std::string::npos)
        << o.err;
  }
}

// What a command prints on standard output counts as written only when it was.
TEST_F(ToolTest, StandardOutputThatCannotBeWrittenExitsWithOne) {
  ASSERT_EQ(run({"project-create", "--chip", "AT32F421K4U7", file("app.hex"), file("job.prj")}).code, 0);
  const std::vector<std::vector<std::string>> cases = {
      {"sums", "--chip", "AT32F421K4U7", file("app.hex")},
      {"project-info", file("job.prj")},
      {"chips"},
      {"--help"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    // The command is built here and not by run(), which needs standard output for itself. On Linux
    // every write to /dev/full fails with "No space left on device".
    std::string cmd = Quote(VX_TOOL_PATH);
    for (const std::string& a : args) cmd += " " + Quote(a);
    const int status = std::system((cmd + " >/dev/full 2>" + Quote(file("stderr.txt"))).c_str());
    // A tool ended by a signal, for example by writing on after the error, has no exit status to
    // compare.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string err = Slurp(file("stderr.txt"));
    EXPECT_NE(err.find("vexlonart-tool: cannot write to standard output: No space left on device\n"),
              std::string::npos)
        << err;
  }
}

TEST_F(ToolTest, BadUsageExitsWithTheUsageStatus) {
  const std::string hex = file("app.hex");
  // Wrong commands, missing, repeated or unknown options, wrong numbers of files, and options that
  // belong to another command. The project a.prj does not exist, and a missing file would give 1;
  // expecting 64 shows that the arguments are judged before a file is opened.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate", hex},
      {"sums", hex},
      {"sums", "--chip", "AT32F999ZZT9", hex},
      {"sums", "--chip", "AT32F421K4U7"},
      {"sums", "--chip", "AT32F421K4U7", hex, hex},
      {"sums", "--chip", "AT32F421K4U7", "--verbose", hex},
      {"sums", "--chip"},
      {"sums", "--chip", "AT32F421K4U7", "--chip", "AT32F421K4U7", hex},
      {"sums", "--chip", "AT32F421K4U7", "--offset", "zz", file("app.bin")},
      {"save", "--chip", "AT32F421K4U7", hex, file("o.bin")},
      {"save", "--chip", "AT32F421K4U7", "--format", "elf", hex, file("o.bin")},
      {"project-info"},
      {"project-info", "--chip", "AT32F421K4U7", file("a.prj")},
      {"project-extract", file("a.prj")},
      {"chips", hex},
      {"sums", "--chip", "AT32F421F8T7@13", hex},  // index 13 is another chip
      {"sums", "--chip", "AT32F421F8T7@99", hex},
      {"sums", "--chip", "AT32F421F8T7@", hex},
      {"sums", "--chip", "AT32F421F8T7@x", hex},
      {"sums", "--chip", "AT32F421F8T7@-1", hex},
      {"sums", "--chip", "AT32F421K4U7", "--allow-outside", hex},
      {"save", "--chip", "AT32F421K4U7", "--format", "bin", "--option-bytes", hex, hex, file("o.bin")},
  };
  for (const auto& args : cases) {
    std::string line;
    for (const auto& a : args) line += a + " ";
    SCOPED_TRACE(line);
    const Outcome o = run(args);
    EXPECT_EQ(o.code, 64);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("vexlonart-tool: "), std::string::npos);
  }
  // The save rows name this target with a HEX file that could be loaded, so only the usage check
  // keeps it from being written.
  EXPECT_FALSE(fs::exists(file("o.bin")));
}

// Help is asked for with and without a command. "sums -h" names no chip and no file, which would
// be bad usage otherwise, so the help request has to win over the argument checks.
TEST_F(ToolTest, HelpListsEveryCommand) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"sums", "-h"}}) {
    const Outcome o = run(args);
    EXPECT_EQ(o.code, 0);
    // Requested help belongs on standard output alone, with nothing on standard error.
    EXPECT_EQ(o.err, "");
    for (const char* c : {"sums", "save", "project-create", "project-info", "project-extract", "chips", "--offset",
                          "--allow-outside", "--option-bytes", "NAME@INDEX", "ELF"}) {
      EXPECT_NE(o.out.find(c), std::string::npos) << c;
    }
  }
}

}  // namespace
}  // namespace vx
