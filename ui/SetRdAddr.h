// The read-address dialog: start address and byte count of the Read address
// command. It has only an OK button; the close box leaves without OK.
#pragma once

#include <string>

#include <QDialog>

#include "core/console.h"
#include "core/ports.h"

class QLabel;
class QLineEdit;
class QPushButton;
class SpinField;

class TSetAddressForm : public QDialog {
  Q_OBJECT

 public:
  TSetAddressForm(vx::Console& console, QWidget* parent);

  // Shows addressText and length (pulled into 16..4096) and runs the dialog
  // modally. ok tells whether OK closed it; the texts are those shown at closing,
  // the length pulled into its range (non-numeric text gives 16).
  vx::ConsoleView::ReadAddressAnswer ask(const std::string& addressText, int length);

  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLineEdit* EditAddr = nullptr;
  SpinField* SpinEditRD = nullptr;  // range 16..4096, step 16
  QPushButton* BitBtnOK = nullptr;
};
