// The window texts of one window or dialog, in the language the window speaks: each
// is set when it is added and set again when the language changes (the window's
// LanguageChange). Sources are the Chinese texts as the window always showed them,
// marked for Qt Linguist with QT_TR_NOOP in the owner's member functions (so their
// context is the owner's class) and translated in ui/translations/.
#pragma once

#include <QCoreApplication>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

class Captions {
 public:
  // context: the class whose member functions mark the sources.
  explicit Captions(const char* context) : context_(context) {}

  QString tr(const char* source) const { return QCoreApplication::translate(context_, source); }

  // Calls set with the translated source now and after every change of language.
  void add(const char* source, std::function<void(const QString&)> set) {
    set(tr(source));
    items_.emplace_back(source, std::move(set));
  }
  // Through one of the widget's setters, now and after every change of language.
  template <typename W, typename Setter>
  W* with(W* widget, Setter setter, const char* source) {
    add(source, [widget, setter](const QString& t) { (widget->*setter)(t); });
    return widget;
  }
  // The usual setters: setText, setToolTip, setTitle, setWindowTitle.
  template <typename W>
  W* text(W* widget, const char* source) {
    return with(widget, &W::setText, source);
  }
  template <typename W>
  W* toolTip(W* widget, const char* source) {
    return with(widget, &W::setToolTip, source);
  }
  template <typename W>
  W* title(W* widget, const char* source) {
    return with(widget, &W::setTitle, source);
  }
  template <typename W>
  W* windowTitle(W* widget, const char* source) {
    return with(widget, &W::setWindowTitle, source);
  }

  void retranslate() const {
    for (const auto& [source, set] : items_) set(tr(source));
  }

 private:
  const char* context_;
  std::vector<std::pair<const char*, std::function<void(const QString&)>>> items_;
};
