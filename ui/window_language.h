// The language of the window's own texts (captions, menus, dialogs, message boxes,
// file filters, the bars' words): Qt Linguist translations of the Chinese sources,
// installed application-wide, so every widget is told (LanguageChange) and sets its
// texts again. The domain's texts follow Console::language instead.
#pragma once

#include <QString>

#include "core/language.h"

// Where the translations are read: for the programs and tests of the build tree, the
// build tree's; else PREFIX/share/vexlonart/translations beside the installed program.
QString WindowTranslationsDir();

// Puts the window's texts into the language (Chinese: the sources themselves). Empty
// when done, else why not (the translation that cannot be read, by name); the
// language in use then stays.
QString UseWindowLanguage(vx::Language language, const QString& dir = WindowTranslationsDir());
