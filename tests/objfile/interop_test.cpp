// Interchange with GNU objcopy and srec_cat, both ways: their files load to exactly
// the bytes they were made from, and the tools turn our files back into the same bytes.
#include <gtest/gtest.h>

#include "tests/objfile/objtest.h"

namespace vx::test {
namespace {

// Runs objcopy and srec_cat as outside judges of the HEX and S-record readers and writers. In one
// direction a generated image is written to disk, converted by a tool, read back by our reader and
// compared with the image. In the other our writers produce both formats, a tool turns each into a
// binary, and that must equal the source bytes. Each direction has a table of command templates
// and one helper that runs the rows of a single tool, and a test is skipped when its tool is not
// installed.
struct ToolCase {
  const char* name;
  const char* tool;
  const char* command;  // {in} the binary, {out} the file to make
  bool hex;
  uint32_t address;     // where the tool puts the first byte
  std::size_t size;
  const char* mustContain = "";  // a record the case is meant to exercise
};

// Replaces every occurrence and searches again from the start after each one, so the value must
// not contain the key or the loop would never end.
std::string Fill(std::string s, const std::string& key, const std::string& value) {
  for (std::size_t p; (p = s.find(key)) != std::string::npos;) s.replace(p, key.size(), value);
  return s;
}

// Sizes and addresses are picked to force record types. 70000 bytes pass 64 KiB, so from address 0
// they need the 24-bit addresses of S2, while 30000 bytes fit the 16-bit S1, and 0x08000000 needs
// S3. In the last row 4 MiB at 16 bytes a record gives 262144 data records, more than the 16-bit
// count of S5 can hold, so S6 is used. In the HEX patterns the last two digits are the record
// type: 02 segment, 04 linear, 05 start address.
const ToolCase kToolCases[] = {
    {"objcopy ihex at 0", "objcopy", "objcopy -I binary -O ihex {in} {out}", true, 0, 70000},
    {"objcopy ihex, extended linear and start linear", "objcopy",
     "objcopy -I binary -O ihex --change-addresses 0x08000000 {in} {out}", true, 0x08000000, 70000, ":04000005"},
    {"objcopy ihex below 1 MiB, extended segment", "objcopy",
     "objcopy -I binary -O ihex --change-addresses 0x10000 {in} {out}", true, 0x10000, 70000, ":02000002"},
    {"objcopy srec S2", "objcopy", "objcopy -I binary -O srec {in} {out}", false, 0, 70000, "S2"},
    {"objcopy srec S1", "objcopy", "objcopy -I binary -O srec {in} {out}", false, 0, 30000, "S1"},
    {"objcopy srec S3", "objcopy", "objcopy -I binary -O srec --change-addresses 0x08000000 {in} {out}", false,
     0x08000000, 70000, "S3"},
    {"objcopy srec forced S3, 32 bytes", "objcopy",
     "objcopy -I binary -O srec --srec-len 32 --srec-forceS3 {in} {out}", false, 0, 70000, "S3"},
    {"objcopy srec 64 bytes a record", "objcopy",
     "objcopy -I binary -O srec --srec-len 64 --change-addresses 0x08004000 {in} {out}", false, 0x08004000, 70000},
    {"srec_cat intel 16", "srec_cat",
     "srec_cat {in} -Binary -offset 0x08000000 -o {out} -Intel -Output_Block_Size 16", true, 0x08000000, 70000,
     ":02000004"},
    {"srec_cat intel 32, start address, CRLF", "srec_cat",
     "srec_cat {in} -Binary -offset 0x08000000 -o {out} -Intel -Output_Block_Size 32 "
     "-Execution_Start_Address 0x08000101 -Line_Termination CRLF",
     true, 0x08000000, 70000, ":04000005"},
    {"srec_cat intel segmented", "srec_cat",
     "srec_cat {in} -Binary -offset 0x20000 -o {out} -Intel -address-length=3 -Output_Block_Size 16", true, 0x20000,
     70000, ":02000002"},
    {"srec_cat motorola 16", "srec_cat",
     "srec_cat {in} -Binary -offset 0x08000000 -o {out} -Motorola -Output_Block_Size 16", false, 0x08000000, 70000,
     "S3"},
    {"srec_cat motorola 32, data count, start, header, CRLF", "srec_cat",
     "srec_cat {in} -Binary -offset 0x08000000 -o {out} -Motorola -Output_Block_Size 32 -Enable Data_Count "
     "-Execution_Start_Address 0x08000101 -HEAder 'image v1' -Line_Termination CRLF",
     false, 0x08000000, 70000, "S5"},
    {"srec_cat motorola, start address, no count", "srec_cat",
     "srec_cat {in} -Binary -offset 0x08000000 -o {out} -Motorola -Disable Data_Count "
     "-Execution_Start_Address 0x08000000",
     false, 0x08000000, 70000, "S7"},
    {"srec_cat motorola S2 without header", "srec_cat",
     "srec_cat {in} -Binary -o {out} -Motorola -address-length=3 -Disable Header -Output_Block_Size 16", false, 0,
     70000, "S2"},
    {"srec_cat motorola 4 MiB, S6 count", "srec_cat",
     "srec_cat {in} -Binary -offset 0x08000000 -o {out} -Motorola -Output_Block_Size 16 -Enable Data_Count", false,
     0x08000000, 4u << 20, "S6"},
};

// Returns void because the ASSERT macros need it. A failed one leaves only this helper, and the
// later rows of the tool are not run.
void LoadToolFiles(const std::string& tool) {
  TempDir dir;
  for (const ToolCase& c : kToolCases) {
    // The right side is a std::string, so this compares the text and not two pointers.
    if (c.tool != tool) continue;
    SCOPED_TRACE(c.name);
    const auto image = RandomBytes(c.size, static_cast<uint32_t>(c.size + c.address));
    const std::string in = dir.Path("in.bin"), out = dir.Path(c.hex ? "out.hex" : "out.srec");
    WriteBytes(in, image);
    const std::string cmd = Fill(Fill(c.command, "{in}", in), "{out}", out);
    ASSERT_EQ(Run(cmd, dir.Path("log")), 0) << cmd << "\n" << ReadFile(dir.Path("log"));
    // Guards against a tool that quietly picks another record type, which would leave the case
    // passing without testing what it names. Neither S nor a colon is a hex digit, so a match
    // inside the file is the start of a record.
    EXPECT_NE(ReadFile(out).find(c.mustContain), std::string::npos) << "no " << c.mustContain << " record";

    // The 64 spare bytes let a reader that runs past the image show up as a longer stored range
    // instead of a dropped one.
    std::vector<uint8_t> buf(c.size + 64, 0xEE);
    uint32_t start = 0, end = 0;
    const ObjResult r = c.hex ? ReadIntelHex(out, c.address, buf.data(), buf.size(), start, end)
                              : ReadSRecords(out, c.address, buf.data(), buf.size(), start, end);
    ASSERT_TRUE(r.ok) << r.message << " at line " << r.line;
    // A single range proves there are no gaps between records. For 70000 bytes at 0 it is 0 to
    // 69999.
    EXPECT_EQ(r.stored, (std::vector<AddressRange>{{c.address, static_cast<uint32_t>(c.address + c.size - 1)}}));
    EXPECT_TRUE(r.dropped.empty()) << Ranges(r.dropped);
    EXPECT_EQ(start, c.address);
    EXPECT_EQ(end, c.address + c.size - 1);
    // Compares as many bytes as the image has; the buffer is longer, so the three-argument form
    // stays within it.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), buf.begin()));
  }
}

TEST(Interop, ObjcopyFilesLoadExactly) {
  // The skip macro returns from the function it is in, so it has to stand in the test body and not
  // in the helper.
  if (!HaveTool("objcopy")) GTEST_SKIP() << "objcopy not installed";
  LoadToolFiles("objcopy");
}

TEST(Interop, SrecCatFilesLoadExactly) {
  if (!HaveTool("srec_cat")) GTEST_SKIP() << "srec_cat not installed";
  LoadToolFiles("srec_cat");
}

struct BackCase {
  const char* name;
  const char* tool;
  const char* command;  // {in} our file, {out} the binary, {first} the first address
  bool hex;
};

// A binary from srec_cat starts at address 0, so its rows shift the data down by the first
// address; otherwise the output would begin with a huge gap. objcopy starts its binary at the
// lowest address present and needs no shift.
const BackCase kBackCases[] = {
    {"objcopy from our hex", "objcopy", "objcopy -I ihex -O binary {in} {out}", true},
    {"objcopy from our srec", "objcopy", "objcopy -I srec -O binary {in} {out}", false},
    {"srec_cat from our hex", "srec_cat", "srec_cat {in} -Intel -offset -{first} -o {out} -Binary", true},
    {"srec_cat from our srec", "srec_cat", "srec_cat {in} -Motorola -offset -{first} -o {out} -Binary", false},
};

void ToolReadsOurFiles(const std::string& tool) {
  TempDir dir;
  // Unaligned at both ends and over several 64 KiB boundaries.
  const uint32_t base = 0x08000000, first = 0x08000003, last = 0x0802345E;
  // The image covers base to last inclusive, 0x2345F bytes, and so includes three bytes before the
  // first address.
  const auto image = RandomBytes(last - base + 1, 7);
  // Those three leading bytes must not reach the output, so the expected data begins at index 3.
  const std::vector<uint8_t> expected(image.begin() + (first - base), image.end());
  // The writers get a pointer that stands for base, not for first, and select the range
  // themselves.
  ASSERT_TRUE(WriteIntelHex(dir.Path("ours.hex"), image.data(), base, first, last).ok);
  ASSERT_TRUE(WriteSRecords(dir.Path("ours.srec"), image.data(), base, first, last).ok);
  for (const BackCase& c : kBackCases) {
    if (c.tool != tool) continue;
    SCOPED_TRACE(c.name);
    const std::string out = dir.Path("back.bin");
    // Rows share one output name, so a tool that wrote nothing could otherwise pass on the result
    // of the row before. Removing a file that does not exist is not an error.
    std::filesystem::remove(out);
    // The address goes in as decimal, so the option reads -offset -134217731.
    const std::string cmd = Fill(Fill(Fill(c.command, "{in}", dir.Path(c.hex ? "ours.hex" : "ours.srec")), "{out}", out),
                                 "{first}", std::to_string(first));
    ASSERT_EQ(Run(cmd, dir.Path("log")), 0) << cmd << "\n" << ReadFile(dir.Path("log"));
    // Comparing whole vectors checks the length too, so padding at either end fails.
    EXPECT_EQ(ReadBytes(out), expected);
  }
}

TEST(Interop, ObjcopyReadsOurFilesExactly) {
  if (!HaveTool("objcopy")) GTEST_SKIP() << "objcopy not installed";
  ToolReadsOurFiles("objcopy");
}

TEST(Interop, SrecCatReadsOurFilesExactly) {
  if (!HaveTool("srec_cat")) GTEST_SKIP() << "srec_cat not installed";
  ToolReadsOurFiles("srec_cat");
}

}  // namespace
}  // namespace vx::test
