#pragma once
#include <QString>

#include <string>

// "博万单务": the program's title (main window, desktop shortcut). Not
// Qt's application display name, which the window library would append to
// every window's title.
QString AppTitle();
// The folder with a trailing separator (empty stays empty).
QString WithTrailingSlash(const QString &dir);
// The name a command was started as, for its usage text: the last part of
// argv0 ("brivane" when installed, "Brivane" in the build tree), else the
// fallback.
std::string CommandName(const char *argv0, const char *fallback);
// The text with every "@CMD@" replaced by the command's name.
std::string WithCommandName(const char *text, const std::string &command);
// Folder of the running program, with a trailing separator.
QString ExeDir();
// A command without a window needs no display: with none, Qt draws
// offscreen. Call before the application object exists.
void DrawOffscreenWithoutDisplay();
// Folder for files the program writes beside itself (Grid.ini, Debug.log,
// LogFiles/, Update/): ExeDir when that folder is the user's own (see
// IsOwnFolder), else the per-user data folder.
QString WritableExeDir();
// The user's documents folder with a trailing separator; empty when unknown.
QString DocumentsDir();
// "major.minor.build" (build with four digits) from the version record of one
// of our executables, the last-write date "yyyy.MM.dd" for other files,
// "0.0.0000" for a missing file.
QString FileVersionText(const QString &fileName);

enum class ShellFolderKind { Desktop, StartMenu, Programs, Startup, QuickLaunch };
// The folder a ShellFolderKind stands for on this desktop (no trailing separator).
QString ShellFolderPath(ShellFolderKind kind);
// Writes a freedesktop link "<caption>.desktop" to the target into the folder
// of the given kind (and sub-folder); "我的电脑" when the target is empty.
// icon names the icon of a program's link (a theme icon or a file).
bool CreateShortcut(const QString &target, const QString &caption, ShellFolderKind kind,
                    const QString &subFolder = QString(), const QString &icon = QString());
// Opens a web address or document with the desktop's default handler.
// False when nothing could be started to open it.
bool OpenDocument(const QString &text);
// The hourglass cursor while the object lives (or until Release). Scopes
// nest: the pointer returns to normal when the outermost one ends. Does
// nothing without a GUI application.
class TBusyCursor {
public:
    TBusyCursor();
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor &) = delete;
    TBusyCursor &operator=(const TBusyCursor &) = delete;
    void Release();
    // How many scopes are open now (for tests).
    static int Depth();

private:
    bool FActive = false;
};
// Program-wide format settings: "yyyy-MM-dd" dates, "HH:mm:ss" times.
QString FormatDate(const class QDate &d);
QString FormatDateTime(const class QDateTime &dt);

// Date-times as the original stored them in numeric columns: days since
// 1899-12-30 with the time of day as the fraction (local time).
// Only date-times from 0001-01-01 to 9999-12-31 exist for the program (the
// range of the original's numbers and of the database's timestamps).
bool IsStorableDateTime(const class QDateTime &dt);
// 0 for an invalid date-time.
double DateTimeToDouble(const class QDateTime &dt);
// An invalid date-time for a number that is not finite or lies outside
// the range.
class QDateTime DoubleToDateTime(double value);
// A value given for a date-time field: a date-time, a date (its midnight),
// a number of days as above, or text as "yyyy-MM-dd HH:mm:ss",
// "yyyy-MM-dd" or ISO 8601. Invalid when it is none of these or lies
// outside the range.
class QDateTime VariantToDateTime(const class QVariant &value);
