#include "data/dmMain.h"
#include "data/Entities.h"
#include "data/SchemaStep.h"
#include "util/AppConf.h"
#include "util/InstallLayout.h"
#include "util/SysUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

std::atomic<bool> RefreshAfterDownload{false};

namespace {
TdmMain *g_dmMain = nullptr;

QVector<QPair<QString, TdmMain::ServiceFactory>> &serviceFactories()
{
    static QVector<QPair<QString, TdmMain::ServiceFactory>> list;
    return list;
}
} // namespace

void TdmMain::RegisterService(const QString &name, ServiceFactory factory)
{
    UnregisterService(name);
    serviceFactories().append(qMakePair(name, std::move(factory)));
}

void TdmMain::UnregisterService(const QString &name)
{
    auto &list = serviceFactories();
    for (int i = list.size() - 1; i >= 0; --i)
        if (list[i].first == name)
            list.removeAt(i);
}

QObject *TdmMain::Service(const QString &name) const
{
    for (const auto &s : FServices)
        if (s.first == name)
            return s.second;
    return nullptr;
}

QString TDBHelper::GetDBFile()
{
    return DocumentsDir() + QStringLiteral("Brivane/") + QStringLiteral("UserData.fdb");
}

bool TDBHelper::CopySeedDatabaseIfMissing(QString &error)
{
    error.clear();
    if (ServerMode())
        return false;
    const QString target = GetDBFile();
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
        return false;
    const QString seed = DataDir() + QStringLiteral("UserData.fdb");
    QFile in(seed);
    if (!in.open(QIODevice::ReadOnly))
        return false; // the caller reports the missing database
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folder)) {
        error = QStringLiteral("无法创建文件夹：%1").arg(folder);
        return false;
    }
    // Copied under a name of its own and put in place only when whole, so
    // that a full disk or a kill leaves no cut-off database behind.
    const QString part = target + QStringLiteral(".part");
    QFile::remove(part);
    QFile out(part);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        error = QStringLiteral("无法写入 %1：%2").arg(part, out.errorString());
        return false;
    }
    bool ok = true;
    QByteArray chunk;
    while (ok && !in.atEnd()) {
        chunk = in.read(1 << 20);
        ok = !chunk.isEmpty() && out.write(chunk) == chunk.size();
    }
    ok = ok && out.flush() && ::fsync(out.handle()) == 0;
    const QString why = out.errorString();
    out.close();
    // Never over a file that appeared meanwhile (another start, the user).
    if (ok && ::link(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0) {
        const int err = errno;
        if (err == EEXIST) {
            QFile::remove(part);
            return false;
        }
        // Some file systems have no hard links.
        ok = (err == EPERM || err == ENOTSUP) && !QFileInfo::exists(target) && QFile::rename(part, target);
    }
    QFile::remove(part);
    if (!ok) {
        error = QStringLiteral("无法把初始数据库复制到 %1：%2").arg(target, why);
        return false;
    }
    return true;
}

bool TDBHelper::ServerMode()
{
    return !AppConfValue(QStringLiteral("DatabaseServer")).trimmed().isEmpty();
}

bool TDBHelper::ConnectionParams(TykIBConnString &params, QString &error)
{
    error.clear();
    params = TykIBConnString();
    params.Password = AppConfValue(QStringLiteral("DatabasePassword"));
    params.Server = AppConfValue(QStringLiteral("DatabaseServer")).trimmed();
    if (params.Server.isEmpty()) {
        // The embedded engine checks no password; the name only has to be
        // one the engine accepts.
        params.FileName = GetDBFile();
        params.UserName = QStringLiteral("sysdba");
        return true;
    }
    params.FileName = AppConfValue(QStringLiteral("DatabasePath")).trimmed();
    params.UserName = AppConfValue(QStringLiteral("DatabaseUser")).trimmed();
    // A shop's seats log on as the shop's own database user; falling back to
    // the server's administrator would hand every seat the whole server.
    if (params.FileName.isEmpty())
        error = QStringLiteral("Brivane.conf 指定了数据库服务器（DatabaseServer），但没有指定服务器上的数据库（DatabasePath）。");
    else if (params.UserName.isEmpty())
        error = QStringLiteral("Brivane.conf 指定了数据库服务器（DatabaseServer），但没有指定数据库用户（DatabaseUser）。");
    return error.isEmpty();
}

