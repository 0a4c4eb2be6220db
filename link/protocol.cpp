#include "link/protocol.h"

#include <algorithm>
#include <iterator>

#include "core/strf.h"

namespace vx {

namespace {

constexpr ResultCodeRow kResultCodes[] = {
    {ResultCode::Ok, Text::ResultOk},
    {ResultCode::Done, Text::ResultOk},
    {ResultCode::ChipNotResponding, Text::ResultChipNotResponding},
    {ResultCode::WriteProtected, Text::ResultWriteProtected},
    {ResultCode::ReadProtected, Text::ResultReadProtected},
    {ResultCode::NotBlank, std::nullopt},
    {ResultCode::ReadProtectionNotSet, std::nullopt},
    {ResultCode::NoFrame, std::nullopt},
    {ResultCode::CrcMismatch, Text::ResultCrcMismatch},
    {ResultCode::UnknownCommand, Text::ResultUnknownCommand},
    {ResultCode::MalformedFrame, Text::ResultMalformedFrame},
    {ResultCode::FlashError, Text::ResultFlashError},
    {ResultCode::OtpWriteFailed, Text::ResultOtpWriteFailed},
    {ResultCode::CompareFailed, Text::ResultCompareFailed},
    {ResultCode::ChipChecksumWrong, Text::ResultChipChecksumWrong},
    {ResultCode::WrongChipType, Text::ResultWrongChipType},
    {ResultCode::WrongChipMaker, Text::ResultWrongChipMaker},
    {ResultCode::CommandTimedOut, Text::ResultCommandTimedOut},
    {ResultCode::CommandFailed, Text::ResultCommandFailed},
    {ResultCode::SerialWriteFailed, Text::ResultSerialWriteFailed},
    {ResultCode::OptionByteWriteFailed, Text::ResultOptionByteWriteFailed},
    {ResultCode::FlashSizeMismatch, Text::ResultFlashSizeMismatch},
    {ResultCode::AddressOutOfRange, Text::ResultAddressOutOfRange},
    {ResultCode::InterfaceInitFailed, Text::ResultInterfaceInitFailed},
    {ResultCode::NotErased, Text::ResultNotErased},
    {ResultCode::PortError, Text::ResultPortError},
};

constexpr bool Ascending(std::span<const ResultCodeRow> rows) {
  for (std::size_t i = 1; i < rows.size(); ++i)
    if (ToByte(rows[i - 1].code) >= ToByte(rows[i].code)) return false;
  return true;
}
static_assert(Ascending(kResultCodes), "one row per code, in ascending order");

constexpr StageRow kStages[] = {
    {Stage::Start, Text::StageStart, Text::StageStartFirst, StageBar::Restart, GaugeLabel::Starting},
    {Stage::BlankCheck, Text::StageBlankCheck, std::nullopt, StageBar::Middle, GaugeLabel::BlankCheck},
    {Stage::Erase, Text::StageErase, std::nullopt, StageBar::Middle, GaugeLabel::Erase},
    {Stage::ProgramFlash, Text::StageProgramFlash, std::nullopt, StageBar::Figures, GaugeLabel::Program},
    {Stage::ProgramData, Text::StageProgramData, std::nullopt, StageBar::Figures, GaugeLabel::Program},
    {Stage::VerifyFlash, Text::StageVerifyFlash, std::nullopt, StageBar::Middle, GaugeLabel::Verify},
    {Stage::VerifyData, Text::StageVerifyData, std::nullopt, StageBar::Middle, GaugeLabel::Verify},
    {Stage::OptionBytes, Text::StageOptionBytes, std::nullopt, StageBar::Middle, GaugeLabel::OptionBytes},
    {Stage::Completed, Text::StageCompleted, std::nullopt, StageBar::Full, GaugeLabel::Ok},
};

constexpr CompletionRow kCompletions[] = {
    {ResultCode::Done, Text::CompletionDone, Text::CompletionDoneFirst},
    {ResultCode::ReadProtectionNotSet, Text::CompletionNotReadProtected, std::nullopt},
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

std::string ResultText(ResultCode code, Language language) {
  const auto row = std::lower_bound(std::begin(kResultCodes), std::end(kResultCodes), code,
                                    [](const ResultCodeRow& r, ResultCode c) { return ToByte(r.code) < ToByte(c); });
  if (row != std::end(kResultCodes) && row->code == code && row->text) return TextIn(language, *row->text);
  return FormatIn(language, Text::ResultFallbackFormat, ToByte(code), ToByte(code));
}

}  // namespace vx
