#pragma once
// Qt's own texts in Chinese: the buttons of message boxes, the print,
// page-setup, font, colour and file dialogs, the context menus of text
// fields. Our own texts are Chinese whatever the system's language is, so
// the window library's must be too.
#include <QLocale>
#include <QString>

// The catalogue for a system locale: Traditional Chinese ("qtbase_zh_TW")
// for Taiwan, Hong Kong, Macao and the Hant script (Qt ships no zh_HK
// catalogue, and a plain lookup would not fall back from zh_HK to zh_TW),
// Simplified ("qtbase_zh_CN") for every other locale, Chinese or not.
QString QtTranslationName(const QLocale &system);
// The Chinese locale the program's widgets use: the system's when it is
// Chinese, else Simplified Chinese of China.
QLocale ProgramLocale(const QLocale &system);
// Loads the catalogue into the running application (from Qt's translations
// folder) and makes ProgramLocale the default. On a desktop that is not
// Chinese the desktop's own dialogs (file, font, colour) would speak its
// language: Qt's own dialogs are used there instead. Call once, after the
// application object exists. Returns the file loaded, empty when Qt's
// translations are not installed (the texts then stay English).
QString InstallQtTranslations(const QLocale &system = QLocale::system());
