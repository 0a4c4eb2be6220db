// The table model behind both hex grids. It reads the console's images directly and
// builds the texts of a cell only when the view asks for it, so a 1 MiB view costs
// a row count rather than a million cell objects.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QStyledItemDelegate>

#include <cstdint>

#include "files/views.h"

namespace vx {
struct Console;
}

class HexModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum class Image { MainFlash, Otp };
  static constexpr int kColumns = 18;

  HexModel(vx::Console& console, Image image, QColor textColor, QObject* parent = nullptr);

  // Main flash: the rows over first..last of the memory image, from flashStart.
  void showFlash(uint32_t first, uint32_t last, uint32_t flashStart);
  // OTP data: `rows` rows of the OTP image, row i labelled base + 16 i.
  void showOtp(uint32_t base, uint32_t rows);
  // The heading row only.
  void clear();
  // The row holding image offset `offset` and the next one read the image again.
  void refreshRows(uint32_t offset);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // The image offset of a data row's first byte (rows counted from 0).
  uint32_t rowOffset(int row) const;
  uint32_t rowAddress(int row) const;

 private:
  const uint8_t* rowBytes(int row) const;

  vx::Console& console_;
  Image image_;
  QColor textColor_;
  uint32_t rows_ = 0;
  vx::FlashViewLayout flash_;
  uint32_t otpBase_ = 0;
};

// Draws a grid cell as one line of plain text in the model's colour: the cells of a
// hex grid need neither icons nor rich layout, and a full page of them must paint fast.
class HexCellDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
