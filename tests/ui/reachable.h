// Whether every control of the main window can be brought into view and used: each
// page and settings page in turn, each visible control scrolled to, then found inside
// the visible part of the window, and the window inside the screen.
#pragma once

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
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

#include <algorithm>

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

// The texts that do not fit their widget (so part of them is cut off), as "name: text";
// only widgets shown at the moment count. A check box or radio button needs its size
// hint (its mark and the text), a push or tool button its text and the frame around it,
// a label on one line its text, a group box its title, a tab bar all of its tabs without scrolling.
inline QStringList ClippedTexts(QWidget* root) {
  QStringList out;
  QList<QWidget*> all = root->findChildren<QWidget*>();
  all.prepend(root);
  const auto name = [](QWidget* w) {
    return w->objectName().isEmpty() ? QString(w->metaObject()->className()) : w->objectName();
  };
  for (QWidget* w : all) {
    // Qt's own parts count only where they show the window's texts: the tabs.
    if (!w->isVisible() || (w->objectName().startsWith("qt_") && !qobject_cast<QTabBar*>(w))) continue;
    const QFontMetrics metrics(w->font());
    const auto advance = [&metrics](QString text) {
      text.replace("&&", "\x01").remove('&').replace('\x01', '&');
      int widest = 0;
      for (const QString& line : text.split('\n')) widest = std::max(widest, metrics.horizontalAdvance(line));
      return widest;
    };
    if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
      auto* b = static_cast<QAbstractButton*>(w);
      if (b->width() < b->sizeHint().width()) out << name(w) + ": " + b->text();
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      if (!b->text().isEmpty() && b->width() < advance(b->text()) + 6) out << name(w) + ": " + b->text();
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
      if (!l->wordWrap() && !l->text().isEmpty() && l->contentsRect().width() < advance(l->text()))
        out << name(w) + ": " + l->text();
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
      if (!g->title().isEmpty() && g->width() < advance(g->title()) + 8) out << name(w) + ": " + g->title();
    } else if (auto* t = qobject_cast<QTabBar*>(w)) {
      // Tabs that do not fit are scrolled with two arrow buttons.
      bool scrolled = false;
      for (QAbstractButton* arrow : t->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly))
        scrolled = scrolled || arrow->isVisible();
      if (scrolled) out << name(w->parentWidget()) + ": its tabs";
    }
  }
  return out;
}
