// Helpers for driving a modal dialog from a test: the actions run once the
// dialog's own event loop is running, the way an operator would act on it.
#pragma once

#include <functional>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QtTest/QtTest>

struct ModalRun {
  bool reached = false;   // a modal dialog was open when the actions ran
  bool leftOpen = false;  // the actions did not close it (the guard did)
};

// Runs `act` with the dialog that is modal once its event loop runs. When the
// actions leave it open (a failed check returns early), the dialog is closed so
// that the test fails instead of hanging.
inline void whenModal(std::function<void(QDialog*)> act, ModalRun* run) {
  *run = ModalRun{};
  QTimer::singleShot(0, [act, run] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    run->reached = true;
    dialog->activateWindow();
    (void)QTest::qWaitForWindowActive(dialog);
    act(dialog);
    if (dialog->isVisible()) {
      run->leftOpen = true;
      dialog->done(QDialog::Rejected);
    }
  });
}

// The operator replaces the text of a line edit, key by key.
inline void typeInto(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
}
