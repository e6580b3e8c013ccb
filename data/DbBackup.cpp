#include "data/DbBackup.h"

#include "data/FbClient.h"
#include "util/DocumentBounds.h"
#include "util/SysUtils.h"
#include "util/ykLogging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>

#include <zlib.h>

#include <firebird/Interface.h>
#include <ibase.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

using namespace Firebird;

namespace {

IMaster *master()
{
    static IMaster *m = fb_get_master_interface();
    return m;
}

QString statusText(IStatus *status)
{
    char buf[2048];
    master()->getUtilInterface()->formatStatus(buf, sizeof buf, status);
    return QString::fromUtf8(buf).trimmed();
}

const QRegularExpression &backupNamePattern()
{
    static const QRegularExpression re(QStringLiteral("^UserData-(\\d{8}-\\d{6})(?:-(\\d+))?\\.fbk(?:\\.gz)?$"));
    return re;
}

QString sidecarOf(const QString &backup)
{
    QString base = backup;
    if (base.endsWith(QLatin1String(".gz")))
        base.chop(3);
    if (base.endsWith(QLatin1String(".fbk")))
        base.chop(4);
    return base + QStringLiteral(".json");
}

// A backup's sidecar, or an empty object. It lies in a folder the seller
// chooses (a stick, a synced folder): read only as much as we write.
QJsonObject readSidecar(const QString &backup, bool *present = nullptr)
{
    constexpr qint64 kMaxSidecarBytes = 64 * 1024;
    QFile side(sidecarOf(backup));
    const bool open = side.open(QIODevice::ReadOnly);
    if (present)
        *present = open;
    if (!open)
        return {};
    const QByteArray bytes = side.read(kMaxSidecarBytes);
    if (!side.atEnd() || !JsonDepthWithin(bytes))
        return {};
    return QJsonDocument::fromJson(bytes).object();
}

// Hands out the bytes of a backup, plain or gzip-compressed alike; a
// compressed one that is cut short or changed fails its check sum here.
using TReader = std::function<qint64(char *, qint64)>;

// Runs one action of the engine's services to its end, handing each output
// line on. The service runs inside this process's engine (the same one the
// program's connections use), so it sees the file the way they do and may
// work on it while they have it open. Empty on success, else the engine's
// words.
QString runService(const std::function<void(IXpbBuilder *, ThrowStatusWrapper *)> &fill,
                   const std::function<void(const QString &)> &onLine, const TReader *input = nullptr)
{
    ThrowStatusWrapper st(master()->getStatus());
    IUtil *util = master()->getUtilInterface();
    IXpbBuilder *attach = nullptr;
    IXpbBuilder *start = nullptr;
    IProvider *prov = nullptr;
    IService *svc = nullptr;
    QString error;
    try {
        attach = util->getXpbBuilder(&st, IXpbBuilder::SPB_ATTACH, nullptr, 0);
        attach->insertString(&st, isc_spb_user_name, "SYSDBA");
        // As for the program's own connections: a local file never goes
        // through a server on this machine.
        attach->insertString(&st, isc_spb_config, "Providers=Engine12");
        prov = master()->getDispatcher();
        svc = prov->attachServiceManager(&st, "service_mgr", attach->getBufferLength(&st), attach->getBuffer(&st));
        start = util->getXpbBuilder(&st, IXpbBuilder::SPB_START, nullptr, 0);
        fill(start, &st);
        svc->start(&st, start->getBufferLength(&st), start->getBuffer(&st));
        // With an input, the service asks for its bytes as it goes and
        // takes a reply of none for the end of them.
        const unsigned char lineOnly[] = {isc_info_svc_line};
        const unsigned char withInput[] = {isc_info_svc_stdin, isc_info_svc_line};
        const unsigned char *items = input ? withInput : lineOnly;
        const unsigned itemCount = input ? sizeof withInput : sizeof lineOnly;
        std::vector<unsigned char> buf(32768);
        std::vector<unsigned char> send;
        for (bool running = true; running;) {
            svc->query(&st, unsigned(send.size()), send.empty() ? nullptr : send.data(), itemCount, items,
                       unsigned(buf.size()), buf.data());
            send.clear();
            const unsigned char *p = buf.data();
            const unsigned char *end = p + buf.size();
            unsigned lineLength = 0;
            unsigned wanted = 0;
            bool notReady = false;
            while (p < end && *p != isc_info_end) {
                const unsigned char tag = *p++;
                if (tag == isc_info_truncated || tag == isc_info_data_not_ready || tag == isc_info_svc_timeout) {
                    notReady = true;
                    continue;
                }
                if (tag == isc_info_svc_stdin && p + 4 <= end) {
                    wanted = unsigned(p[0]) | unsigned(p[1]) << 8 | unsigned(p[2]) << 16 | unsigned(p[3]) << 24;
                    p += 4;
                    continue;
                }
                if (tag != isc_info_svc_line || p + 2 > end)
                    break;
                const unsigned len = unsigned(p[0]) | unsigned(p[1]) << 8;
                p += 2;
                const unsigned n = std::min<unsigned>(len, unsigned(end - p));
                if (n > 0)
                    onLine(QString::fromUtf8(reinterpret_cast<const char *>(p), int(n)).trimmed());
                lineLength = n;
                p += n;
            }
            if (wanted > 0) {
                const qint64 chunk = std::min<qint64>(wanted, 32000);
                send.resize(size_t(3 + chunk));
                const qint64 got = std::max<qint64>((*input)(reinterpret_cast<char *>(send.data()) + 3, chunk), 0);
                send.resize(size_t(3 + got));
                send[0] = isc_info_svc_line;
                send[1] = static_cast<unsigned char>(got & 0xff);
                send[2] = static_cast<unsigned char>(got >> 8);
            }
            running = lineLength > 0 || wanted > 0 || notReady;
        }
        svc->detach(&st);
        svc = nullptr;
    } catch (const FbException &e) {
        error = statusText(e.getStatus());
    }
    if (svc)
        svc->release();
    if (start)
        start->dispose();
    if (attach)
        attach->dispose();
    if (prov)
        prov->release();
    st.dispose();
    return error;
}

// Each table's row count as the engine's backup or restore reports it.
struct TTableCounts {
    QHash<QString, qint64> rows;
    QString table;
    void take(const QString &line, const QRegularExpression &tableLine, const QRegularExpression &countLine)
    {
        if (const auto m = tableLine.match(line); m.hasMatch())
            table = m.captured(1).remove(QLatin1Char('"')).toUpper();
        else if (const auto c = countLine.match(line); c.hasMatch() && !table.isEmpty())
            rows.insert(table, c.captured(1).toLongLong());
    }
};

// The engine does not always say that a restore broke off (a backup cut
// short ends its reading as if it had come to the last volume), but a
// restore that came through always ends with its closing words: without
// them the new file is not taken for a database.
QString runRestore(const QString &fbk, const QString &target, const std::function<void(const QString &)> &onLine,
                   QHash<QString, qint64> *restored = nullptr)
{
    static const QRegularExpression tableLine(QStringLiteral("restoring data for table (\\S+)"));
    static const QRegularExpression countLine(QStringLiteral("(\\d+) records restored"));
    TTableCounts counts;
    bool done = false;
    // The backup goes to the engine through the service's input, not by
    // name: given a file, the engine takes a short one for the first of
    // several volumes and asks on the process's terminal for the next.
    gzFile in = gzopen(QFile::encodeName(fbk).constData(), "rb");
    if (!in)
        return QStringLiteral("cannot open %1: %2").arg(fbk, QString::fromLocal8Bit(std::strerror(errno)));
    gzbuffer(in, 128 * 1024);
    QString readError;
    const TReader read = [&](char *into, qint64 max) -> qint64 {
        if (!readError.isEmpty())
            return 0;
        const int n = gzread(in, into, unsigned(max));
        // A gzip stream cut short is no error to gzread, only its state.
        int code = Z_OK;
        const char *text = gzerror(in, &code);
        if (n < 0 || (n == 0 && code != Z_OK)) {
            readError = QStringLiteral("the backup file is damaged: ") + QString::fromUtf8(text);
            return 0;
        }
        return n;
    };
    QString error = runService(
        [&](IXpbBuilder *b, ThrowStatusWrapper *st) {
            b->insertTag(st, isc_action_svc_restore);
            b->insertString(st, isc_spb_bkp_file, "stdin");
            b->insertString(st, isc_spb_dbname, QFile::encodeName(target).constData());
            b->insertInt(st, isc_spb_options, isc_spb_res_create);
            b->insertTag(st, isc_spb_verbose);
        },
        [&](const QString &line) {
            counts.take(line, tableLine, countLine);
            if (line.contains(QLatin1String("finishing, closing, and going home")))
                done = true;
            onLine(line);
        },
        &read);
    // The engine stops reading at its own end mark; the rest (gzip's check
    // sum among it) must still be read for the file to count as whole.
    if (error.isEmpty() && readError.isEmpty()) {
        std::vector<char> rest(64 * 1024);
        while (read(rest.data(), qint64(rest.size())) > 0) {
        }
    }
    if (gzclose(in) != Z_OK && readError.isEmpty() && error.isEmpty())
        readError = QStringLiteral("the backup file is damaged: it ends inside its compressed data");
    if (!readError.isEmpty())
        error = readError;
    if (error.isEmpty() && !done)
        error = QStringLiteral("the restore ended before the end of the backup");
    if (restored)
        *restored = counts.rows;
    return error;
}

bool syncFile(const QString &file);

// Writes the gzip form of a file and forces it to the disk; empty on
// success, else why not.
QString compressFile(const QString &from, const QString &to)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return in.errorString();
    gzFile out = gzopen(QFile::encodeName(to).constData(), "wb6");
    if (!out)
        return QString::fromLocal8Bit(std::strerror(errno));
    gzbuffer(out, 128 * 1024);
    QByteArray buf(256 * 1024, Qt::Uninitialized);
    QString error;
    for (;;) {
        const qint64 n = in.read(buf.data(), buf.size());
        if (n < 0) {
            error = in.errorString();
            break;
        }
        if (n == 0)
            break;
        if (gzwrite(out, buf.constData(), unsigned(n)) != int(n)) {
            int code = 0;
            const char *text = gzerror(out, &code);
            error = code == Z_ERRNO ? QString::fromLocal8Bit(std::strerror(errno)) : QString::fromUtf8(text);
            break;
        }
    }
    errno = 0;
    if (gzclose(out) != Z_OK && error.isEmpty())
        error = errno ? QString::fromLocal8Bit(std::strerror(errno)) : QStringLiteral("cannot finish the compressed file");
    if (error.isEmpty() && !syncFile(to))
        error = QString::fromLocal8Bit(std::strerror(errno));
    return error;
}

