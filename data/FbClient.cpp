/*
 * Talks to the Firebird engine through its object interface and turns rows and parameters into Qt
 * values and back. A database object holds one attachment and at most one transaction; a statement
 * prepares SQL against it, packs its parameters into a message buffer, executes, and then serves
 * rows out of a second buffer. Engine errors leave as EDatabaseError, with lock conflicts and a
 * full disk told apart, because Execute retries the former. The lock folder has to be settled
 * before the first attach: a failure recorded there makes every later open refuse. Work persists
 * only if the caller commits, since detaching rolls back what is pending.
 */
#include "data/FbClient.h"
#include "util/SysUtils.h"
#include "util/ykLogging.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>

#include <firebird/Interface.h>
#include <ibase.h>

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace Firebird;

namespace {

// The major version of the ICU this process has loaded (Qt's, the system's),
// as the end of a library name: ".72". Empty when there is none.
const std::string &loadedIcuVersion()
{
    // Worked out once, at the first call, and kept for the life of the process: an ICU loaded
    // after that does not change the answer.
    static const std::string version = [] {
        std::string found;
        dl_iterate_phdr(
            [](dl_phdr_info *info, size_t, void *data) {
                // The search is by substring because the loader reports full paths.
                const char *name = info->dlpi_name ? std::strstr(info->dlpi_name, "libicuuc.so.") : nullptr;
                if (!name)
                    return 0;
                std::string &out = *static_cast<std::string *>(data);
                // For a path ending in libicuuc.so.72.1 this first keeps ".72.1"; the search for a
                // dot then starts at 1, past the leading one, and cuts it to ".72". Without a
                // second dot the whole rest stays.
                out = name + std::strlen("libicuuc.so");
                out = out.substr(0, out.find('.', 1));
                // A non-zero return ends the walk over the loaded libraries, so the first match
                // wins.
                return 1;
            },
            &found);
        return found;
    }();
    return version;
}

} // namespace

// The database engine looks for ICU under some 470 names, versions 4 to 79
// in several spellings, before it comes to the one the system has; every
// miss searches the library cache and a dozen folders, 40 ms of each start
// in all. Names of any other version than the one this process already uses
// fail here at once; everything else is opened as usual. (The executables
// export this symbol so that the engine's calls come here.)
extern "C" void *dlopen(const char *file, int mode)
{
    using Open = void *(*)(const char *, int);
    // RTLD_NEXT finds the definition after this one in search order, the C library's own. Looking
    // the name up in the ordinary way could find this function again and recurse without end.
    static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
    if (file) {
        // Stays null for a name that does not begin with one of the two ICU names, a full path
        // included, and such a name is passed on untouched.
        const char *rest = nullptr;
        if (std::strncmp(file, "libicuuc.so", 11) == 0)
            rest = file + 11;
        else if (std::strncmp(file, "libicui18n.so", 13) == 0)
            rest = file + 13;
        const std::string &mine = loadedIcuVersion();
        // With ".72" loaded, the endings ".72" and ".72.1" pass, while ".71", ".720" and a name
        // without a version fail. The character after the version is read only once the prefix has
        // matched, so the index stays within the string. When no ICU is loaded yet, nothing is
        // filtered.
        if (rest && !mine.empty() &&
            (std::strncmp(rest, mine.c_str(), mine.size()) != 0 || (rest[mine.size()] != '\0' && rest[mine.size()] != '.')))
            return nullptr;
    }
    return real(file, mode);
}