bool TDBHelper::UpdateDeliveryCompany(const TCourierListSource &source, TykIBConn *conn, QString *error)
{
    if (error)
        error->clear();
    TCourierList list;
    if (!source || !source(list))
        return false;
    // Half a list (the old one gone, part of the new one in) would offer
    // couriers that do not exist and hide ones that do.
    TykBatchScope batch(conn);
    const auto fail = [&](const QString &why) {
        batch.Rollback();
        if (error)
            *error = why;
        return false;
    };
    if (!batch.Active())
        return fail(batch.ErrMsg());
    TxA_DeliveryCompany comp(conn);
    if (!comp.Delete(QStringLiteral("1=1")))
        return fail(comp.ErrMsg());
    for (const auto &pair : std::as_const(list)) {
        comp.Clear();
        comp.SetCompCode(pair.first);
        comp.SetCompName(pair.second);
        if (!comp.Insert())
            return fail(QStringLiteral("%1（%2）：%3").arg(pair.second, pair.first, comp.ErrMsg()));
    }
    if (!batch.Commit())
        return fail(batch.ErrMsg());
    return true;
}

void DefinePrintBufferFields(TykDataSet &ds)
{
    ds.AddFieldDef(QStringLiteral("CustAddrID"), FieldType::Integer);
    ds.AddFieldDef(QStringLiteral("CustCode"), FieldType::String, 50);
    ds.AddFieldDef(QStringLiteral("CorpName"), FieldType::String, 50);
    ds.AddFieldDef(QStringLiteral("RecvName"), FieldType::String, 50);
    ds.AddFieldDef(QStringLiteral("RecvMobile"), FieldType::String, 20);
    ds.AddFieldDef(QStringLiteral("RecvTel"), FieldType::String, 20);
    ds.AddFieldDef(QStringLiteral("RecvZip"), FieldType::String, 10);
    ds.AddFieldDef(QStringLiteral("RecvCountry"), FieldType::String, 20);
    ds.AddFieldDef(QStringLiteral("RecvProv"), FieldType::String, 20);
    ds.AddFieldDef(QStringLiteral("RecvCity"), FieldType::String, 20);
    ds.AddFieldDef(QStringLiteral("RecvDistrict"), FieldType::String, 20);
    ds.AddFieldDef(QStringLiteral("RecvStreet"), FieldType::String, 100);
    ds.AddFieldDef(QStringLiteral("RecvAddr"), FieldType::String, 100);
    for (int i = 1; i <= 6; ++i)
        ds.AddFieldDef(QStringLiteral("F%1").arg(i), FieldType::String, 50);
}

TdmMain::TdmMain(QObject *parent, Connector connector) : QObject(parent)
{
    g_dmMain = this;
    FcdsCustAddr = new TykDataSet(this);
    FcdsCustAddr->SetName(QStringLiteral("cdsCustAddr"));
    DefinePrintBufferFields(*FcdsCustAddr);
    FcdsCustAddr->CreateDataSet();
    DataModuleCreate(connector);
}

TdmMain::~TdmMain()
{
    DataModuleDestroy();
    if (g_dmMain == this)
        g_dmMain = nullptr;
}

TdmMain *TdmMain::Instance()
{
    return g_dmMain;
}

QString TdmMain::ErrMessage() const
{
    if (!FErrMsg.isEmpty())
        return FErrMsg;
    return FIBConn ? FIBConn->ErrMsg() : QString();
}

void TdmMain::DataModuleCreate(const Connector &connector)
{
    FErrMsg.clear();
    QString error;
    if (!TDBHelper::ConnectionParams(FIBConnStr, error)) {
        FErrMsg = error;
        return;
    }
    FDbFile = FIBConnStr.FileName;
    QString seedError;
    if (TDBHelper::CopySeedDatabaseIfMissing(seedError)) {
        FSeedCopiedText = QStringLiteral("首次启动：已创建数据库 %1").arg(FDbFile);
    } else if (!seedError.isEmpty()) {
        FErrMsg = seedError;
        return;
    }
    // On a server the file is the server's business: it answers for a
    // missing one when we connect.
    if (FIBConnStr.Server.isEmpty() && !QFileInfo::exists(FDbFile)) {
        FErrMsg = QStringLiteral("数据库文件丢失，请重新安装应用程序！");
        return;
    }
    FIBConn = std::make_unique<TykIBConn>(FIBConnStr);

    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        FDBConnected = connector ? connector(*FIBConn) : FIBConn->ConnectDB(true);
        if (FDBConnected)
            break;
    }
    if (!FDBConnected) {
        if (!connector && FIBConnStr.Server.isEmpty())
            FErrMsg = DescribeDatabaseOpenFailure(FDbFile, FIBConn->ErrMsg());
        return;
    }
    // Every seat brings an older file or shared database up to this
    // release's tables before anything writes to it.
    if (const QString schemaError = BringSchemaUpToDate(*FIBConn); !schemaError.isEmpty()) {
        FErrMsg = schemaError;
        FIBConn->Disconnect();
        FDBConnected = false;
        return;
    }
    TykEntityFB::SetDBConn(FIBConn.get());
    for (const auto &f : std::as_const(serviceFactories()))
        if (QObject *obj = f.second(*this))
            FServices.append(qMakePair(f.first, obj));
}

