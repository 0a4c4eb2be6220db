#include "ui/file_filters.h"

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
      set.entries = {{"All Files (*.*)", "*.*"},
                     {"All Binary Files (*.Bin)", "*.Bin"},
                     {"All Intel Hex Files (*.Hex)", "*.Hex"},
                     {"All Motorola Hex Files(*.S19)", "*.S19;"},
                     {"All Hex/Binary Files (*.Hex,*.S1*,*.Bin)", "*.Hex;*.S1*;*.Bin"},
                     {"ELF (*.elf;*.axf;*.out)", "*.elf;*.axf;*.out"}};
      set.preselected = 5;
      break;
    case vx::FileDialog::MemorySave:
      set.entries = {{"All Binary Files(*.BIN)", "*.BIN"},
                     {"Intel Hex Files(*.HEX)", "*.HEX"},
                     {"Motorola S-record Files(*.mot)", "*.S19"}};
      set.save = true;
      break;
    case vx::FileDialog::OtpOpen:
      set.entries = {{"All Binary Files (*.Bin)", "*.bin"},
                     {"All Object Files(*.S19,*.HEX)", "*.S19;*.HEX"},
                     {"All Hex/Binary Files (*.HEX,*.S1*,*.Bin)", "*.Hex;*.S1*;*.Bin"},
                     {"ELF (*.elf;*.axf;*.out)", "*.elf;*.axf;*.out"}};
      break;
    case vx::FileDialog::ProjectOpen:
      set.title = "Open Vexlonxx Project File";
      set.entries = {{"Vexlonxx Project Files(*.prj)", "*.prj"}};
      set.defaultSuffix = "prj";
      break;
    case vx::FileDialog::ProjectSave:
      set.title = "Save to Vexlonxx Project File";
      set.entries = {{"Vexlonxx Project File(*.prjj)", "*.prj"}};
      set.defaultSuffix = "prj";
      set.save = true;
      break;
  }
  return set;
}
