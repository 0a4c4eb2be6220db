#include "link/protocol.h"

#include <algorithm>
#include <iterator>

#include "core/strf.h"

namespace vx {

namespace {

constexpr ResultCodeRow kResultCodes[] = {
    {ResultCode::Ok, "操作成功！"},
    {ResultCode::Done, "操作成功！"},
    {ResultCode::ChipNotResponding, "芯片没有响应！"},
    {ResultCode::WriteProtected, "芯片已被写保护！"},
    {ResultCode::ReadProtected, "芯片已被读保护！"},
    {ResultCode::NotBlank, nullptr},
    {ResultCode::ReadProtectionNotSet, nullptr},
    {ResultCode::NoFrame, nullptr},
    {ResultCode::CrcMismatch, "数据包校验错误！"},
    {ResultCode::UnknownCommand, "不认识的命令！"},
    {ResultCode::MalformedFrame, "数据包错误！"},
    {ResultCode::FlashError, "Flash Memory错误！"},
    {ResultCode::OtpWriteFailed, "写EEP/OTP数据错误！"},
    {ResultCode::CompareFailed, "数据校验错误！"},
    {ResultCode::ChipChecksumWrong, "芯片校验和不正确！"},
    {ResultCode::WrongChipType, "芯片类型不正确！"},
    {ResultCode::WrongChipMaker, "芯片厂家型号不正确！"},
    {ResultCode::CommandTimedOut, "命令执行超时！"},
    {ResultCode::CommandFailed, "命令执行错误！"},
    {ResultCode::SerialWriteFailed, "写序列好数据错误！"},
    {ResultCode::OptionByteWriteFailed, "写Option Byte出错！"},
    {ResultCode::FlashSizeMismatch, "Flash的大小与芯片不匹配"},
    {ResultCode::AddressOutOfRange, "地址空间超出芯片范围！"},
    {ResultCode::InterfaceInitFailed, "初始化编程接口错误！"},
    {ResultCode::NotErased, "芯片未擦除！"},
    {ResultCode::PortError, "串口通讯错误！"},
};

constexpr bool Ascending(std::span<const ResultCodeRow> rows) {
  for (std::size_t i = 1; i < rows.size(); ++i)
    if (ToByte(rows[i - 1].code) >= ToByte(rows[i].code)) return false;
  return true;
}
static_assert(Ascending(kResultCodes), "one row per code, in ascending order");

constexpr StageRow kStages[] = {
    {Stage::Start, "Start Auto-Programming....", "Initial Programming Interface ....", StageBar::Restart,
     GaugeLabel::Starting},
    {Stage::BlankCheck, "Chip Blank Checking....", nullptr, StageBar::Middle, GaugeLabel::BlankCheck},
    {Stage::Erase, "Do Chip Erasing....", nullptr, StageBar::Middle, GaugeLabel::Erase},
    {Stage::ProgramFlash, "Do Main Flash Programming....", nullptr, StageBar::Figures, GaugeLabel::Program},
    {Stage::ProgramData, "Do EEP Data Programming....", nullptr, StageBar::Figures, GaugeLabel::Program},
    {Stage::VerifyFlash, "Do Main Flash Verification....", nullptr, StageBar::Middle, GaugeLabel::Verify},
    {Stage::VerifyData, "Do EEP Data Verification....", nullptr, StageBar::Middle, GaugeLabel::Verify},
    {Stage::OptionBytes, "Do Chip Option Byte Programming....", nullptr, StageBar::Middle, GaugeLabel::OptionBytes},
    {Stage::Completed, "Progrmming Completed : ", nullptr, StageBar::Full, GaugeLabel::Ok},
};

constexpr CompletionRow kCompletions[] = {
    {ResultCode::Done, "Successed!", "Successed !"},
    {ResultCode::ReadProtectionNotSet, "Error：芯片未设定读保护！", nullptr},
};

}  // namespace

std::span<const ResultCodeRow> ResultCodeTable() { return kResultCodes; }

std::span<const StageRow> StageTable() { return kStages; }

const StageRow* FindStage(uint8_t stage) {
  for (const StageRow& row : kStages)
    if (ToByte(row.stage) == stage) return &row;
  return nullptr;
}

std::span<const CompletionRow> CompletionTable() { return kCompletions; }

std::string ResultText(ResultCode code) {
  const auto row = std::lower_bound(std::begin(kResultCodes), std::end(kResultCodes), code,
                                    [](const ResultCodeRow& r, ResultCode c) { return ToByte(r.code) < ToByte(c); });
  if (row != std::end(kResultCodes) && row->code == code && row->text) return row->text;
  return strf(kResultFallbackFormat, ToByte(code), ToByte(code));
}

}  // namespace vx
