// The domain's text catalogue: every text in both languages, the English plain ASCII,
// the same conversions in the same order in both, and the Chinese texts byte for byte
// as the console has always written them (texts_chinese.txt, one "Name<TAB>text" line
// per text, "\n" written as a backslash and n).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/texts.h"

namespace vx {
namespace {

// The printf conversions of a format, in order ("%d", "%02X", "%%").
std::vector<std::string> Conversions(const std::string& format) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    std::size_t j = i + 1;
    while (j < format.size() && std::string("-+ #0123456789.lhzjt").find(format[j]) != std::string::npos) ++j;
    out.push_back(format.substr(i, j - i + 1));
    i = j;
  }
  return out;
}

std::map<std::string, std::string> ChineseGolden() {
  std::ifstream in(VX_TEXTS_CHINESE);
  std::map<std::string, std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t tab = line.find('\t');
    if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
    std::string text;
    for (std::size_t i = tab + 1; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'n') {
        text += '\n';
        ++i;
      } else {
        text += line[i];
      }
    }
    out[line.substr(0, tab)] = text;
  }
  return out;
}

TEST(TextCatalogue, EveryTextInBothLanguages) {
  ASSERT_EQ(TextTable().size(), static_cast<std::size_t>(Text::Count));
  for (const TextRow& row : TextTable()) {
    const std::string zh = row.chinese, en = row.english;
    SCOPED_TRACE(zh);
    EXPECT_FALSE(zh.empty());
    EXPECT_FALSE(en.empty());
    for (unsigned char c : en) EXPECT_LT(c, 0x80) << en;  // no Chinese, no full-width punctuation
    EXPECT_EQ(Conversions(zh), Conversions(en)) << en;
    EXPECT_EQ(TextIn(Language::Chinese, row.id), row.chinese);
    EXPECT_EQ(TextIn(Language::English, row.id), row.english);
  }
}

TEST(TextCatalogue, ChineseTextsAreUnchanged) {
  const std::map<std::string, std::string> golden = ChineseGolden();
  EXPECT_EQ(golden.size(), TextTable().size()) << "one line per text in texts_chinese.txt";
  for (const TextRow& row : TextTable()) {
    const auto it = golden.find(row.name);
    ASSERT_NE(it, golden.end()) << row.name;
    EXPECT_EQ(it->second, row.chinese) << row.name;
  }
}

TEST(TextCatalogue, TheConsoleWritesInItsLanguage) {
  Console console;
  EXPECT_EQ(console.language, Language::Chinese);
  EXPECT_EQ(console.format(Text::ResultFallbackFormat, 255, 255), "操作失败！错误代码: 0255(0xFF)！");
  console.setLanguage(Language::English);
  EXPECT_EQ(console.format(Text::ResultFallbackFormat, 255, 255), "Failed! Error code: 0255(0xFF)!");
  EXPECT_STREQ(console.text(Text::ResultPortError), "Serial port error!");
}

// A change of language turns the captions the domain wrote in the old one, the label
// before a figure included, and leaves what the operator or a unit gave alone; and back
// again gives the same bytes.
TEST(TextCatalogue, AChangeOfLanguageTurnsTheDomainsCaptions) {
  Console console;
  Controls& c = console.controls;
  c.statusPanel[0] = std::string(console.text(Text::FileChecksumLabel)) + "0x1234";
  c.statusPanel[2] = "job.prj";
  c.deviceIdentity = console.text(Text::NoProgrammerFound);
  c.portText = console.text(Text::NoPortCaption);
  const Controls before = c;
  console.setLanguage(Language::English);
  EXPECT_EQ(c.chipNameText, "Choose the target MCU...");
  EXPECT_EQ(c.statusPanel[0], "File checksum: 0x1234");
  EXPECT_EQ(c.statusPanel[1], "Chip checksum: ");
  EXPECT_EQ(c.statusPanel[2], "job.prj");
  EXPECT_EQ(c.statusPanel[3], "Online count: 0");
  EXPECT_EQ(c.deviceIdentity, "No programmer found!");
  EXPECT_EQ(c.portText, "No serial port");
  console.setLanguage(Language::Chinese);
  EXPECT_EQ(c.chipNameText, before.chipNameText);
  EXPECT_EQ(c.statusPanel, before.statusPanel);
  EXPECT_EQ(c.deviceIdentity, before.deviceIdentity);
  EXPECT_EQ(c.portText, before.portText);
  EXPECT_EQ(before.statusPanel[0], "文件校验和：0x1234");
  EXPECT_EQ(before.chipNameText, "请选择目标MCU的型号...");
  // A chip's name and a unit's identity are no captions of the domain.
  c.chipNameText = "AT32F421C4T7";
  c.deviceIdentity = "VexlonMG-4 sim V1.0";
  console.setLanguage(Language::English);
  EXPECT_EQ(c.chipNameText, "AT32F421C4T7");
  EXPECT_EQ(c.deviceIdentity, "VexlonMG-4 sim V1.0");
}

}  // namespace
}  // namespace vx
