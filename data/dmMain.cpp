#include "data/dmMain.h"
#include "data/Entities.h"
#include "util/AppConf.h"
#include "util/SysUtils.h"

#include <QFileInfo>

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

bool TDBHelper::UpdateDeliveryCompany(const TCourierListSource &source, TykIBConn *conn)
{
    TCourierList list;
    if (!source || !source(list))
        return false;
    TxA_DeliveryCompany comp(conn);
    comp.Delete(QStringLiteral("1=1"));
    for (const auto &pair : std::as_const(list)) {
        comp.Clear();
        comp.SetCompCode(pair.first);
        comp.SetCompName(pair.second);
        comp.Insert(true); // a failing row shows its error; the others go on
    }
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
    if (!FDBConnected)
        return;
    TykEntityFB::SetDBConn(FIBConn.get());
    for (const auto &f : std::as_const(serviceFactories()))
        if (QObject *obj = f.second(*this))
            FServices.append(qMakePair(f.first, obj));
}

void TdmMain::DataModuleDestroy()
{
    while (!FServices.isEmpty())
        delete FServices.takeLast().second;
    if (TykEntityFB::DefaultConnection() == FIBConn.get())
        TykEntityFB::SetDBConn(nullptr);
    FIBConn.reset();
}
