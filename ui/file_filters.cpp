#include "ui/file_filters.h"

#include <QCoreApplication>

QStringList FileFilterSet::qtFilters() const {
  QStringList list;
  for (const FileFilter& f : entries) list.append(f.description + " (" + QtPatterns(f.patterns) + ")");
  return list;
}

int FileFilterSet::indexOf(const QString& nameFilter) const {
  const QStringList whole = qtFilters();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (whole[static_cast<int>(i)] == nameFilter || entries[i].description == nameFilter.simplified())
      return static_cast<int>(i) + 1;
  }
  return 0;
}

QString QtPatterns(const QString& patterns) {
  QStringList out;
  for (const QString& raw : patterns.split(';', Qt::SkipEmptyParts)) {
    const QString p = raw.trimmed();
    if (p.isEmpty()) continue;
    if (p == "*.*" || p == "*") {
      out.append("*");
      continue;
    }
    QString cased;
    for (const QChar ch : p) {
      if (ch.isLetter() && ch.toLower() != ch.toUpper())
        cased += QString("[%1%2]").arg(ch.toLower()).arg(ch.toUpper());
      else
        cased += ch;
    }
    out.append(cased);
  }
  if (out.isEmpty()) out.append("*");
  out.removeDuplicates();
  return out.join(' ');
}

FileFilterSet FileFiltersFor(vx::FileDialog dialog) {
  FileFilterSet set;
  switch (dialog) {
    case vx::FileDialog::ObjectFileOpen:
      set.entries = {{QT_TRANSLATE_NOOP("FileFilters", "All Files (*.*)"), "*.*"},
                     {QT_TRANSLATE_NOOP("FileFilters", "All Binary Files (*.Bin)"), "*.Bin"},
                     {QT_TRANSLATE_NOOP("FileFilters", "All Intel Hex Files (*.Hex)"), "*.Hex"},
                     {QT_TRANSLATE_NOOP("FileFilters", "All Motorola Hex Files(*.S19)"), "*.S19;"},
                     {QT_TRANSLATE_NOOP("FileFilters", "All Hex/Binary Files (*.Hex,*.S1*,*.Bin)"), "*.Hex;*.S1*;*.Bin"},
                     {QT_TRANSLATE_NOOP("FileFilters", "ELF (*.elf;*.axf;*.out)"), "*.elf;*.axf;*.out"}};
      set.preselected = 5;
      break;
    case vx::FileDialog::MemorySave:
      set.entries = {{QT_TRANSLATE_NOOP("FileFilters", "All Binary Files(*.BIN)"), "*.BIN"},
                     {QT_TRANSLATE_NOOP("FileFilters", "Intel Hex Files(*.HEX)"), "*.HEX"},
                     {QT_TRANSLATE_NOOP("FileFilters", "Motorola S-record Files(*.mot)"), "*.S19"}};
      set.save = true;
      break;
    case vx::FileDialog::OtpOpen:
      set.entries = {{QT_TRANSLATE_NOOP("FileFilters", "All Binary Files (*.Bin)"), "*.bin"},
                     {QT_TRANSLATE_NOOP("FileFilters", "All Object Files(*.S19,*.HEX)"), "*.S19;*.HEX"},
                     {QT_TRANSLATE_NOOP("FileFilters", "All Hex/Binary Files (*.HEX,*.S1*,*.Bin)"), "*.Hex;*.S1*;*.Bin"},
                     {QT_TRANSLATE_NOOP("FileFilters", "ELF (*.elf;*.axf;*.out)"), "*.elf;*.axf;*.out"}};
      break;
    case vx::FileDialog::ProjectOpen:
      set.title = QT_TRANSLATE_NOOP("FileFilters", "Open Vexlonxx Project File");
      set.entries = {{QT_TRANSLATE_NOOP("FileFilters", "Vexlonxx Project Files(*.prj)"), "*.prj"}};
      set.defaultSuffix = "prj";
      break;
    case vx::FileDialog::ProjectSave:
      set.title = QT_TRANSLATE_NOOP("FileFilters", "Save to Vexlonxx Project File");
      set.entries = {{QT_TRANSLATE_NOOP("FileFilters", "Vexlonxx Project File(*.prjj)"), "*.prj"}};
      set.defaultSuffix = "prj";
      set.save = true;
      break;
  }
  // Shown in the window's language.
  const auto translated = [](const QString& source) {
    return source.isEmpty() ? source : QCoreApplication::translate("FileFilters", source.toUtf8().constData());
  };
  set.title = translated(set.title);
  for (FileFilter& entry : set.entries) entry.description = translated(entry.description);
  return set;
}