namespace {

// The header page as the engine writes it: page type 1, then after the
// 16 bytes every page starts with, the page size and the on-disk structure
// version with the engine's flag bit.
bool LooksLikeDatabaseHeader(const QByteArray &head, int &pageSize)
{
    if (head.size() < 20 || head.at(0) != 1)
        return false;
    const auto u16 = [&head](int at) { return int(quint8(head.at(at))) | int(quint8(head.at(at + 1))) << 8; };
    pageSize = u16(16);
    const bool sizeOk = pageSize >= 1024 && pageSize <= 32768 && (pageSize & (pageSize - 1)) == 0;
    return sizeOk && (u16(18) & 0x8000) != 0;
}

} // namespace

QString DescribeDatabaseOpenFailure(const QString &file, const QString &engineText)
{
    // The engine's own words are English and name the symptom, not what the
    // user can do; the file itself usually tells which case it is. Only
    // reads and opens here: the file is left exactly as it is.
    QString reason;
    const QByteArray path = QFile::encodeName(file);
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = QStringLiteral("无法读取数据库文件：%1\n请检查文件的权限。");
    } else {
        struct stat st {};
        ::fstat(fd, &st);
        QByteArray head(1024, '\0');
        const ssize_t got = ::pread(fd, head.data(), size_t(head.size()), 0);
        head.truncate(got > 0 ? qsizetype(got) : 0);
        int pageSize = 0;
        if (!S_ISREG(st.st_mode)) {
            reason = QStringLiteral("数据库文件不是一个普通文件：%1");
        } else if (st.st_size < 1024) {
            reason = QStringLiteral("数据库文件不完整，可能已被截断或损坏：%1\n请用备份的数据库文件替换它。");
        } else if (!LooksLikeDatabaseHeader(head, pageSize)) {
            reason = QStringLiteral("这个文件不是博万单务的数据库：%1\n请用备份的数据库文件替换它，或重新安装应用程序。");
        } else if (st.st_size % pageSize != 0 || st.st_size < 8 * qint64(pageSize)) {
            reason = QStringLiteral("数据库文件不完整，可能已被截断或损坏：%1\n请用备份的数据库文件替换它。");
        } else if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            reason = QStringLiteral("数据库文件正在被另一个程序使用：%1\n请先关闭使用它的程序（例如另一个博万单务）。");
        } else if (::access(path.constData(), W_OK) != 0) {
            reason = QStringLiteral("数据库文件是只读的，不能写入：%1\n请检查文件的权限，或者磁盘是否只读。");
        } else if (engineText.contains(QLatin1String("File size is less than expected"))) {
            // Cut at a page boundary: only the engine, which knows how many
            // pages there should be, can tell.
            reason = QStringLiteral("数据库文件不完整，可能已被截断或损坏：%1\n请用备份的数据库文件替换它。");
        }
        ::close(fd); // drops our shared lock with it
    }
    if (reason.isEmpty())
        return engineText;
    return reason.arg(file) + QStringLiteral("\n（数据库引擎：%1）").arg(QString(engineText).replace(QLatin1Char('\n'), QLatin1Char(' ')));
}

void TdmMain::DataModuleDestroy()
{
    while (!FServices.isEmpty())
        delete FServices.takeLast().second;
    if (TykEntityFB::DefaultConnection() == FIBConn.get())
        TykEntityFB::SetDBConn(nullptr);
    FIBConn.reset();
}

QString ConnectFailureText(const QString &reason)
{
    // A seat of a shop has no file of its own to be held by another copy:
    // what fails there is the server, the network or the seat's settings.
    if (TDBHelper::ServerMode())
        return QStringLiteral("连接数据库服务器失败！\r\n请检查数据库服务器是否在运行、网络是否通畅，"
                              "以及 Brivane.conf 中的数据库设置。") +
               QStringLiteral("\r\n") + reason;
    return QStringLiteral("数据库文件被占用，连接数据库失败！\r\n请检查您是否已经运行了另一个博万单务。") +
           QStringLiteral("\r\n") + reason;
}