// Counts the rows of the main tables in a database file no one else uses.
bool countRows(const QString &file, QHash<QString, qint64> &counts, QString &error)
{
    counts.clear();
    try {
        FbDatabase db;
        db.Attach(FbConnectParams{QString(), file, QStringLiteral("sysdba"), QString(), true});
        db.StartTransaction();
        {
            FbStatement q(&db);
            for (const QString &t : TDbBackup::MainTables()) {
                q.Prepare(QStringLiteral("SELECT COUNT(*) FROM ") + t);
                q.Execute();
                counts.insert(t.toUpper(), q.Next() ? q.Value(0).toLongLong() : -1);
                q.Close();
            }
        }
        db.Rollback();
        db.Detach();
    } catch (const EDatabaseError &e) {
        error = e.Message();
        return false;
    }
    return true;
}

void removeDatabaseFile(const QString &file)
{
    QFile::remove(file);
}

bool syncFile(const QString &file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The engine's words on a write that found no room, in the seller's.
QString diskHint(const QString &engineText)
{
    if (engineText.contains(QLatin1String("No space left"), Qt::CaseInsensitive) ||
        engineText.contains(QLatin1String("disk space exhausted"), Qt::CaseInsensitive) ||
        engineText.contains(QLatin1String("File too large"), Qt::CaseInsensitive))
        return QStringLiteral("备份文件夹所在的磁盘空间不足。");
    if (engineText.contains(QLatin1String("cannot open backup file"), Qt::CaseInsensitive) ||
        engineText.contains(QLatin1String("Permission denied"), Qt::CaseInsensitive) ||
        engineText.contains(QLatin1String("Read-only file system"), Qt::CaseInsensitive))
        return QStringLiteral("备份文件夹不能写入，请检查它的权限，或者磁盘是否只读。");
    return QString();
}

} // namespace

