// Every text a window shows or can show without a command running: captions, tool
// tips, menus and their items, tab texts, list and choice items, headings, window
// titles, of the window and of every widget, action and menu it owns (its dialogs
// included). One line each, owner property: "text", sorted, so that a change of
// language can be compared whole against the texts it must give.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStringList>
#include <QTabWidget>
#include <QWidget>

// The object's name, else its class: unnamed labels repeat, the sort keeps them apart
// by their texts.
inline QString TextOwner(const QObject* o) {
  return o->objectName().isEmpty() ? QString(o->metaObject()->className()) : o->objectName();
}

inline QStringList WidgetTexts(QObject* root) {
  QStringList out;
  const auto add = [&out](const QObject* o, const char* what, const QString& text) {
    if (!text.isEmpty()) out << TextOwner(o) + " " + what + ": \"" + text + "\"";
  };
  QList<QObject*> all = root->findChildren<QObject*>();
  all.prepend(root);
  for (QObject* o : all) {
    if (auto* w = qobject_cast<QWidget*>(o)) {
      if (w->isWindow()) add(w, "windowTitle", w->windowTitle());
      add(w, "toolTip", w->toolTip());
      add(w, "statusTip", w->statusTip());
      add(w, "whatsThis", w->whatsThis());
    }
    if (auto* b = qobject_cast<QAbstractButton*>(o)) add(b, "text", b->text());
    if (auto* l = qobject_cast<QLabel*>(o)) add(l, "text", l->text());
    if (auto* g = qobject_cast<QGroupBox*>(o)) add(g, "title", g->title());
    if (auto* e = qobject_cast<QLineEdit*>(o)) {
      add(e, "text", e->text());
      add(e, "placeholder", e->placeholderText());
    }
    if (auto* c = qobject_cast<QComboBox*>(o)) {
      add(c, "placeholder", c->placeholderText());
      for (int i = 0; i < c->count(); ++i) add(c, "item", c->itemText(i));
    }
    if (auto* t = qobject_cast<QTabWidget*>(o)) {
      for (int i = 0; i < t->count(); ++i) {
        add(t, "tab", t->tabText(i));
        add(t, "tabToolTip", t->tabToolTip(i));
      }
    }
    if (auto* p = qobject_cast<QProgressBar*>(o)) add(p, "text", p->text());
    if (auto* v = qobject_cast<QAbstractItemView*>(o); v && v->model() && !qobject_cast<QListWidget*>(o) &&
                                                !qobject_cast<QHeaderView*>(o)) {
      for (int i = 0; i < v->model()->columnCount(); ++i)
        add(v, "heading", v->model()->headerData(i, Qt::Horizontal).toString());
    }
    if (auto* list = qobject_cast<QListWidget*>(o)) {
      for (int i = 0; i < list->count(); ++i) add(list, "item", list->item(i)->text());
    }
    if (auto* m = qobject_cast<QMenu*>(o)) add(m, "title", m->title());
    if (auto* a = qobject_cast<QAction*>(o)) {
      add(a, "text", a->text());
      if (a->toolTip() != QString(a->text()).remove('&')) add(a, "toolTip", a->toolTip());
    }
  }
  out.sort();
  return out;
}

// The lines that hold a Chinese character (CJK ideographs, full-width forms and the
// CJK punctuation the console's texts use).
inline QStringList ChineseLines(const QStringList& lines) {
  static const QRegularExpression chinese(QStringLiteral("[\\x{3000}-\\x{303F}\\x{4E00}-\\x{9FFF}\\x{FF00}-\\x{FFEF}]"));
  return lines.filter(chinese);
}
