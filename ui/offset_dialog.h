// The BIN offset dialog: asks for the load address of a binary file. The text the
// operator confirms goes back unconverted; the loading code turns it into the offset.
#pragma once

#include <optional>
#include <string>

#include <QDialog>

#include "core/console.h"
#include "ui/captions.h"

class QLabel;
class QLineEdit;
class QPushButton;

class OffsetDialog : public QDialog {
  Q_OBJECT

 public:
  OffsetDialog(vx::Console& console, QWidget* parent);

  // Shows the dialog modally with `shown` in the address box. Returns the edited
  // text when closed with OK, nullopt when closed any other way.
  std::optional<std::string> ask(const std::string& shown);

  QLabel* promptLabel = nullptr;
  QLineEdit* offsetEdit = nullptr;
  QPushButton* okButton = nullptr;  // OK
 protected:
  void changeEvent(QEvent* event) override;

 private:
  Captions captions_{"OffsetDialog"};
};
