// Whether every control of the main window can be brought into view and used: each
// page and settings page in turn, each visible control scrolled to, then found inside
// the visible part of the window, and the window inside the screen.
#pragma once

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include "ui/main_window.h"

// The names of the controls that cannot be reached; empty when all can.
inline QStringList UnreachableControls(MainWindow& window) {
  QStringList out;
  const QRect screen = window.screen()->availableGeometry();
  if (!screen.contains(window.frameGeometry())) out << "the window itself (larger than the screen)";
  auto* scroller = window.findChild<QScrollArea*>("scroller");
  auto* pages = window.findChild<QTabWidget*>("pages");
  auto* settings = window.findChild<QTabWidget*>("settingsPages");
  if (!scroller || !pages || !settings) return {"no scroller, pages or settings pages"};
  const auto isControl = [](QWidget* w) {
    return qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
           qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QProgressBar*>(w) ||
           qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTabBar*>(w) || qobject_cast<QTableView*>(w);
  };
  const int shownPage = pages->currentIndex(), shownSettings = settings->currentIndex();
  for (int page = 0; page < pages->count(); ++page) {
    if (!pages->isTabVisible(page)) continue;
    for (int sub = 0; sub < (page == 0 ? settings->count() : 1); ++sub) {
      pages->setCurrentIndex(page);
      settings->setCurrentIndex(sub);
      QCoreApplication::processEvents();
      for (QWidget* w : scroller->widget()->findChildren<QWidget*>()) {
        if (!isControl(w) || !w->isVisibleTo(&window) || w->objectName().startsWith("qt_")) continue;
        // The whole control, not only its text cursor as ensureWidgetVisible would.
        const QPoint centre = w->mapTo(scroller->widget(), w->rect().center());
        scroller->ensureVisible(centre.x(), centre.y(), w->width() / 2 + 1, w->height() / 2 + 1);
        QCoreApplication::processEvents();
        const QRect view = scroller->viewport()->rect();
        const QRect at(w->mapTo(scroller->viewport(), QPoint(0, 0)), w->size());
        // A control larger than the view (the log, the grids) needs only a part in sight.
        const bool fits = w->width() <= view.width() && w->height() <= view.height();
        if (fits ? !view.contains(at) : !view.intersects(at))
          out << QString("%1 (page %2/%3)").arg(w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName()).arg(page).arg(sub);
      }
    }
  }
  pages->setCurrentIndex(shownPage);
  settings->setCurrentIndex(shownSettings);
  scroller->ensureVisible(0, 0);  // back to the top left, as the window opens
  for (QWidget* panel : window.statusBar()->findChildren<QWidget*>())
    if (panel->isVisibleTo(&window) && !window.rect().contains(QRect(panel->mapTo(&window, QPoint(0, 0)), panel->size())))
      out << panel->objectName();
  return out;
}
