#include "ui/hex_model.h"

#include <QPainter>

#include <algorithm>

#include "core/console.h"

HexModel::HexModel(vx::Console& console, Image image, QColor textColor, QObject* parent)
    : QAbstractTableModel(parent), console_(console), image_(image), textColor_(textColor) {}

void HexModel::showFlash(uint32_t first, uint32_t last, uint32_t flashStart) {
  beginResetModel();
  flash_.first = first;
  flash_.last = last;
  flash_.flashStart = flashStart;
  rows_ = flash_.rows();
  endResetModel();
}

void HexModel::showOtp(uint32_t base, uint32_t rows) {
  beginResetModel();
  otpBase_ = base;
  // Never list beyond the OTP image.
  rows_ = std::min<uint32_t>(rows, static_cast<uint32_t>(vx::kOtpImageSize / 16));
  endResetModel();
}

void HexModel::clear() {
  beginResetModel();
  rows_ = 0;
  endResetModel();
}

void HexModel::refreshRows(uint32_t offset) {
  if (rows_ == 0) return;
  // Rows are found by their image offset; the view is always built from flashStart
  // in practice, but a view built from elsewhere must still refresh the right rows.
  const uint32_t firstOffset = rowOffset(0);
  if (offset < firstOffset) return;
  const uint32_t row = (offset - firstOffset) / 16;
  if (row >= rows_) return;
  const uint32_t lastRow = std::min(row + 1, rows_ - 1);
  emit dataChanged(index(static_cast<int>(row), 1), index(static_cast<int>(lastRow), kColumns - 1));
}

int HexModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_);
}

int HexModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

uint32_t HexModel::rowOffset(int row) const {
  if (image_ == Image::Otp) return static_cast<uint32_t>(row) * 16;
  return flash_.rowOffset(static_cast<uint32_t>(row));
}

uint32_t HexModel::rowAddress(int row) const {
  if (image_ == Image::Otp) return otpBase_ + static_cast<uint32_t>(row) * 16;
  return flash_.rowAddress(static_cast<uint32_t>(row));
}

const uint8_t* HexModel::rowBytes(int row) const {
  const uint32_t offset = rowOffset(row);
  if (image_ == Image::Otp) {
    if (offset + 16 > console_.images.otp.size()) return nullptr;
    return console_.images.otp.data() + offset;
  }
  if (static_cast<std::size_t>(offset) + 16 > console_.images.memory.size()) return nullptr;
  return console_.images.memory.span(offset, 16);
}

QVariant HexModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || static_cast<uint32_t>(index.row()) >= rows_) return {};
  if (role == Qt::ForegroundRole) return textColor_;
  if (role != Qt::DisplayRole) return {};
  const int column = index.column();
  if (column == 0) return QString::fromLatin1(vx::RowAddressText(rowAddress(index.row())));
  const uint8_t* bytes = rowBytes(index.row());
  if (!bytes) return {};
  if (column >= 1 && column <= 16) return QString::fromLatin1(vx::ByteText(bytes[column - 1]));
  if (column == 17) return QString::fromLatin1(vx::RowCharText(bytes));
  return {};
}

QVariant HexModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::DisplayRole) return QString::fromLatin1(vx::HeadingText(section));
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

void HexCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
  const bool selected = option.state & QStyle::State_Selected;
  if (selected) painter->fillRect(option.rect, option.palette.brush(QPalette::Highlight));
  QColor color = index.data(Qt::ForegroundRole).value<QColor>();
  if (selected || !color.isValid())
    color = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
  painter->save();
  painter->setPen(color);
  painter->setFont(option.font);
  painter->drawText(option.rect.adjusted(3, 0, -1, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    index.data(Qt::DisplayRole).toString());
  painter->restore();
}