namespace {

// The root interface from which status objects, parameter builders and the provider dispatcher are
// obtained. It is fetched on first use, so a process that never touches a database does not ask
// for it.
IMaster *master()
{
    static IMaster *m = fb_get_master_interface();
    return m;
}

// Set by open before it attaches and cleared by ShutdownFirebird, which thereby skips an engine
// that was never used.
std::atomic<bool> g_engineUsed{false};
// Zero leaves the engine's own default. Read while the parameters of a local attach are built, so
// a change affects later opens only.
std::atomic<int> g_cachePages{0};

// A status object per call: cheap, and keeps statements of different
// connections independent.
struct Status {
    // This wrapper makes a failing engine call throw FbException, which is why the code here does
    // not test a status after each call; guarded does the translation.
    ThrowStatusWrapper w;
    Status() : w(master()->getStatus()) {}
    ~Status() { w.dispose(); }
    Status(const Status &) = delete;
    Status &operator=(const Status &) = delete;
};

// Text that does not fit the buffer is cut, so the result is for showing and logging, not for
// telling errors apart; the codes in the status vector serve that.
QString formatStatus(IStatus *status)
{
    char buf[2048];
    master()->getUtilInterface()->formatStatus(buf, sizeof buf, status);
    return QString::fromUtf8(buf).trimmed();
}

// The operating system's reason behind an engine error, when it gave one.
int systemErrno(const ISC_STATUS *v)
{
    // Clusters of (kind, value), a string kind with a length taking one more.
    for (int i = 0; v && v[i] != isc_arg_end && i < ISC_STATUS_LENGTH - 1;) {
        // The first system error found is the answer. The loop bound stops one short of the
        // vector's length because the value at i + 1 is read too.
        if (v[i] == isc_arg_unix)
            return int(v[i + 1]);
        // A vector of gds, code, cstring, length, pointer, end is walked as 0, 2, 5. A step of 2
        // over the string would take its pointer for the next kind.
        i += v[i] == isc_arg_cstring ? 3 : 2;
    }
    return 0;
}

// The first code of the status that says another transaction holds the
// row, 0 when none does: the engine may put it behind a more general one.
int lockConflictCode(const ISC_STATUS *v)
{
    for (int i = 0; v && v[i] != isc_arg_end && i < ISC_STATUS_LENGTH - 1;) {
        // Looks at every engine code in the vector, not just the leading one that rethrow stores
        // as the general error code.
        if (v[i] == isc_arg_gds && IsLockConflictCode(int(v[i + 1])))
            return int(v[i + 1]);
        i += v[i] == isc_arg_cstring ? 3 : 2;
    }
    return 0;
}

// Must run inside the handler of the caught exception, as guarded does. The lock conflict is
// tested first, then the full disk; anything else keeps the engine's text.
[[noreturn]] void rethrow(const FbException &e)
{
    const ISC_STATUS *v = e.getStatus()->getErrors();
    int gds = 0;
    if (v && v[0] == isc_arg_gds)
        gds = int(v[1]);
    QString text = formatStatus(e.getStatus());
    if (const int lock = lockConflictCode(v)) {
        // The engine's words ("deadlock", a transaction number) tell the
        // seller nothing; the log keeps them for whoever looks into it.
        try {
            Logger().Debug(QStringLiteral("Row held by another connection: ") +
                           QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')));
        } catch (const std::exception &) {
        }
        // The thrown code is a lock code even when the engine put a general one in front, so that
        // LockConflict() answers true and Execute tries again. A failure to write the log above is
        // swallowed for the same reason: it must not replace this error.
        throw EDatabaseError(LockConflictText(), IsLockConflictCode(gds) ? gds : lock);
    }
    // A full disk reads as a bare I/O error in the engine's English; the
    // user has to know it is the disk, and that the data stored before is
    // still there.
    const bool full = systemErrno(v) == ENOSPC;
    // The engine's own text stays below the added explanation, and the flag passed on lets callers
    // recognise the case without reading the message.
    if (full)
        text = QStringLiteral("磁盘空间不足，数据没有保存（已保存的数据不受影响）。请清理磁盘后重试。\n") + text;
    throw EDatabaseError(text, gds, full);
}

// Wraps a group of engine calls so that FbException does not get past this layer. Other
// exceptions, an EDatabaseError thrown inside included, go through unchanged. Handles opened
// within the callable must be freed there, before the exception reaches this handler.
template <typename F>
auto guarded(F &&f) -> decltype(f())
{
    try {
        return f();
    } catch (const FbException &e) {
        rethrow(e);
    }
}

constexpr qint64 kIscDateBase = 2400001; // Julian day of 1858-11-17

// The engine counts days from its base date: 2000-01-01 is Julian day 2451545 and becomes 51544.
// Earlier dates give negative numbers.
ISC_DATE toIscDate(const QDate &d) { return ISC_DATE(d.toJulianDay() - kIscDateBase); }
QDate fromIscDate(ISC_DATE d) { return QDate::fromJulianDay(qint64(d) + kIscDateBase); }
// The engine counts in ten-thousandths of a second: noon is 43200000 ms and becomes 432000000. The
// way back divides by 10 and so drops the digit below a millisecond.
ISC_TIME toIscTime(const QTime &t) { return ISC_TIME(t.msecsSinceStartOfDay()) * 10; }
QTime fromIscTime(ISC_TIME t) { return QTime::fromMSecsSinceStartOfDay(int(t / 10)); }

// Worded like the engine's own message, so a value refused here before sending reads the same as
// one the engine refuses.
QString truncationText()
{
    return QStringLiteral("arithmetic exception, numeric overflow, or string truncation\n"
                          "-string right truncation");
}

[[noreturn]] void conversionError(const QVariant &v)
{
    throw EDatabaseError(QStringLiteral("conversion error from string \"%1\"").arg(v.toString()),
                         isc_convert_error);
}

qint64 scaledInteger(const QVariant &v, int scale)
{
    bool ok = true;
    if (scale == 0) {
        if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
            return qRound64(v.toDouble());
        if (v.typeId() == QMetaType::Bool)
            return v.toBool() ? 1 : 0;
        // An exact integer conversion is tried before the detour through double, which would lose
        // digits of numbers beyond 2^53. Text such as "2.7" fails here and is rounded below to 3.
        const qint64 r = v.toLongLong(&ok);
        if (ok)
            return r;
        const double d = v.toDouble(&ok);
        if (!ok)
            conversionError(v);
        return qRound64(d);
    }
    const double d = v.toDouble(&ok);
    if (!ok)
        conversionError(v);
    // Rounded, not cut, because a decimal fraction is seldom exact in binary and the product can
    // land just under the intended integer.
    return qRound64(d * std::pow(10.0, -scale));
}

// The value of a date-time parameter; a value that is no date-time in the
// database's range never reaches the engine.
QDateTime toDateTime(const QVariant &v, const QString &param)
{
    const QDateTime dt = VariantToDateTime(v);
    if (!dt.isValid()) {
        // An invalid date has no useful text of its own, so the message carries a fixed phrase;
        // other values are quoted as they came.
        const QString shown = v.typeId() == QMetaType::QDateTime || v.typeId() == QMetaType::QDate
                                  ? QStringLiteral("（无效日期）")
                                  : QLatin1Char('"') + v.toString() + QLatin1Char('"');
        throw EDatabaseError(QStringLiteral("参数 %1 的日期时间值无效：%2").arg(param, shown), isc_convert_error);
    }
    return dt;
}

// Describes each field of a message: its name, the field type callers see, and the offsets at
// which fillInput writes and readColumn reads. Used for the parameters as well as the result
// columns.
void readMeta(IMessageMetadata *meta, QVector<FbColumn> &cols)
{
    Status st;
    const unsigned n = meta->getCount(&st.w);
    cols.resize(int(n));
    for (unsigned i = 0; i < n; ++i) {
        FbColumn &c = cols[int(i)];
        c.name = QString::fromUtf8(meta->getAlias(&st.w, i));
        // An alias wins, so that two columns of the same field can be told apart; the field name
        // is only the fallback.
        if (c.name.isEmpty())
            c.name = QString::fromUtf8(meta->getField(&st.w, i));
        // The lowest bit only says whether the column may be null. Cleared, each type has one
        // value and the switches here and in the statement methods need one case for it.
        c.sqlType = meta->getType(&st.w, i) & ~1u;
        c.subType = meta->getSubType(&st.w, i);
        c.scale = meta->getScale(&st.w, i);
        c.length = meta->getLength(&st.w, i);
        c.charSet = meta->getCharSet(&st.w, i);
        c.offset = meta->getOffset(&st.w, i);
        c.nullOffset = meta->getNullOffset(&st.w, i);
        const int bytesPerChar = (c.charSet == 4) ? 4 : 1; // 4 = UTF8
        switch (c.sqlType) {
        case SQL_VARYING:
        case SQL_TEXT:
            c.type = FieldType::String;
            // The engine gives the length in bytes, at four per UTF-8 character: a VARCHAR(20)
            // reports 80 and gets size 20. The byte length stays in c.length for the buffer work.
            c.size = int(c.length) / bytesPerChar;
            break;
        case SQL_SHORT:
        case SQL_LONG:
            // A negative scale means NUMERIC or DECIMAL kept in an integer; it is presented as a
            // floating value, as readColumn delivers it.
            c.type = c.scale < 0 ? FieldType::Float : FieldType::Integer;
            break;
        case SQL_INT64:
            c.type = c.scale < 0 ? FieldType::Float : FieldType::BigInt;
            break;
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            c.type = FieldType::Float;
            break;
        case SQL_TIMESTAMP: c.type = FieldType::DateTime; break;
        case SQL_TYPE_DATE: c.type = FieldType::Date; break;
        case SQL_TYPE_TIME: c.type = FieldType::Time; break;
        // Subtype 1 is text and is read as a string; other blobs are delivered as raw bytes.
        case SQL_BLOB: c.type = c.subType == 1 ? FieldType::Memo : FieldType::Blob; break;
        case SQL_BOOLEAN: c.type = FieldType::Boolean; break;
        default: c.type = FieldType::Unknown; break;
        }
    }
}

} // namespace

EDatabaseError::EDatabaseError(const QString &message, int gdsCode, bool diskFull)
    : EykError(message), FMessage(message), FGdsCode(gdsCode), FDiskFull(diskFull)
{
}

bool EDatabaseError::LockConflict() const { return IsLockConflictCode(FGdsCode); }

bool IsLockConflictCode(int gdsCode)
{
    // The engine reports a row held by another transaction under any of these three codes. Zero,
    // the code of errors raised without an engine code, is none of them.
    return gdsCode == isc_lock_conflict || gdsCode == isc_update_conflict || gdsCode == isc_deadlock;
}

QString LockConflictText() { return QStringLiteral("另一台电脑正在处理这些地址，请稍后重试"); }

namespace {

// Guards the hook, which may be replaced while another thread is about to wait.
std::mutex g_retryHookLock;
std::function<void(int)> g_retryHook;

// Called between two attempts with the number of the attempt that just failed, starting at 1. It
// blocks the calling thread for 100 to 300 ms on top of whatever the hook takes.
void waitBeforeRetry(int retry)
{
    std::function<void(int)> hook;
    {
        // The hook is copied under the lock and run outside it, so a slow hook holds up nobody and
        // a hook that sets another one does not deadlock.
        std::lock_guard<std::mutex> lock(g_retryHookLock);
        hook = g_retryHook;
    }
    if (hook)
        hook(retry);
    // Spread out, so that two seats that met do not meet again in step.
    QThread::msleep(QRandomGenerator::global()->bounded(100, 301));
}

} // namespace

// An empty function removes the hook. A wait that has already copied the previous one still runs
// it.
void SetLockConflictRetryHook(std::function<void(int retry)> hook)
{
    std::lock_guard<std::mutex> lock(g_retryHookLock);
    g_retryHook = std::move(hook);
}

namespace {

QString g_lockFolderError; // set once, before any thread starts

// Creates `dir` (0700) when missing; an existing one must be a folder of
// this user, and loses any access of others.
QString makePrivateFolder(const QString &dir)
{
    const QByteArray path = QFile::encodeName(dir);
    // An existing path is no error yet; whether it can be used is decided by the tests below. Only
    // the last level is created, so the parent has to exist.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("无法创建数据库锁目录 %1：%2").arg(dir, QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st {};
    // lstat looks at the path itself and not at what a link points to, so a link to a folder fails
    // the folder test below.
    if (::lstat(path.constData(), &st) != 0)
        return QStringLiteral("无法读取数据库锁目录 %1：%2").arg(dir, QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("数据库锁目录 %1 不是一个真实的目录（可能是链接），为安全起见不能使用。").arg(dir);
    // Somebody else's folder is refused rather than adjusted, and this comes before the mode is
    // changed.
    if (st.st_uid != ::geteuid())
        return QStringLiteral("数据库锁目录 %1 属于其他用户（uid %2），为安全起见不能使用。"
                              "请删除该目录，或设置 XDG_RUNTIME_DIR 后重新启动程序。")
            .arg(dir)
            .arg(st.st_uid);
    // Acts only when the group or others have some access: 0755 leaves 055 under the mask and is
    // tightened, 0700 leaves nothing and is kept.
    if ((st.st_mode & 0077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return QStringLiteral("无法限制数据库锁目录 %1 的权限：%2").arg(dir, QString::fromLocal8Bit(std::strerror(errno)));
    return QString();
}

} // namespace

// Returns an empty string on success and the message for the user otherwise; folder is filled only
// on success.
QString PrepareFirebirdLockFolder(const QString &runtimeDir, const QString &tempDir, QString &folder)
{
    folder.clear();
    // One folder per user shared by all of that user's processes, so the
    // engine sees every attachment to a file. A shared temporary folder is
    // everyone's: a folder there made in advance by somebody else would let
    // them see and disturb the engine's locks.
    QString base = runtimeDir;
    if (base.isEmpty()) {
        // With "/tmp" and user id 1000 the result is /tmp/brivane-1000/brivane-firebird. Both
        // levels are made private, the outer one first, since one call creates one level.
        base = tempDir + QStringLiteral("/brivane-%1").arg(::geteuid());
        const QString err = makePrivateFolder(base);
        if (!err.isEmpty())
            return err;
    }
    const QString dir = base + QStringLiteral("/brivane-firebird");
    const QString err = makePrivateFolder(dir);
    if (!err.isEmpty())
        return err;
    folder = dir;
    return QString();
}

QString InitFirebirdEnvironment()
{
    // A value set from outside is taken as it is, without the folder checks.
    if (qEnvironmentVariableIsSet("FIREBIRD_LOCK"))
        return QString();
    QString dir;
    // Kept beyond the return value: a caller may go on after the warning, and open then refuses to
    // attach with this same text.
    g_lockFolderError = PrepareFirebirdLockFolder(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation),
                                                  QDir::tempPath(), dir);
    if (!g_lockFolderError.isEmpty()) {
        qWarning("%s", qUtf8Printable(g_lockFolderError));
        return g_lockFolderError;
    }
    // The engine takes its lock folder from this variable, so it has to be set before the first
    // attachment loads the engine.
    qputenv("FIREBIRD_LOCK", QFile::encodeName(dir));
    return QString();
}

void SetEmbeddedCachePages(int pages)
{
    g_cachePages = pages;
}

void ShutdownFirebird()
{
    // The exchange reads and clears the flag in one step, so a second call does nothing until
    // another open has set it again.
    if (g_engineUsed.exchange(false))
        fb_shutdown(0, fb_shutrsn_app_stopped);
}

// ---------------------------------------------------------------- database

FbDatabase::FbDatabase() = default;

FbDatabase::~FbDatabase()
{
    // An exception leaving a destructor would end the program, so a failure to detach stops here.
    try {
        Detach();
    } catch (const EDatabaseError &) {
        // nothing left to report to
    }
}

// The builder belongs to the caller, who disposes of it after the attach; the buffer it hands out
// lives no longer than it does.
static IXpbBuilder *makeDpb(Status &st, const FbConnectParams &p)
{
    IXpbBuilder *dpb = master()->getUtilInterface()->getXpbBuilder(&st.w, IXpbBuilder::DPB, nullptr, 0);
    dpb->insertString(&st.w, isc_dpb_user_name, p.userName.toUtf8().constData());
    dpb->insertString(&st.w, isc_dpb_password, p.password.toUtf8().constData());
    // With NONE the engine converts no text, and the statement code then treats strings as
    // Latin-1. The choice has to agree with FUtf8, which open sets from the same parameter.
    dpb->insertString(&st.w, isc_dpb_lc_ctype, p.utf8 ? "UTF8" : "NONE");
    // Tells the engine that the file name is UTF-8, the form dbName produces, so that names
    // outside ASCII are found.
    dpb->insertTag(&st.w, isc_dpb_utf8_filename);
    // A local file must never fall back to a server on this machine.
    if (p.server.isEmpty()) {
        QByteArray config("Providers=Engine12");
        // Cache pages are set only for a local file, where the engine runs in this process.
        if (const int pages = g_cachePages.load(); pages > 0)
            config += "\nDefaultDbCachePages=" + QByteArray::number(pages);
        dpb->insertString(&st.w, isc_dpb_config, config.constData());
    }
    return dpb;
}

// A server is put in front with a colon, "host:/data/shop.fdb"; without one the bare path makes it
// a local file.
static QByteArray dbName(const FbConnectParams &p)
{
    if (p.server.isEmpty())
        return p.fileName.toUtf8();
    return (p.server + QLatin1Char(':') + p.fileName).toUtf8();
}

// Shared by Attach and Create. An earlier connection is closed first and its pending work dropped,
// so a failed open leaves the object detached, not on the old database.
void FbDatabase::open(const FbConnectParams &params, bool create, int pageSize)
{
    Detach();
    if (!g_lockFolderError.isEmpty())
        throw EDatabaseError(g_lockFolderError);
    // Set before the attempt, because even a failed attach loads the engine and ShutdownFirebird
    // must then stop it.
    g_engineUsed = true;
    guarded([&] {
        Status st;
        IXpbBuilder *dpb = makeDpb(st, params);
        if (create) {
            dpb->insertInt(&st.w, isc_dpb_page_size, pageSize);
            dpb->insertString(&st.w, isc_dpb_set_db_charset, "UTF8");
        }
        IProvider *prov = master()->getDispatcher();
        try {
            const QByteArray name = dbName(params);
            const unsigned len = dpb->getBufferLength(&st.w);
            const unsigned char *buf = dpb->getBuffer(&st.w);
            FAtt = create ? prov->createDatabase(&st.w, name.constData(), len, buf)
                          : prov->attachDatabase(&st.w, name.constData(), len, buf);
        } catch (...) {
            // The builder and the provider are released on both paths, and only after the attach
            // call, which reads the builder's buffer.
            dpb->dispose();
            prov->release();
            throw;
        }
        dpb->dispose();
        prov->release();
    });
    // Reached only after success, so the flag describes the connection that is open.
    FUtf8 = params.utf8;
}

void FbDatabase::Attach(const FbConnectParams &params)
{
    open(params, false, 0);
}

void FbDatabase::Create(const FbConnectParams &params, int pageSize)
{
    open(params, true, pageSize);
}

void FbDatabase::Detach()
{
    // Work is stored by explicit commits only; what is still pending when the
    // connection closes (a failed or abandoned step) is dropped, never
    // committed on the way out.
    if (FTra) {
        // The transaction goes before the attachment, since the engine refuses to detach while one
        // is active. Rollback keeps FTra when it fails; the handle is then just released so that
        // the detach can still be tried.
        try {
            Rollback();
        } catch (const EDatabaseError &) {
            if (FTra) {
                FTra->release();
                FTra = nullptr;
            }
        }
    }
    if (FAtt) {
        IAttachment *att = FAtt;
        // Cleared before the call, so the object counts as detached whatever the engine answers,
        // and a second Detach does nothing.
        FAtt = nullptr;
        try {
            Status st;
            att->detach(&st.w);
        } catch (const FbException &) {
            att->release();
        }
    }
}

// Does nothing when a transaction is already open, so Prepare, Execute and ExecuteImmediate may
// each call it and join the caller's batch.
void FbDatabase::StartTransaction()
{
    if (!FAtt)
        throw EDatabaseError(QStringLiteral("Database not connected"));
    if (FTra)
        return;
    guarded([&] {
        Status st;
        IXpbBuilder *tpb = master()->getUtilInterface()->getXpbBuilder(&st.w, IXpbBuilder::TPB, nullptr, 0);
        tpb->insertTag(&st.w, isc_tpb_write);
        // Each statement sees what others have committed by then, and with the record version
        // option a reader gets the last committed row even while another transaction is changing
        // it.
        tpb->insertTag(&st.w, isc_tpb_read_committed);
        tpb->insertTag(&st.w, isc_tpb_rec_version);
        // A row held elsewhere is reported at once instead of blocking the thread; the waiting is
        // left to the retry loop in Execute.
        tpb->insertTag(&st.w, isc_tpb_nowait);
        try {
            FTra = FAtt->startTransaction(&st.w, tpb->getBufferLength(&st.w), tpb->getBuffer(&st.w));
        } catch (...) {
            tpb->dispose();
            throw;
        }
        tpb->dispose();
    });
}

// Stores the work but keeps the transaction and its handle, so open cursors survive. Unlike
// Commit, it treats a missing transaction as an error.
void FbDatabase::CommitRetaining()
{
    if (!FTra)
        throw EDatabaseError(QStringLiteral("Transaction is not active"));
    guarded([&] {
        Status st;
        FTra->commitRetaining(&st.w);
    });
}

void FbDatabase::RollbackRetaining()
{
    if (!FTra)
        throw EDatabaseError(QStringLiteral("Transaction is not active"));
    guarded([&] {
        Status st;
        FTra->rollbackRetaining(&st.w);
    });
}

// FTra is cleared only after the engine has agreed. A failed commit leaves the transaction in
// place, where the caller can still roll it back.
void FbDatabase::Commit()
{
    if (!FTra)
        return;
    guarded([&] {
        Status st;
        FTra->commit(&st.w);
        FTra = nullptr; // commit releases the interface
    });
}

void FbDatabase::Rollback()
{
    if (!FTra)
        return;
    guarded([&] {
        Status st;
        FTra->rollback(&st.w);
        FTra = nullptr;
    });
}

// Runs a statement once, without parameters or result. The text goes to the engine as it is, so
// ":name" is not replaced, and a lock conflict is thrown at the first failure. The transaction
// stays open for the caller to commit.
void FbDatabase::ExecuteImmediate(const QString &sql)
{
    if (!FAtt)
        throw EDatabaseError(QStringLiteral("Database not connected"));
    StartTransaction();
    guarded([&] {
        Status st;
        FAtt->execute(&st.w, FTra, 0, sql.toUtf8().constData(), SQL_DIALECT_V6, nullptr, nullptr, nullptr,
                      nullptr);
    });
}

// ---------------------------------------------------------------- blobs

QByteArray FbReadBlob(FbDatabase *db, const void *blobId)
{
    // The id is copied out because it may point into a row buffer, where nothing guarantees the
    // alignment the structure needs.
    ISC_QUAD id;
    std::memcpy(&id, blobId, sizeof id);
    return guarded([&] {
        Status st;
        IBlob *blob = db->Handle()->openBlob(&st.w, db->Trans(), &id, 0, nullptr);
        QByteArray out;
        char buf[32768];
        for (;;) {
            unsigned len = 0;
            int rc;
            try {
                rc = blob->getSegment(&st.w, sizeof buf, buf, &len);
            } catch (...) {
                blob->release();
                throw;
            }
            // RESULT_SEGMENT means the buffer filled before the segment ended; the bytes are good
            // and the next call brings the rest. Any other result ends the blob.
            if (rc == IStatus::RESULT_OK || rc == IStatus::RESULT_SEGMENT)
                out.append(buf, int(len));
            else
                break;
        }
        blob->close(&st.w);
        return out;
    });
}

// Creates a blob in the current transaction and returns the id to be put into the parameter. Empty
// data still makes a blob, one of length zero, which is not NULL.
static ISC_QUAD writeBlob(FbDatabase *db, const QByteArray &data)
{
    return guarded([&] {
        Status st;
        ISC_QUAD id;
        IBlob *blob = db->Handle()->createBlob(&st.w, db->Trans(), &id, 0, nullptr);
        try {
            // A segment's length is limited to 16 bits, so the data goes in pieces: 70000 bytes
            // are written as 32768, 32768 and 4464.
            for (int pos = 0; pos < data.size(); pos += 32768) {
                const int n = std::min(32768, int(data.size()) - pos);
                blob->putSegment(&st.w, unsigned(n), data.constData() + pos);
            }
            blob->close(&st.w);
        } catch (...) {
            blob->release();
            throw;
        }
        return id;
    });
}

// ---------------------------------------------------------------- statements

FbStatement::FbStatement(FbDatabase *db) : FDb(db) {}

FbStatement::~FbStatement()
{
    try {
        Unprepare();
    } catch (const EDatabaseError &) {
    }
}

// The prepared handle belongs to the old attachment and is given up before the switch. The pointer
// is not owned: the database must outlive its use by the statement.
void FbStatement::SetDatabase(FbDatabase *db)
{
    if (db == FDb)
        return;
    Unprepare();
    FDb = db;
}

// Turns named parameters into the engine's question marks and lists one name per mark, in order:
// "a = :x or b = :x and c = ?" yields "a = ? or b = ? and c = ?" with the names x, x and an empty
// one. Colons and marks inside quotes and comments are left alone.
QString FbStatement::ParseParams(const QString &sql, QStringList &names)
{
    names.clear();
    QString out;
    out.reserve(sql.size());
    const int n = sql.size();
    auto isIdent = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$'); };
    for (int i = 0; i < n; ++i) {
        const QChar c = sql[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // quoted text or identifier; a doubled quote stays inside
            int j = i + 1;
            while (j < n) {
                if (sql[j] == c) {
                    if (j + 1 < n && sql[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // j stands on the closing quote and is copied too. Text that is never closed leaves j
            // at n; the minimum then copies up to the last character.
            out += QStringView(sql).mid(i, std::min(j, n - 1) - i + 1);
            i = j;
        } else if (c == QLatin1Char('-') && i + 1 < n && sql[i + 1] == QLatin1Char('-')) {
            int j = sql.indexOf(QLatin1Char('\n'), i);
            if (j < 0)
                j = n - 1;
            out += QStringView(sql).mid(i, j - i + 1);
            i = j;
        } else if (c == QLatin1Char('/') && i + 1 < n && sql[i + 1] == QLatin1Char('*')) {
            int j = sql.indexOf(QStringLiteral("*/"), i + 2);
            j = j < 0 ? n - 1 : j + 1;
            out += QStringView(sql).mid(i, j - i + 1);
            i = j;
        } else if (c == QLatin1Char(':') && i + 1 < n && isIdent(sql[i + 1])) {
            int j = i + 1;
            while (j < n && isIdent(sql[j]))
                ++j;
            names << sql.mid(i + 1, j - i - 1);
            out += QLatin1Char('?');
            // One back, because the loop's own step moves on to the character after the name.
            i = j - 1;
        } else if (c == QLatin1Char('?')) {
            // A bare mark has no name and is bound by its position.
            names << QString();
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

// Also the clean-up before a new Prepare. The cursor is closed first, as it hangs on the
// statement. FSql may keep its text: Prepare takes the short way only while FStmt is set.
void FbStatement::Unprepare()
{
    Close();
    if (FInMeta) {
        FInMeta->release();
        FInMeta = nullptr;
    }
    if (FOutMeta) {
        FOutMeta->release();
        FOutMeta = nullptr;
    }
    if (FStmt) {
        IStatement *s = FStmt;
        FStmt = nullptr;
        try {
            Status st;
            s->free(&st.w);
        } catch (const FbException &) {
            s->release();
        }
    }
    FInCols.clear();
    FColumns.clear();
}

// Leaves the statement ready for SetParam and Execute, with all parameters NULL. Preparing the
// same text again keeps the engine's handle and both buffers, which makes repeated calls cheap.
void FbStatement::Prepare(const QString &sql)
{
    if (FStmt && sql == FSql) {
        Close();
        // A new call of the same text starts from NULL: a parameter it does
        // not set must never carry a value of an earlier call.
        ClearParams();
        return;
    }
    Unprepare();
    FSql = sql;
    if (!FDb || !FDb->Attached())
        throw EDatabaseError(QStringLiteral("Database not connected"));
    // The engine prepares within a transaction, so one is opened here if none runs; it stays open
    // afterwards.
    FDb->StartTransaction();
    const QString text = ParseParams(sql, FParamNames);
    FParamValues = QVariantList(FParamNames.size());
    guarded([&] {
        Status st;
        FStmt = FDb->Handle()->prepare(&st.w, FDb->Trans(), 0, text.toUtf8().constData(), SQL_DIALECT_V6,
                                       IStatement::PREPARE_PREFETCH_METADATA);
        const unsigned type = FStmt->getType(&st.w);
        // Only these kinds get a cursor in Execute. A statement that changes data and returns
        // values also has output columns, but delivers its single row with the call itself.
        FIsSelect = type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
        FInMeta = FStmt->getInputMetadata(&st.w);
        FOutMeta = FStmt->getOutputMetadata(&st.w);
        readMeta(FInMeta, FInCols);
        readMeta(FOutMeta, FColumns);
        // The sizes come from the same metadata as the offsets in the column lists, so each field
        // lies within its buffer. Both buffers are reused by later executions.
        FInBuf = QByteArray(int(FInMeta->getMessageLength(&st.w)), '\0');
        FOutBuf = QByteArray(int(FOutMeta->getMessageLength(&st.w)), '\0');
    });
    if (FInCols.size() != FParamNames.size()) {
        // The engine counted differently (should not happen); fall back to
        // positional binding only.
        FParamNames = QStringList();
        for (int i = 0; i < FInCols.size(); ++i)
            FParamNames << QString();
        FParamValues = QVariantList(FInCols.size());
    }
}

// Only stores the value; conversion and its errors come with Execute. An index out of range is
// ignored.
void FbStatement::SetParam(int index, const QVariant &value)
{
    if (index >= 0 && index < FParamValues.size())
        FParamValues[index] = value;
}

// Sets every place where the name occurs, ignoring case, and returns false when there is none.
bool FbStatement::SetParamByName(const QString &name, const QVariant &value)
{
    bool found = false;
    for (int i = 0; i < FParamNames.size(); ++i) {
        if (FParamNames[i].compare(name, Qt::CaseInsensitive) == 0) {
            FParamValues[i] = value;
            found = true;
        }
    }
    return found;
}

void FbStatement::ClearParams()
{
    for (QVariant &v : FParamValues)
        v = QVariant();
}

// Writes every parameter into FInBuf at the place the engine's metadata names. It needs an open
// transaction, because blob values are written to the database on the way.
void FbStatement::fillInput()
{
    auto paramName = [this](int i) {
        const QString n = FParamNames.value(i);
        // Errors name the parameter; one without a name is shown by its position counted from 1.
        return n.isEmpty() ? QString::number(i + 1) : n;
    };
    unsigned char *buf = reinterpret_cast<unsigned char *>(FInBuf.data());
    for (int i = 0; i < FInCols.size(); ++i) {
        const FbColumn &c = FInCols[i];
        const QVariant &v = FParamValues[i];
        short *nullInd = reinterpret_cast<short *>(buf + c.nullOffset);
        unsigned char *p = buf + c.offset;
        // For NULL only the indicator matters: the engine ignores the data bytes, so what an
        // earlier call left there may stay.
        if (!v.isValid() || v.isNull() || c.sqlType == SQL_NULL) {
            *nullInd = -1;
            continue;
        }
        *nullInd = 0;
        switch (c.sqlType) {
        case SQL_VARYING:
        case SQL_TEXT: {
            // Byte arrays go in unchanged, whatever the connection's character set. Doubles are
            // written with 15 digits so that 0.1 reads "0.1" and not with the noise of its binary
            // form.
            QByteArray bytes;
            if (v.typeId() == QMetaType::QByteArray)
                bytes = v.toByteArray();
            else if (v.typeId() == QMetaType::QDateTime)
                bytes = v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8();
            else if (v.typeId() == QMetaType::Double)
                bytes = QByteArray::number(v.toDouble(), 'g', 15);
            else
                bytes = FDb->Utf8() ? v.toString().toUtf8() : v.toString().toLatin1();
            // Both sides are bytes, not characters. The test must come before the copy, which
            // would otherwise run over the fields behind this one.
            if (unsigned(bytes.size()) > c.length)
                throw EDatabaseError(truncationText(), isc_arith_except);
            // A VARCHAR field starts with its length in two bytes, followed by the text; a CHAR
            // field has no length and is filled up with spaces.
            if (c.sqlType == SQL_VARYING) {
                const uint16_t len = uint16_t(bytes.size());
                std::memcpy(p, &len, 2);
                std::memcpy(p + 2, bytes.constData(), size_t(bytes.size()));
            } else {
                std::memset(p, ' ', c.length);
                std::memcpy(p, bytes.constData(), size_t(bytes.size()));
            }
            break;
        }
        case SQL_SHORT: {
            const int16_t x = int16_t(scaledInteger(v, c.scale));
            std::memcpy(p, &x, sizeof x);
            break;
        }
        case SQL_LONG: {
            const int32_t x = int32_t(scaledInteger(v, c.scale));
            std::memcpy(p, &x, sizeof x);
            break;
        }
        case SQL_INT64: {
            const int64_t x = scaledInteger(v, c.scale);
            std::memcpy(p, &x, sizeof x);
            break;
        }
        case SQL_FLOAT: {
            bool ok = true;
            const float x = float(v.toDouble(&ok));
            if (!ok)
                conversionError(v);
            std::memcpy(p, &x, sizeof x);
            break;
        }
        case SQL_DOUBLE:
        case SQL_D_FLOAT: {
            bool ok = true;
            const double x = v.typeId() == QMetaType::Bool ? (v.toBool() ? 1.0 : 0.0) : v.toDouble(&ok);
            if (!ok)
                conversionError(v);
            std::memcpy(p, &x, sizeof x);
            break;
        }
        case SQL_TIMESTAMP: {
            const QDateTime dt = toDateTime(v, paramName(i));
            ISC_TIMESTAMP ts{toIscDate(dt.date()), toIscTime(dt.time())};
            std::memcpy(p, &ts, sizeof ts);
            break;
        }
        case SQL_TYPE_DATE: {
            // The time of day is dropped.
            const ISC_DATE d = toIscDate(toDateTime(v, paramName(i)).date());
            std::memcpy(p, &d, sizeof d);
            break;
        }
        case SQL_TYPE_TIME: {
            // A plain time is taken directly; other values must convert to a full date-time, of
            // which the time is used.
            const QTime t = v.typeId() == QMetaType::QTime ? v.toTime() : toDateTime(v, paramName(i)).time();
            if (!t.isValid())
                throw EDatabaseError(QStringLiteral("参数 %1 的时间值无效").arg(paramName(i)), isc_convert_error);
            const ISC_TIME x = toIscTime(t);
            std::memcpy(p, &x, sizeof x);
            break;
        }
        case SQL_BLOB: {
            const QByteArray bytes = v.typeId() == QMetaType::QByteArray
                                         ? v.toByteArray()
                                         : (FDb->Utf8() ? v.toString().toUtf8() : v.toString().toLatin1());
            // The row takes only the id, so the content has to be stored before the statement
            // runs.
            const ISC_QUAD id = writeBlob(FDb, bytes);
            std::memcpy(p, &id, sizeof id);
            break;
        }
        case SQL_BOOLEAN: {
            const FB_BOOLEAN b = v.toBool() ? FB_TRUE : FB_FALSE;
            std::memcpy(p, &b, sizeof b);
            break;
        }
        default:
            throw EDatabaseError(QStringLiteral("Unsupported parameter type %1").arg(c.sqlType));
        }
    }
}

void FbStatement::Execute()
{
    if (!FStmt)
        throw EDatabaseError(QStringLiteral("Statement not prepared"));
    Close();
    // Stays -1 for a select and for a call that fails, so it can be told from a statement that ran
    // and changed 0 rows.
    FAffected = -1;
    // A commit since Prepare has ended the transaction, while the prepared statement lives on, so
    // a new one may be needed here, and before fillInput.
    FDb->StartTransaction();
    // Done once, outside the loop: the attempts send the same buffer, and a value that cannot be
    // converted throws before anything is sent.
    fillInput();
    // A statement that fails is undone whole by the engine, inside a batch
    // too, so trying it again changes nothing but the outcome: the batch's
    // earlier writes stay, and a row being posted stays in edit if the
    // last try fails as well.
    for (int attempt = 1;; ++attempt) {
        try {
            guarded([&] {
                Status st;
                if (FIsSelect) {
                    // Opening the cursor fetches nothing; Next brings the first row.
                    FCursor = FStmt->openCursor(&st.w, FDb->Trans(), FInMeta, FInBuf.data(), FOutMeta, 0);
                } else {
                    FStmt->execute(&st.w, FDb->Trans(), FInMeta, FInBuf.data(), FOutMeta,
                                   FColumns.isEmpty() ? nullptr : FOutBuf.data());
                    // The returned row is already in FOutBuf. The flag lets Next hand it out once,
                    // so callers read it just like a select's row.
                    FSingletonPending = !FColumns.isEmpty();
                    FAffected = qint64(FStmt->getAffectedRecords(&st.w));
                }
            });
            return;
        } catch (const EDatabaseError &e) {
            // Only lock conflicts are tried again. With a limit of 3, for instance, there would be
            // waits after attempts 1 and 2, and the third failure would go to the caller.
            if (!e.LockConflict() || attempt >= kLockConflictTries)
                throw;
        }
        waitBeforeRetry(attempt);
    }
}

// Has to be called before the first row is read, also for a single returned row. Each fetch
// overwrites FOutBuf, so views obtained from Raw do not survive it.
bool FbStatement::Next()
{
    if (FSingletonPending) {
        FSingletonPending = false;
        FHaveRow = true;
        return true;
    }
    if (!FCursor) {
        FHaveRow = false;
        return false;
    }
    FHaveRow = guarded([&] {
        Status st;
        return FCursor->fetchNext(&st.w, FOutBuf.data()) == IStatus::RESULT_OK;
    });
    // The cursor is closed as soon as the rows run out; further calls find none and return false.
    if (!FHaveRow)
        Close();
    return FHaveRow;
}

// Ends the result but keeps the statement prepared for another Execute. May be called at any time,
// also twice. The pointer is cleared before the engine is called, so a failing close is not
// repeated.
void FbStatement::Close()
{
    FSingletonPending = false;
    FHaveRow = false;
    if (FCursor) {
        IResultSet *c = FCursor;
        FCursor = nullptr;
        try {
            Status st;
            c->close(&st.w);
        } catch (const FbException &) {
            c->release();
        }
    }
}

// With duplicate names the first column wins. The -1 for an unknown name may be passed on to
// IsNull, Value or Raw, which treat it as NULL.
int FbStatement::ColumnIndex(const QString &name) const
{
    for (int i = 0; i < FColumns.size(); ++i)
        if (FColumns[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

bool FbStatement::IsNull(int column) const
{
    if (column < 0 || column >= FColumns.size())
        return true;
    const short *ind = reinterpret_cast<const short *>(FOutBuf.constData() + FColumns[column].nullOffset);
    // The engine writes -1 for NULL and 0 for a value. Only the buffer is consulted, so the answer
    // means something only after Next has returned true.
    return *ind != 0;
}

QVariant FbStatement::Value(int column) const
{
    if (column < 0 || column >= FColumns.size() || IsNull(column))
        return QVariant();
    return readColumn(FColumns[column]);
}

// Gives the bytes of the current row without a copy; the view points into FOutBuf. NULL and an
// unknown column give an empty view, so IsNull is needed to tell them from empty text.
QByteArrayView FbStatement::Raw(int column) const
{
    if (column < 0 || column >= FColumns.size() || IsNull(column))
        return QByteArrayView();
    const FbColumn &c = FColumns[column];
    const char *p = FOutBuf.constData() + c.offset;
    switch (c.sqlType) {
    case SQL_VARYING: {
        uint16_t len;
        std::memcpy(&len, p, 2);
        return QByteArrayView(p + 2, len);
    }
    case SQL_TEXT: {
        int len = int(c.length);
        // CHAR values arrive padded to full length; trailing spaces that were part of the value
        // cannot be told from the padding and go too.
        while (len > 0 && p[len - 1] == ' ')
            --len;
        return QByteArrayView(p, len);
    }
    default:
        // Other types come in the engine's own form: a timestamp suits FbTimestampFromRaw, and a
        // blob gives its id, which FbReadBlob takes, not its content.
        return QByteArrayView(p, qsizetype(c.length));
    }
}

// The size test also covers NULL, whose empty view gives an invalid date-time.
QDateTime FbTimestampFromRaw(QByteArrayView raw)
{
    if (raw.size() != qsizetype(sizeof(ISC_TIMESTAMP)))
        return QDateTime();
    ISC_TIMESTAMP ts;
    std::memcpy(&ts, raw.data(), sizeof ts);
    return QDateTime(fromIscDate(ts.timestamp_date), fromIscTime(ts.timestamp_time));
}

// The counterpart of fillInput. The caller has already ruled out NULL. Values are copied out with
// memcpy because fields are only bytes at an offset, and the result no longer depends on the
// buffer.
QVariant FbStatement::readColumn(const FbColumn &c) const
{
    const char *p = FOutBuf.constData() + c.offset;
    auto text = [&](const char *s, int len) -> QVariant {
        // Binary columns share the SQL types of text; only the character set tells them apart, and
        // decoding would damage their bytes.
        if (c.charSet == 1) // OCTETS
            return QByteArray(s, len);
        return FDb->Utf8() ? QString::fromUtf8(s, len) : QString::fromLatin1(s, len);
    };
    auto scaled = [&](qint64 raw) -> QVariant {
        // A stored 1234 at scale -2 comes back as 12.34, the reverse of scaledInteger.
        if (c.scale < 0)
            return double(raw) / std::pow(10.0, -c.scale);
        return raw;
    };
    switch (c.sqlType) {
    case SQL_VARYING: {
        uint16_t len;
        std::memcpy(&len, p, 2);
        return text(p + 2, len);
    }
    case SQL_TEXT: {
        int len = int(c.length);
        while (len > 0 && p[len - 1] == ' ')
            --len;
        return text(p, len);
    }
    case SQL_SHORT: {
        int16_t x;
        std::memcpy(&x, p, sizeof x);
        // Without a scale the value stays an int, in line with the Integer type readMeta assigned.
        return c.scale < 0 ? scaled(x) : QVariant(int(x));
    }
    case SQL_LONG: {
        int32_t x;
        std::memcpy(&x, p, sizeof x);
        return c.scale < 0 ? scaled(x) : QVariant(int(x));
    }
    case SQL_INT64: {
        int64_t x;
        std::memcpy(&x, p, sizeof x);
        return c.scale < 0 ? scaled(x) : QVariant(qlonglong(x));
    }
    case SQL_FLOAT: {
        float x;
        std::memcpy(&x, p, sizeof x);
        return double(x);
    }
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
        double x;
        std::memcpy(&x, p, sizeof x);
        return x;
    }
    case SQL_TIMESTAMP: {
        ISC_TIMESTAMP ts;
        std::memcpy(&ts, p, sizeof ts);
        return QDateTime(fromIscDate(ts.timestamp_date), fromIscTime(ts.timestamp_time));
    }
    case SQL_TYPE_DATE: {
        ISC_DATE d;
        std::memcpy(&d, p, sizeof d);
        return fromIscDate(d);
    }
    case SQL_TYPE_TIME: {
        ISC_TIME t;
        std::memcpy(&t, p, sizeof t);
        return fromIscTime(t);
    }
    case SQL_BLOB: {
        // The row holds just the id, so each call reads the whole blob from the database and needs
        // the transaction to be open still.
        const QByteArray bytes = FbReadBlob(FDb, p);
        if (c.subType == 1)
            return FDb->Utf8() ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
        return bytes;
    }
    case SQL_BOOLEAN: {
        FB_BOOLEAN b;
        std::memcpy(&b, p, sizeof b);
        return b != FB_FALSE;
    }
    default:
        // A type not handled here yields an empty value, although IsNull says false for it.
        return QVariant();
    }
}
