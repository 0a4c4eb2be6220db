// The About box: product line, version and a picture of a chip.
#pragma once

#include <QDialog>

#include "core/console.h"
#include "ui/captions.h"

class QLabel;
class QPushButton;
class QShowEvent;

class AboutDialog : public QDialog {
  Q_OBJECT

 public:
  AboutDialog(vx::Console& console, QWidget* parent);

  QLabel* productLabel = nullptr;   // "VexlonART Flash MCU Programmer"
  QLabel* versionLabel = nullptr;   // "Version V4.4"
  QWidget* chipPicture = nullptr;   // the picture
  QPushButton* okButton = nullptr;  // OK

  static constexpr int kClientWidth = 383;
  static constexpr int kClientHeight = 234;

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  Captions captions_{"AboutDialog"};
};
