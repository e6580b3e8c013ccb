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
    FDbFile = TDBHelper::GetDBFile();
    if (!QFileInfo::exists(FDbFile)) {
        FErrMsg = QStringLiteral("数据库文件丢失，请重新安装应用程序！");
        return;
    }
    FIBConnStr.Server = AppConfValue(QStringLiteral("DatabaseServer"));
    FIBConnStr.FileName = FDbFile;
    FIBConnStr.UserName = QStringLiteral("sysdba");
    FIBConnStr.Password = AppConfValue(QStringLiteral("DatabasePassword"));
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
