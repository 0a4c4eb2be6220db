// The state of the main window's controls that the console's logic reads and writes.
// The window keeps its widgets and this record in step: it writes an operator's edit
// here before calling a handler, and re-reads the record when told controlsChanged().
// Without a window (command-line programs, tests) the record simply stands alone.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/texts.h"

namespace vx {

enum class Page : uint8_t { ChipSetting = 0, MainFlash = 1, OtpData = 2 };

struct Controls {
  // Group "芯片设置": the target chip and what is done to it
  // Read-only; a change through SetChipNameText runs ApplyChipChange.
  std::string chipNameText = TextIn(kDefaultLanguage, Text::ChipPrompt);
  std::string productNameText = "?????????";  // hidden; product name of the job
  std::string flashSizeText;                  // "256K", "256 KB."
  std::string otpSizeText;                    // "512Byte", "NILL"
  int interfaceVoltage = 1;  // " 接口电平 ": 0 "3.3V", 1 "5.0V"
  bool interfaceVoltageEnabled = true;
  bool stopWhenNotBlank = false;        // "非空报错退出"
  bool programOptionBytesOn = true;     // "Program Option Byte"
  bool programOptionBytesVisible = true;
  bool programOtpOn = false;            // "Program OTP", shown for chips with OTP data
  bool programOtpVisible = false;
  bool trimHscClock = false;            // "Trim HSC Clock", hidden
  bool trimHscClockVisible = false;
  bool enableReadProtection = false;    // "Enable ROP", hidden; feeds no setting
  bool enableReadProtectionVisible = false;
  bool optionByteButtonVisible = false;  // "Set Option Byte": once a chip is chosen

  // Page "序列号设置": serial numbers
  bool serialNumbersOn = false;  // "添加序列号功能"
  std::array<std::string, 4> serialStartText = {"0x00000000", "0x40000000", "0x80000000", "0xC0000000"};
  std::string serialStepText = "0x01";
  std::string serialAddressText = "0x08001FF0";
  bool serialBigEndian = true;   // "大端模式(Big Endian)"
  bool pcSerialNumbersOn = false;  // "允许联机序列号": the console writes them into the image
  bool serialDecimal = false;    // "序列号十进制显示"
  // The four starts, step, address, byte order and the PC option are enabled together.
  bool serialControlsEnabled = false;

  // Page "数量设置和芯片检测" (spin fields hold their text; see ReadSpin)
  bool countLimitOn = false;  // "限制烧写总数"
  std::string countLimitText = "0";
  bool countLimitFieldEnabled = false;
  bool chipDetectionOn = true;  // "自动芯片检测"
  std::string insertSettleMsText = "500";
  std::string removeSettleMsText = "500";
  bool settleFieldsEnabled = true;  // both settle times
  bool runThenShut = false;   // "Run and then Shut"
  std::string runShutMsText = "500";
  // Worn sockets (core/ng_alarm.h): a setting of this console alone, which neither
  // travels to the programmers nor sits in project files.
  bool ngAlarmOn = false;  // "连续NG报警"
  std::string ngAlarmCountText = "3";  // as vexlonart-line marks a socket unless told otherwise
  bool ngAlarmFieldEnabled = false;

  // Page "信号输出控制": supply and reset after programming
  bool powerOffAfterProgramming = true;  // "编程完成后关闭电源输出"
  bool runAfterProgramming = false;      // "编程完成后启动芯片"
  std::string powerOnDelayMsText = "100";
  std::string powerOffDelayMsText = "100";
  int resetOutput = 0;  // "复位信号（RESET）": 0 held low, 1 off (high impedance), 2 off after a reset

  // Communication group, status and pages
  std::vector<std::string> portItems;  // the port list's items in their sorted order
  std::string portText;                // the port list's text
  std::array<bool, 4> channelButtonEnabled{};  // "设备1".."设备4", enabled once found
  // Channel 1's programmer once found; "未找到设备!" after a probe reply that does not match.
  std::string deviceIdentity = "Device = ??????";
  // The labels of the file's and the chip's checksums and of the chain's count, each
  // with its figure behind it; [2] the file or product name.
  std::array<std::string, 4> statusPanel = {TextIn(kDefaultLanguage, Text::FileChecksumLabel),
                                            TextIn(kDefaultLanguage, Text::ChipChecksumLabel), "",
                                            std::string(TextIn(kDefaultLanguage, Text::OnlineCountLabel)) + "0"};
  bool otpPageVisible = false;   // the "OTP Data" page
  bool otpMenusVisible = false;  // read, write, save and load of OTP data
  Page page = Page::ChipSetting;
  int settingsPage = 0;  // the settings pages: 0 serial numbers
};

// Ranges of the spin fields.
struct SpinRange {
  int64_t minimum;
  int64_t maximum;
};
inline constexpr SpinRange kCountLimitRange{0, 999999999};
inline constexpr SpinRange kInsertSettleRange{300, 1500};
inline constexpr SpinRange kRemoveSettleRange{300, 2000};
inline constexpr SpinRange kRunShutRange{100, 2000};
inline constexpr SpinRange kPowerOnDelayRange{100, 2000};
inline constexpr SpinRange kPowerOffDelayRange{10, 2000};
inline constexpr SpinRange kReadLengthRange{16, 4096};
inline constexpr SpinRange kNgAlarmRange{1, 999};

}  // namespace vx
