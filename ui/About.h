// The About box: product line, version and a picture of a chip.
#pragma once

#include <QDialog>

#include "core/console.h"

class QLabel;
class QPushButton;
class QShowEvent;

class TAboutForm : public QDialog {
  Q_OBJECT

 public:
  TAboutForm(vx::Console& console, QWidget* parent);

  QLabel* LabelProduct = nullptr;  // "VexlonART Flash MCU Programmer"
  QLabel* LabelVersion = nullptr;  // "Version V4.4"
  QWidget* Image1 = nullptr;       // the picture
  QPushButton* BitBtn1 = nullptr;  // OK

  static constexpr int kClientWidth = 383;
  static constexpr int kClientHeight = 234;

 protected:
  void showEvent(QShowEvent* event) override;
};
