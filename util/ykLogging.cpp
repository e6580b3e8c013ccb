/*
 * Writes time-stamped log lines to one file that stays open for the life of the TykLogging object.
 * The constructor settles the path, moves an oversized file aside, opens the file and marks a new
 * one with its encoding. After that an entry passes a level filter in Debug, Warn or Error (Info
 * has none) and reaches WriteEntry, which formats the line and writes it under FLock. The
 * printf-style forms turn their arguments into a QString and then take the same route.
 */
#include "util/ykLogging.h"
#include "util/SysUtils.h"
#include "util/ykErrors.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cstdarg>

namespace {

constexpr qint64 kRotateAbove = 2048000;

QString nowText(const char *format)
{
    return QDateTime::currentDateTime().toString(QLatin1String(format));
}

// Puts the low byte first whatever the byte order of the machine: U+20AC becomes AC 20. Surrogate
// pairs pass through as two units.
QByteArray utf16le(const QString &text)
{
    QByteArray out;
    out.reserve(text.size() * 2);
    for (QChar c : text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

// A file left too large is moved aside once, when the log is opened. When
// the target of this hour exists already the move fails and the file simply
// keeps growing.
void rotate(const QString &path)
{
    const QFileInfo fi(path);
    if (!fi.exists() || fi.size() <= kRotateAbove)
        return;
    const QString folder = fi.absolutePath() + QStringLiteral("/LogFiles");
    // mkpath also succeeds when the folder is already there; a real failure ends the constructor
    // before any log is opened.
    if (!QDir().mkpath(folder))
        throw EInOutError(QStringLiteral("Cannot create folder %1").arg(QDir::toNativeSeparators(folder)));
    const QString target = folder + QStringLiteral("/Log_") + nowText("yyyy-MM-dd_HH") + QStringLiteral(".log");
    QFile::rename(path, target);
}

// A null format gives an empty text instead of reaching vasprintf.
QString vformat(const char *format, va_list args)
{
    return format ? QString::vasprintf(format, args) : QString();
}

} // namespace

TykLogging::TykLogging(const QString &fileName)
{
    const QString path = QFileInfo(fileName).isAbsolute() ? fileName : WritableExeDir() + fileName;
    // Has to run before the open, since a handle opened earlier would still belong to the file
    // being moved.
    rotate(path);

    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered;
    FLogFile.setFileName(path);
    if (!FLogFile.open(mode)) {
        const QFileInfo fi(path);
        // completeBaseName drops only the last suffix, so "a.b.log" becomes "a.b_" plus the time
        // and ".log", in the same folder.
        const QString fallback = fi.absolutePath() + QLatin1Char('/') + fi.completeBaseName() + QLatin1Char('_') +
                                 nowText("MM-dd_HHmmss") + QStringLiteral(".log");
        FLogFile.setFileName(fallback);
        if (!FLogFile.open(mode))
            throw EInOutError(QStringLiteral("Cannot open log file %1: %2")
                                  .arg(QDir::toNativeSeparators(fallback), FLogFile.errorString()));
    }
    // Every new file, the fallback included, starts with the UTF-16 LE
    // byte-order mark so that editors recognise the encoding.
    if (FLogFile.size() == 0 && FLogFile.write("\xFF\xFE", 2) != 2)
        throw EInOutError(QStringLiteral("Cannot write log file %1: %2")
                              .arg(QDir::toNativeSeparators(FLogFile.fileName()), FLogFile.errorString()));
}

TykLogging::~TykLogging() = default;

void TykLogging::WriteEntry(const char *levelWord, const QString &log)
{
    // The three values go in with a single arg call, so a "%1" inside the log text is not taken
    // for a placeholder. The line is complete before the lock is taken, which keeps other threads
    // waiting only for the write.
    const QString line = QStringLiteral("[%1]\t%2 - %3\r\n")
                             .arg(nowText("yyyy-MM-dd HH:mm:ss"), QLatin1String(levelWord), log);
    const QByteArray bytes = utf16le(line);
    std::lock_guard<std::mutex> guard(FLock);
    if (FLogFile.write(bytes) != bytes.size())
        throw EInOutError(QStringLiteral("Cannot write log file %1: %2")
                              .arg(QDir::toNativeSeparators(FLogFile.fileName()), FLogFile.errorString()));
}

void TykLogging::Debug(const QString &log)
{
    // The filters compare enum values, so they depend on the order lglDebug, lglWarn, lglError,
    // lglInfo. At lglError, for example, Warn is dropped while Error and Info are written.
    if (Level() == lglDebug)
        WriteEntry("DEBUG", log);
}

void TykLogging::Warn(const QString &log)
{
    if (Level() <= lglWarn)
        WriteEntry("WARN", log);
}

void TykLogging::Error(const QString &log)
{
    if (Level() <= lglError)
        WriteEntry("ERROR", log);
}

void TykLogging::Info(const QString &log)
{
    WriteEntry("INFO", log);
}

// The call to method(text) picks the QString overload, so percent signs in the finished text are
// not interpreted again. The level is tested there, which means the arguments are formatted even
// for an entry that is then dropped.
#define YK_LOG_FORMATTED(method)                                                                                      \
    void TykLogging::method(const char *format, ...)                                                                  \
    {                                                                                                                 \
        va_list args;                                                                                                 \
        va_start(args, format);                                                                                       \
        const QString text = vformat(format, args);                                                                   \
        va_end(args);                                                                                                 \
        method(text);                                                                                                 \
    }
YK_LOG_FORMATTED(Debug)
YK_LOG_FORMATTED(Warn)
YK_LOG_FORMATTED(Error)
YK_LOG_FORMATTED(Info)
#undef YK_LOG_FORMATTED

TykLogging &Logger()
{
    // Initialisation of a local static is thread-safe. If the constructor throws, the next call
    // tries again.
    static TykLogging instance(QStringLiteral("Debug.log"));
    return instance;
}
