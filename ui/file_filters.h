// The filter lists of the console's file dialogs. Each entry shows its description
// exactly as written and matches its patterns without regard to letter case, as the
// object files of the production line come with either case; "*.*" matches every file.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

#include "core/ports.h"

struct FileFilter {
  QString description;  // shown in the dialog
  QString patterns;     // ";"-separated, e.g. "*.Hex;*.S1*;*.Bin"
};

struct FileFilterSet {
  QString title;
  std::vector<FileFilter> entries;
  int preselected = 1;  // 1-based
  QString defaultSuffix;
  bool save = false;

  // The entries as QFileDialog name filters: the description followed by the
  // patterns in Qt's form, which the dialog hides.
  QStringList qtFilters() const;
  // The 1-based entry of a name filter as the dialog reports it (whole, or its
  // description alone), 0 when none.
  int indexOf(const QString& nameFilter) const;
};

FileFilterSet FileFiltersFor(vx::FileDialog dialog);

// "*.Hex;*.S1*" -> "*.[hH][eE][xX] *.[sS]1*"; "*.*" -> "*".
QString QtPatterns(const QString& patterns);
