// The read-address dialog: start address and byte count of the Read address
// command. It has only an OK button; the close box leaves without OK.
#pragma once

#include <string>

#include <QDialog>

#include "core/console.h"
#include "ui/captions.h"
#include "core/ports.h"

class QLabel;
class QLineEdit;
class QPushButton;
class SpinField;

class ReadAddressDialog : public QDialog {
  Q_OBJECT

 public:
  ReadAddressDialog(vx::Console& console, QWidget* parent);

  // Shows addressText and length (pulled into 16..4096) and runs the dialog
  // modally. ok tells whether OK closed it; the texts are those shown at closing,
  // the length pulled into its range (non-numeric text gives 16).
  vx::ConsoleView::ReadAddressAnswer ask(const std::string& addressText, int length);

  QLabel* addressLabel = nullptr;
  QLabel* lengthLabel = nullptr;
  QLineEdit* addressEdit = nullptr;
  SpinField* lengthField = nullptr;  // range 16..4096, step 16
  QPushButton* okButton = nullptr;
 protected:
  void changeEvent(QEvent* event) override;

 private:
  Captions captions_{"ReadAddressDialog"};
};
