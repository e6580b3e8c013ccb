#pragma once
#include <QFile>
#include <QString>

#include <atomic>
#include <mutex>

enum TykLoggingLevels { lglDebug, lglWarn, lglError, lglInfo };

// Append-only UTF-16 LE log, one "[yyyy-MM-dd HH:mm:ss]\t<LEVEL> - <text>\r\n"
// line per entry, written unbuffered under a lock so that entries of
// different threads never mix within a line.
class TykLogging
{
public:
    // A relative file name lives in WritableExeDir(). A file larger than
    // 2,048,000 bytes is first moved to LogFiles/Log_yyyy-MM-dd_HH.log beside
    // it. A file that cannot be opened is replaced by
    // <name>_MM-dd_HHmmss.log; when that fails too, EInOutError.
    explicit TykLogging(const QString &fileName);
    ~TykLogging();
    TykLogging(const TykLogging &) = delete;
    TykLogging &operator=(const TykLogging &) = delete;

    // Filter by Level: Debug only at lglDebug, Warn up to lglWarn, Error up
    // to lglError, Info always. Write failures throw EInOutError.
    void Debug(const QString &log);
    void Warn(const QString &log);
    void Error(const QString &log);
    void Info(const QString &log);
    // printf-style forms (%s takes UTF-8, e.g. qUtf8Printable(text)). An
    // entry without text is Debug(QString()), not Debug("").
    void Debug(const char *format, ...) Q_ATTRIBUTE_FORMAT_PRINTF(2, 3);
    void Warn(const char *format, ...) Q_ATTRIBUTE_FORMAT_PRINTF(2, 3);
    void Error(const char *format, ...) Q_ATTRIBUTE_FORMAT_PRINTF(2, 3);
    void Info(const char *format, ...) Q_ATTRIBUTE_FORMAT_PRINTF(2, 3);

    TykLoggingLevels Level() const { return FLevel.load(); }
    void SetLevel(TykLoggingLevels level) { FLevel.store(level); }

    // The file actually written (the fallback name when that was needed).
    QString FileName() const { return FLogFile.fileName(); }

private:
    void WriteEntry(const char *levelWord, const QString &log);

    QFile FLogFile;
    std::mutex FLock;
    std::atomic<TykLoggingLevels> FLevel{lglDebug};
};

// The program-wide log "Debug.log", created on first use and closed at exit.
TykLogging &Logger();