TDbBackup::TDbBackup(Progress progress) : FProgress(std::move(progress)) {}

const QStringList &TDbBackup::MainTables()
{
    static const QStringList tables{QStringLiteral("A_CustAddr"), QStringLiteral("A_TransItem"),
                                    QStringLiteral("A_Report"), QStringLiteral("A_Param")};
    return tables;
}

int TDbBackup::KeepCount(TBackupKind kind)
{
    switch (kind) {
    case TBackupKind::Daily: return 7;
    case TBackupKind::Weekly: return 4;
    case TBackupKind::BeforeOperation: return 10;
    }
    return 0;
}

QString TDbBackup::KindName(TBackupKind kind)
{
    switch (kind) {
    case TBackupKind::Daily: return QStringLiteral("daily");
    case TBackupKind::Weekly: return QStringLiteral("weekly");
    case TBackupKind::BeforeOperation: return QStringLiteral("before-operation");
    }
    return QString();
}

QString TDbBackup::DefaultFolder()
{
    return QDir(DocumentsDir()).filePath(QStringLiteral("Brivane/备份"));
}

bool TDbBackup::InUse(const QString &dbFile)
{
    // The engine holds an exclusive lock on each file it has open, from any
    // process; a shared lock of our own is then refused at once.
    const int fd = ::open(QFile::encodeName(dbFile).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool busy = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
}

bool TDbBackup::fail(const QString &text, const QString &detail)
{
    FErrMsg = detail.isEmpty() ? text : text + QLatin1Char('\n') + detail;
    QString line = FErrMsg;
    line.replace(QLatin1Char('\n'), QLatin1String(" / "));
    try {
        Logger().Error(QStringLiteral("Backup: ") + line);
    } catch (const EykError &) {
        // the log may sit on the same full disk; the caller still has the text
    }
    return false;
}

QList<TBackupInfo> TDbBackup::List(const QString &folder)
{
    QList<TBackupInfo> out;
    const QDir dir(folder);
    const QStringList names =
        dir.entryList({QStringLiteral("UserData-*.fbk"), QStringLiteral("UserData-*.fbk.gz")}, QDir::Files);
    for (const QString &name : names) {
        const auto m = backupNamePattern().match(name);
        if (!m.hasMatch())
            continue;
        bool present = false;
        const QJsonObject o = readSidecar(dir.filePath(name), &present);
        if (!present)
            continue; // never verified: not a backup to rely on
        TBackupInfo info;
        info.file = dir.filePath(name);
        const QString kind = o.value(QStringLiteral("kind")).toString();
        if (kind == KindName(TBackupKind::Weekly))
            info.kind = TBackupKind::Weekly;
        else if (kind == KindName(TBackupKind::BeforeOperation))
            info.kind = TBackupKind::BeforeOperation;
        else if (kind == KindName(TBackupKind::Daily))
            info.kind = TBackupKind::Daily;
        else
            continue;
        info.time = QDateTime::fromString(o.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
        if (!info.time.isValid())
            info.time = QDateTime::fromString(m.captured(1), QStringLiteral("yyyyMMdd-HHmmss"));
        info.addressCount = o.value(QStringLiteral("counts")).toObject().value(QStringLiteral("A_CUSTADDR")).toInteger(-1);
        info.size = QFileInfo(info.file).size();
        out.append(info);
    }
    std::stable_sort(out.begin(), out.end(), [](const TBackupInfo &a, const TBackupInfo &b) {
        if (a.time != b.time)
            return a.time > b.time;
        return a.file > b.file;
    });
    return out;
}

void TDbBackup::rotate(const QString &folder, TBackupKind kind)
{
    int kept = 0;
    for (const TBackupInfo &b : List(folder)) {
        if (b.kind != kind || ++kept <= KeepCount(kind))
            continue;
        // The backup goes first: a sidecar left alone is not listed.
        QFile::remove(b.file);
        QFile::remove(sidecarOf(b.file));
    }
}

bool TDbBackup::Backup(const QString &dbFile, const QString &folder, TBackupKind kind)
{
    FErrMsg.clear();
    FLastFile.clear();
    FCounts.clear();
    if (!QFileInfo(dbFile).isFile())
        return fail(QStringLiteral("没有备份：数据库文件不存在：%1").arg(dbFile), QString());
    QDir dir(folder);
    if (!dir.mkpath(QStringLiteral(".")))
        return fail(QStringLiteral("没有备份：不能创建备份文件夹：%1").arg(folder), QString());
    // What an attempt that was killed left behind is of no use.
    for (const QString &stale : dir.entryList({QStringLiteral("UserData-*.part"), QStringLiteral(".verify-*.fdb")},
                                              QDir::Files | QDir::Hidden))
        QFile::remove(dir.filePath(stale));

    const QDateTime now = QDateTime::currentDateTime();
    const QString stamp = now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name;
    for (int n = 1;; ++n) {
        name = QStringLiteral("UserData-") + stamp + (n > 1 ? QStringLiteral("-%1").arg(n) : QString()) +
               QStringLiteral(".fbk");
        const QString path = dir.filePath(name);
        if (!QFileInfo::exists(path) && !QFileInfo::exists(path + QStringLiteral(".gz")) &&
            !QFileInfo::exists(sidecarOf(path)))
            break;
    }
    const QString final = dir.filePath(name + QStringLiteral(".gz"));
    const QString part = dir.filePath(name + QStringLiteral(".part"));
    const QString gzPart = final + QStringLiteral(".part");
    const QString verify = dir.filePath(QStringLiteral(".verify-") + name.left(name.size() - 4) + QStringLiteral(".fdb"));

    // The backup reads the database in one snapshot and says how many rows
    // of each table it wrote: those are the counts the copy must bring back.
    static const QRegularExpression tableLine(QStringLiteral("writing data for table (\\S+)"));
    static const QRegularExpression countLine(QStringLiteral("(\\d+) records written"));
    TTableCounts tally;
    bool done = false;
    const auto onBackupLine = [&](const QString &line) {
        tally.take(line, tableLine, countLine);
        if (line.contains(QLatin1String("closing file, committing, and finishing")))
            done = true;
        if (FProgress)
            FProgress(line);
    };
    QString error = runService(
        [&](IXpbBuilder *b, ThrowStatusWrapper *st) {
            b->insertTag(st, isc_action_svc_backup);
            b->insertString(st, isc_spb_dbname, QFile::encodeName(dbFile).constData());
            b->insertString(st, isc_spb_bkp_file, QFile::encodeName(part).constData());
            b->insertTag(st, isc_spb_verbose);
        },
        onBackupLine);
    if (error.isEmpty() && !done)
        error = QStringLiteral("the backup ended before its closing words");
    const QHash<QString, qint64> &written = tally.rows;
    if (error.isEmpty() && QFileInfo(part).size() <= 0)
        error = QStringLiteral("the backup file is empty");
    if (!error.isEmpty()) {
        QFile::remove(part);
        return fail(QStringLiteral("备份没有完成，已有的备份不受影响。") + diskHint(error), error);
    }

    // gzip takes a backup of addresses to about a third, and its check sum
    // lets a restore tell a changed file from a good one.
    error = compressFile(part, gzPart);
    QFile::remove(part);
    if (!error.isEmpty()) {
        QFile::remove(gzPart);
        return fail(QStringLiteral("备份没有完成，已有的备份不受影响。") + diskHint(error), error);
    }

    // No action of the engine checks a backup short of restoring it: the
    // very file that is kept goes through a restore.
    removeDatabaseFile(verify);
    error = runRestore(gzPart, verify, FProgress ? FProgress : [](const QString &) {});
    QHash<QString, qint64> restored;
    if (error.isEmpty())
        countRows(verify, restored, error);
    removeDatabaseFile(verify);
    if (!error.isEmpty()) {
        QFile::remove(gzPart);
        return fail(QStringLiteral("备份文件校验失败（不能还原），已删除这个备份，已有的备份不受影响。") + diskHint(error),
                    error);
    }
    for (const QString &t : MainTables()) {
        const QString key = t.toUpper();
        const qint64 expected = written.value(key, 0);
        if (restored.value(key, -1) != expected) {
            QFile::remove(gzPart);
            return fail(QStringLiteral("备份文件校验失败：表 %1 备份时有 %2 行，还原后是 %3 行。已删除这个备份，已有的备份不受影响。")
                            .arg(t)
                            .arg(expected)
                            .arg(restored.value(key, -1)),
                        QString());
        }
    }

    QJsonObject counts;
    for (auto it = restored.cbegin(); it != restored.cend(); ++it)
        counts.insert(it.key(), it.value());
    QJsonObject o;
    o.insert(QStringLiteral("kind"), KindName(kind));
    o.insert(QStringLiteral("time"), now.toString(Qt::ISODateWithMs));
    o.insert(QStringLiteral("database"), QFileInfo(dbFile).absoluteFilePath());
    o.insert(QStringLiteral("counts"), counts);
    QSaveFile side(sidecarOf(final));
    bool ok = side.open(QIODevice::WriteOnly) && side.write(QJsonDocument(o).toJson()) > 0 && side.commit();
    if (ok && ::rename(QFile::encodeName(gzPart).constData(), QFile::encodeName(final).constData()) != 0)
        ok = false;
    if (!ok) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(gzPart);
        QFile::remove(sidecarOf(final));
        return fail(QStringLiteral("备份没有完成（不能写入备份文件夹），已有的备份不受影响。"), why);
    }
    syncFolder(folder);
    FLastFile = final;
    FCounts = restored;
    Logger().Info(QStringLiteral("Backup: %1 (%2, %3 addresses)")
                      .arg(final, KindName(kind))
                      .arg(restored.value(QStringLiteral("A_CUSTADDR"))));
    rotate(folder, kind);
    return true;
}

bool TDbBackup::Restore(const QString &backupFile, const QString &dbFile)
{
    FErrMsg.clear();
    FReplacedFile.clear();
    FCounts.clear();
    const QString notChanged = QStringLiteral("数据库没有改动。");
    if (!QFileInfo(backupFile).isFile())
        return fail(QStringLiteral("备份文件不存在：%1\n").arg(backupFile) + notChanged, QString());
    if (InUse(dbFile))
        return fail(QStringLiteral("数据库文件正在被使用，不能恢复：%1\n请先关闭使用它的程序（包括博万单务的数据库连接）。")
                            .arg(dbFile) + QLatin1Char('\n') + notChanged,
                    QString());
    const QFileInfo db(dbFile);
    const QDir dir = db.absoluteDir();
    // Beside the database, so that the swap is a rename on one file system.
    const QString temp = dir.filePath(QStringLiteral(".") + db.fileName() + QStringLiteral(".restoring"));
    removeDatabaseFile(temp);

    QHash<QString, qint64> reported;
    QString error = runRestore(backupFile, temp, FProgress ? FProgress : [](const QString &) {}, &reported);
    if (error.isEmpty()) {
        const auto onLine = [&](const QString &line) {
            if (FProgress)
                FProgress(line);
            if (line.contains(QLatin1String("error"), Qt::CaseInsensitive) ||
                line.contains(QLatin1String("corrupt"), Qt::CaseInsensitive))
                error = line;
        };
        const QString valError = runService(
            [&](IXpbBuilder *b, ThrowStatusWrapper *st) {
                b->insertTag(st, isc_action_svc_repair);
                b->insertString(st, isc_spb_dbname, QFile::encodeName(temp).constData());
                b->insertInt(st, isc_spb_options, isc_spb_rpr_validate_db | isc_spb_rpr_full);
            },
            onLine);
        if (!valError.isEmpty())
            error = valError;
    }
    QHash<QString, qint64> counts;
    if (error.isEmpty())
        countRows(temp, counts, error);
    if (error.isEmpty()) {
        // What the restore read, and what the backup's own verification
        // found when it was made, must both be in the new file.
        QHash<QString, qint64> verified;
        const QJsonObject c = readSidecar(backupFile).value(QStringLiteral("counts")).toObject();
        for (auto it = c.begin(); it != c.end(); ++it)
            verified.insert(it.key(), it.value().toInteger(-1));
        for (const QString &t : MainTables()) {
            const QString key = t.toUpper();
            const qint64 have = counts.value(key, -1);
            if ((reported.contains(key) && reported.value(key) != have) ||
                (verified.contains(key) && verified.value(key) != have))
                error = QStringLiteral("table %1: %2 rows restored, the backup held %3")
                            .arg(t)
                            .arg(have)
                            .arg(verified.value(key, reported.value(key)));
        }
    }
    if (!error.isEmpty()) {
        removeDatabaseFile(temp);
        return fail(QStringLiteral("备份文件已损坏或不完整，不能用它恢复：%1\n").arg(backupFile) + notChanged +
                        diskHint(error),
                    error);
    }
    // The seller's data stays as private as the file it replaces.
    struct stat was {};
    const mode_t mode = ::stat(QFile::encodeName(dbFile).constData(), &was) == 0 ? (was.st_mode & 0777) : 0600;
    ::chmod(QFile::encodeName(temp).constData(), mode);

    // Held across the swap: no connection can open the old file meanwhile
    // (the engine wants the same lock), so nothing is written to the file
    // being set aside.
    int lockFd = -1;
    if (db.exists()) {
        lockFd = ::open(QFile::encodeName(dbFile).constData(), O_RDONLY | O_CLOEXEC);
        if (lockFd < 0 || ::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
            if (lockFd >= 0)
                ::close(lockFd);
            removeDatabaseFile(temp);
            return fail(QStringLiteral("数据库文件正在被使用，不能恢复：%1\n").arg(dbFile) + notChanged, QString());
        }
    }
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString kept;
    if (db.exists()) {
        for (int n = 1;; ++n) {
            kept = dir.filePath(db.completeBaseName() + QStringLiteral("-before-restore-") + stamp +
                                (n > 1 ? QStringLiteral("-%1").arg(n) : QString()) + QStringLiteral(".fdb"));
            if (!QFileInfo::exists(kept))
                break;
        }
        if (::link(QFile::encodeName(dbFile).constData(), QFile::encodeName(kept).constData()) != 0) {
            const QString why = QString::fromLocal8Bit(std::strerror(errno));
            ::close(lockFd);
            removeDatabaseFile(temp);
            return fail(QStringLiteral("不能保留当前的数据库文件，没有恢复。\n") + notChanged, why);
        }
    }
    bool ok = syncFile(temp) &&
              ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(dbFile).constData()) == 0;
    const QString why = ok ? QString() : QString::fromLocal8Bit(std::strerror(errno));
    if (!ok && !kept.isEmpty())
        QFile::remove(kept); // only a second name of the unchanged file
    syncFolder(dir.absolutePath());
    if (lockFd >= 0)
        ::close(lockFd);
    if (!ok) {
        removeDatabaseFile(temp);
        return fail(QStringLiteral("不能替换数据库文件，没有恢复。\n") + notChanged, why);
    }
    FReplacedFile = kept;
    FCounts = counts;
    Logger().Info(QStringLiteral("Restore: %1 from %2, the old file kept as %3").arg(dbFile, backupFile, kept));
    return true;
}
