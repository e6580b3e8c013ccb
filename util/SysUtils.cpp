/*
 * Gathers small services the programs share: locating folders, reading version records, writing
 * desktop links, showing a wait cursor and converting date-times to and from day numbers. The
 * groups are largely independent. Within them, FileVersionText relies on readVersionRecord,
 * CreateShortcut on ShellFolderPath, and the functions that produce a date-time from a number or
 * variant pass it through IsStorableDateTime. The busy-cursor depth is the one variable kept
 * between calls.
 */
#include "util/SysUtils.h"
#include "util/ChildProcess.h"
#include "util/InstallLayout.h"
#include "util/VersionRecord.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>
#include <QVariant>

#include <cmath>
#include <cstring>
#include <elf.h>

QString WithTrailingSlash(const QString &dir)
{
    // An empty path is left alone because adding a slash would turn it into the root folder.
    if (dir.isEmpty() || dir.endsWith(QLatin1Char('/')))
        return dir;
    return dir + QLatin1Char('/');
}

std::string CommandName(const char *argv0, const char *fallback)
{
    if (!argv0 || !*argv0)
        return fallback;
    const char *slash = std::strrchr(argv0, '/');
    // "/usr/bin/brivane" gives "brivane"; with nothing after the last slash the whole of argv0 is
    // used, so the result is not empty.
    return slash && slash[1] ? slash + 1 : argv0;
}

std::string WithCommandName(const char *text, const std::string &command)
{
    std::string out = text;
    // The search resumes behind the inserted name, so a command that itself contained the mark
    // could not cause an endless loop. The 5 below is the length of "@CMD@".
    for (std::size_t at = 0; (at = out.find("@CMD@", at)) != std::string::npos; at += command.size())
        out.replace(at, 5, command);
    return out;
}

namespace {

// Looks for our version section in an ELF64 file. Returns false for files
// that are not ELF or carry no record.
bool readVersionRecord(const QString &fileName, BrivaneVersionRecord &rec)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    Elf64_Ehdr eh;
    if (f.read(reinterpret_cast<char *>(&eh), sizeof eh) != sizeof eh)
        return false;
    // The header size must equal our struct because readShdr steps through the table by that size.
    // The name table's index must lie inside the table.
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum)
        return false;
    // Seeks to an absolute position each time, so the loop may move the file position freely
    // between headers.
    auto readShdr = [&](int i, Elf64_Shdr &sh) {
        return f.seek(qint64(eh.e_shoff) + qint64(i) * sizeof(Elf64_Shdr)) &&
               f.read(reinterpret_cast<char *>(&sh), sizeof sh) == sizeof sh;
    };
    Elf64_Shdr strs;
    if (!readShdr(eh.e_shstrndx, strs) || !f.seek(qint64(strs.sh_offset)))
        return false;
    const QByteArray names = f.read(qint64(strs.sh_size));
    for (int i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh;
        // A name offset outside the table is skipped. Inside it, strcmp stops at the latest at the
        // terminating zero QByteArray keeps behind its data.
        if (!readShdr(i, sh) || sh.sh_name >= uint(names.size()))
            continue;
        if (std::strcmp(names.constData() + sh.sh_name, BRIVANE_VERSION_SECTION) != 0)
            continue;
        // The first section with our name decides: when it is too short or unreadable, no later
        // one is tried.
        if (sh.sh_size < sizeof rec || !f.seek(qint64(sh.sh_offset)))
            return false;
        if (f.read(reinterpret_cast<char *>(&rec), sizeof rec) != sizeof rec)
            return false;
        return rec.magic == BRIVANE_VERSION_MAGIC;
    }
    return false;
}

} // namespace

QString AppTitle()
{
    return QStringLiteral("博万单务");
}

QString ExeDir()
{
    if (QCoreApplication::instance())
        return WithTrailingSlash(QCoreApplication::applicationDirPath());
    // Before the application object exists, the kernel's link to the running program serves
    // instead. section() drops the last part: "/usr/bin/brivane" becomes "/usr/bin".
    return WithTrailingSlash(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2));
}

QString WritableExeDir()
{
    const QString exe = ExeDir();
    if (IsOwnFolder(exe))
        return exe;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(data);
    return WithTrailingSlash(data);
}

