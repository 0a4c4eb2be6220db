// The state of the main window's controls that the console's logic reads and writes.
// The window keeps its widgets and this record in step: it writes an operator's edit
// here before calling a handler, and re-reads the record when told controlsChanged().
// Without a window (command-line programs, tests) the record simply stands alone.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vx {

enum class Page : uint8_t { ChipSetting = 0, MainFlash = 1, OtpData = 2 };

struct Controls {
  // Group "芯片设置"
  std::string mcuNameEdit = "请选择目标MCU的型号...";
  std::string productEdit = "?????????";  // hidden; product name of the job
  std::string lbFlashSize;
  std::string lbEEPSize;
  int radioGpVolt = 1;  // 0 "3.3V", 1 "5.0V"
  bool radioGpVoltEnabled = true;
  bool chkBoxBlkEr = false;
  bool checkBoxOpt = true;
  bool checkBoxOptVisible = true;
  bool checkBoxOTP = false;
  bool checkBoxOTPVisible = false;
  bool chkBoxTrimHSC = false;
  bool chkBoxTrimHSCVisible = false;
  bool chkBoxEnROP = false;
  bool chkBoxEnROPVisible = false;
  bool buttonOptVisible = true;

  // Page "序列号设置"
  bool checkBoxSN = false;
  std::array<std::string, 4> snEdit = {"0x00000000", "0x40000000", "0x80000000", "0xC0000000"};
  std::string gainEdit = "0x01";
  std::string addrEdit = "0x08001FF0";
  bool snOrderChk = true;
  bool chkBoxPCSN = false;
  bool chkBoxSNDP = false;
  bool serialControlsEnabled = false;  // SNEdit1..4, GainEdit, AddrEdit, SNOrderChk, ChkBoxPCSN

  // Page "数量设置和芯片检测" (spin fields hold their text; see ReadSpin)
  bool checkBoxCtrl = false;
  std::string spinEditNum = "0";
  bool spinEditNumEnabled = false;
  bool chkBoxAuto = true;
  std::string spinEditIn = "500";
  std::string spinEditOut = "500";
  bool settleEnabled = true;  // SpinEditIn, SpinEditOut
  bool chkBoxRunSHT = false;
  std::string spinEditRTM = "500";

  // Page "信号输出控制"
  bool chkBoxVDD = true;
  bool checkBoxRun = false;
  std::string spinEditVddTim = "100";
  std::string spinEditRstTim = "100";
  int radioGrpRST = 0;

  // Communication group, status and pages
  std::vector<std::string> portItems;  // ComboBoxCOM items in their sorted order
  std::string portText;                // ComboBoxCOM text
  std::array<bool, 4> devButtonEnabled{};
  std::string infoPanel = "Device = ??????";
  std::array<std::string, 4> statusPanel = {"文件校验和：", "芯片校验和：", "", "联机计数器：0"};
  bool otpPageVisible = false;  // TabSheetEEP
  bool otpMenusVisible = false; // ReadOTPMemory1, WriteOTPDataMemory1, SaveOTPDatatoFile1, LoadOTPDataFile1
  Page page = Page::ChipSetting;
  int settingsPage = 0;  // PageControlSet: 0 serial numbers
};

// Ranges of the spin fields.
struct SpinRange {
  int64_t minimum;
  int64_t maximum;
};
inline constexpr SpinRange kSpinNum{0, 999999999};
inline constexpr SpinRange kSpinIn{300, 1500};
inline constexpr SpinRange kSpinOut{300, 2000};
inline constexpr SpinRange kSpinRTM{100, 2000};
inline constexpr SpinRange kSpinVddTim{100, 2000};
inline constexpr SpinRange kSpinRstTim{10, 2000};
inline constexpr SpinRange kSpinReadLength{16, 4096};

}  // namespace vx