QString DocumentsDir()
{
    return WithTrailingSlash(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

QString FileVersionText(const QString &fileName)
{
    const QFileInfo fi(fileName);
    if (!fi.exists())
        return QStringLiteral("0.0.0000");
    BrivaneVersionRecord rec{};
    // Version 1.2 with build 37 gives "1.2.0037"; the record's release number is not shown. A file
    // without a readable record falls through to its date.
    if (readVersionRecord(fileName, rec))
        return QString::asprintf("%d.%d.%.4d", rec.major, rec.minor, rec.build);
    return fi.lastModified().toLocalTime().toString(QStringLiteral("yyyy.MM.dd"));
}

QString ShellFolderPath(ShellFolderKind kind)
{
    switch (kind) {
    case ShellFolderKind::Desktop:
        return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Programs started at login are listed in "autostart" under the user's configuration folder.
    // With that folder unknown the result is empty, which CreateShortcut takes as failure.
    case ShellFolderKind::Startup: {
        const QString cfg = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        return cfg.isEmpty() ? QString() : cfg + QStringLiteral("/autostart");
    }
    // These three kinds share one folder, so links with the same caption and sub-folder replace
    // each other across them.
    case ShellFolderKind::StartMenu:
    case ShellFolderKind::Programs:
    case ShellFolderKind::QuickLaunch:
        return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    }
    return QString();
}

static QString desktopEscape(QString s)
{
    // Backslashes go first; otherwise the one introduced for a line break would be doubled and
    // read back as a plain backslash followed by "n".
    s.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    s.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return s;
}

bool CreateShortcut(const QString &target, const QString &caption, ShellFolderKind kind,
                    const QString &subFolder, const QString &icon)
{
    QString name;
    if (target.isEmpty())
        name = QStringLiteral("我的电脑");
    else if (!caption.isEmpty())
        name = caption;
    else
        name = QFileInfo(target).completeBaseName();
    // A caption must not lead the link out of the folder.
    name.replace(QLatin1Char('/'), QLatin1Char('_'));

    QString folder = ShellFolderPath(kind);
    if (folder.isEmpty())
        return false;
    if (!subFolder.isEmpty()) {
        folder += QLatin1Char('/') + QString(subFolder).replace(QLatin1Char('/'), QLatin1Char('_'));
        if (!QDir().mkpath(folder))
            return false;
    } else if (!QDir().mkpath(folder)) {
        return false;
    }

    QString body = QStringLiteral("[Desktop Entry]\n");
    if (target.isEmpty()) {
        // An empty target links to the root of the file system, the nearest thing to a computer
        // folder here.
        body += QStringLiteral("Type=Link\nURL=file:///\nIcon=computer\n");
    } else if (QFileInfo(target).isDir()) {
        body += QStringLiteral("Type=Link\nURL=%1\nIcon=folder\n")
                    .arg(QUrl::fromLocalFile(target).toString());
    } else {
        QString exec = target;
        exec.replace(QLatin1Char('"'), QStringLiteral("\\\""));
        body += QStringLiteral("Type=Application\nExec=\"%1\"\nTerminal=false\n").arg(desktopEscape(exec));
        if (!icon.isEmpty())
            body += QStringLiteral("Icon=%1\n").arg(desktopEscape(icon));
    }
    body += QStringLiteral("Name=%1\nComment=%1\n").arg(desktopEscape(name));

    // The desktop reads the folder while we write: it must see the old link
    // or the new one, never a cut-off one.
    const QString fileName = folder + QLatin1Char('/') + name + QStringLiteral(".desktop");
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const QByteArray data = body.toUtf8();
    // commit() alone misses a failure to write the last buffered bytes.
    if (f.write(data) != data.size() || !f.flush() || !f.commit())
        return false;
    // Done after commit(), when the final file exists. Many desktops want a launcher marked
    // executable before they start it; failing to mark it does not change the result.
    QFile::setPermissions(fileName, QFile::permissions(fileName) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    return true;
}

bool OpenDocument(const QString &text)
{
    const QString t = text.trimmed();
    // fromUserInput also accepts incomplete input, such as a host name without a scheme or an
    // absolute file path. Blank text is refused before it gets there.
    return !t.isEmpty() && OpenUrlOnDesktop(QUrl::fromUserInput(t));
}

namespace {
// Counts the open scopes of all TBusyCursor objects together. It has no locking, so the objects
// belong in the GUI thread.
int gBusyDepth = 0;
}

TBusyCursor::TBusyCursor()
{
    // Without a GUI application the scope is not counted and FActive stays false, so its Release
    // does nothing either.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    // Only the outermost scope touches the override stack, so a helper that
    // pushes its own cursor in between is never popped by ours.
    if (gBusyDepth++ == 0)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    FActive = true;
}

TBusyCursor::~TBusyCursor()
{
    Release();
}

void TBusyCursor::Release()
{
    // Makes a second call harmless: the destructor after an explicit Release must not lower the
    // count again.
    if (!FActive)
        return;
    FActive = false;
    // The count drops even if the application object is already gone; just the cursor call is left
    // out then. Whichever scope ends last restores the pointer, whatever the order of release.
    if (--gBusyDepth == 0 && qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QGuiApplication::restoreOverrideCursor();
}

int TBusyCursor::Depth()
{
    return gBusyDepth;
}

QString FormatDate(const QDate &d)
{
    return d.toString(QStringLiteral("yyyy-MM-dd"));
}

QString FormatDateTime(const QDateTime &dt)
{
    return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

namespace {
const qint64 kDelphiEpochJulian = 2415019; // QDate(1899, 12, 30).toJulianDay()
// Keep these above the day numbers below, which are computed from them: initialization within a
// source file runs in order of definition.
const QDate kFirstDate(1, 1, 1);
const QDate kLastDate(9999, 12, 31);
// The same range as day numbers of the original.
const double kFirstDay = double(kFirstDate.toJulianDay() - kDelphiEpochJulian); // -693593
const double kLastDay = double(kLastDate.toJulianDay() - kDelphiEpochJulian);   // 2958465
} // namespace

bool IsStorableDateTime(const QDateTime &dt)
{
    return dt.isValid() && dt.date() >= kFirstDate && dt.date() <= kLastDate;
}

double DateTimeToDouble(const QDateTime &dt)
{
    // 0 is also the number of 1899-12-30 00:00, so a caller that must tell the two apart has to
    // test validity first.
    if (!dt.isValid())
        return 0.0;
    // The sign belongs to the day alone: 1899-12-29 06:00 has days = -1 and frac = 0.25 and gives
    // -1.25, not -0.75.
    const qint64 days = dt.date().toJulianDay() - kDelphiEpochJulian;
    const double frac = dt.time().msecsSinceStartOfDay() / 86400000.0;
    // Before the epoch the fraction still counts forward from midnight.
    return days >= 0 ? double(days) + frac : double(days) - frac;
}

QDateTime DoubleToDateTime(double value)
{
    // Checked before any conversion to an integer: a number beyond the
    // range does not fit one.
    if (!std::isfinite(value) || value <= kFirstDay - 1 || value >= kLastDay + 1)
        return QDateTime();
    // Cuts toward zero, the reverse of DateTimeToDouble: -1.25 splits into day -1 and 0.25, which
    // is 1899-12-29 06:00. A plain floor would give day -2.
    const double whole = value >= 0 ? std::floor(value) : std::ceil(value);
    const double frac = std::fabs(value - whole);
    // Rounded rather than cut, since most times of day have no exact binary fraction and could
    // otherwise come out a millisecond early.
    qint64 ms = qRound64(frac * 86400000.0);
    qint64 days = qint64(whole);
    if (ms >= 86400000) {
        ms -= 86400000;
        days += value >= 0 ? 1 : -1;
    }
    const QDateTime dt(QDate::fromJulianDay(days + kDelphiEpochJulian), QTime::fromMSecsSinceStartOfDay(int(ms)));
    // Checked again because rounding can carry the last moment of 9999-12-31 into the following
    // day.
    return IsStorableDateTime(dt) ? dt : QDateTime();
}

QDateTime VariantToDateTime(const QVariant &value)
{
    QDateTime dt;
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        dt = value.toDateTime();
        break;
    case QMetaType::QDate:
        // startOfDay gives the first moment that exists on that day, which is later than 00:00
        // where a clock change skips midnight.
        dt = value.toDate().startOfDay();
        break;
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        // Whole numbers are days too: 2 gives 1900-01-01 00:00.
        dt = DoubleToDateTime(value.toDouble());
        break;
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        const QString text = value.toString().trimmed();
        // Formats are tried in turn until one yields a valid result; the form with a space, as
        // FormatDateTime writes it, comes first.
        dt = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (!dt.isValid())
            dt = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!dt.isValid()) {
            const QDate d = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
            if (d.isValid())
                dt = d.startOfDay();
        }
        break;
    }
    // Other types, an empty variant and a bool among them, leave dt invalid.
    default:
        break;
    }
    return IsStorableDateTime(dt) ? dt : QDateTime();
}

void DrawOffscreenWithoutDisplay()
{
    // A variable that is set but empty counts as missing. A platform chosen in the environment is
    // kept, and either kind of display is enough to leave things as they are.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}
