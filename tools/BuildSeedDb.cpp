// Creates the database file shipped with the program: tables, generators,
// the auxiliary table Dual, the blank master template and the built-in
// waybill templates.
//
//   BuildSeedDb <new database file> <seed template stream> [<description.json> <template stream>]...
//
// Each built-in template is named as its description says; they come into
// the menu order (ASort) in the order given.

#include "data/Entities.h"
#include "data/FbClient.h"
#include "data/SchemaStep.h"
#include "util/AppConf.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <cstdio>

namespace {

// Each entry is one complete statement, because main passes them to ExecuteImmediate one at a
// time. Their order matters: an index can only be created once its table exists, so the CREATE
// INDEX lines come last.
const char *const kSchema[] = {
    "CREATE TABLE A_CustAddr ("
    " CustAddrID INTEGER NOT NULL PRIMARY KEY,"
    " OwnerType VARCHAR(20),"
    " ALabel INTEGER,"
    " CustCode VARCHAR(100),"
    " CorpName VARCHAR(100),"
    " RecvName VARCHAR(100),"
    " RecvMobile VARCHAR(40),"
    " RecvTel VARCHAR(40),"
    " RecvZip VARCHAR(20),"
    " RecvCountry VARCHAR(40),"
    " RecvProv VARCHAR(40),"
    " RecvCity VARCHAR(40),"
    " RecvDistrict VARCHAR(40),"
    " RecvAddr VARCHAR(255),"
    " F1 VARCHAR(255), F2 VARCHAR(255), F3 VARCHAR(255),"
    " F4 VARCHAR(255), F5 VARCHAR(255), F6 VARCHAR(255),"
    " BuyerMessage VARCHAR(1000),"
    " SellerMemo VARCHAR(1000),"
    " SellerFlag INTEGER,"
    " DeliveryCode VARCHAR(60),"
    " ReportID INTEGER,"
    " SenderName VARCHAR(100),"
    " SenderCode VARCHAR(60),"
    " CTime TIMESTAMP)",

    "CREATE TABLE A_TransItem ("
    " TransItemID INTEGER NOT NULL PRIMARY KEY,"
    " CustAddrID INTEGER,"
    " TransCode VARCHAR(60),"
    " ItemID VARCHAR(60),"
    " OuterID VARCHAR(100),"
    " Title VARCHAR(255),"
    " Price DOUBLE PRECISION,"
    " Quantity INTEGER,"
    " Payment DOUBLE PRECISION,"
    " CTime TIMESTAMP,"
    " DeliveryTime TIMESTAMP)",

    "CREATE TABLE A_DeliveryCompany ("
    " CompanyID INTEGER NOT NULL PRIMARY KEY,"
    " CompCode VARCHAR(60),"
    " CompName VARCHAR(100))",

    "CREATE TABLE A_Param ("
    " ParamID INTEGER NOT NULL PRIMARY KEY,"
    " ParamCode VARCHAR(100),"
    " ValueText VARCHAR(1000),"
    " ValueFloat DOUBLE PRECISION,"
    " ValueBlob BLOB SUB_TYPE BINARY)",

    "CREATE TABLE A_Report ("
    " ReportID INTEGER NOT NULL PRIMARY KEY,"
    " RptType INTEGER,"
    " RptName VARCHAR(100),"
    " ASort INTEGER,"
    " SenderName VARCHAR(100),"
    " SenderCode VARCHAR(60),"
    " CTime TIMESTAMP,"
    " Content BLOB SUB_TYPE BINARY)",

    "CREATE TABLE Dual (ID INTEGER)",

    "CREATE GENERATOR Gen_CustAddrID",
    "CREATE GENERATOR Gen_TransItemID",
    "CREATE GENERATOR Gen_CompanyID",
    "CREATE GENERATOR Gen_ParamID",
    "CREATE GENERATOR Gen_ReportID",

    // Lookups the program makes often: items of an address, trades already
    // imported, settings by name.
    "CREATE INDEX IX_TransItem_CustAddrID ON A_TransItem (CustAddrID)",
    "CREATE INDEX IX_TransItem_TransCode ON A_TransItem (TransCode)",
    "CREATE INDEX IX_Param_ParamCode ON A_Param (ParamCode)",
    "CREATE INDEX IX_Report_RptType ON A_Report (RptType)",
};

struct BuiltIn {
    QString Name;
    QByteArray Content;
};

bool ReadFile(const char *path, QByteArray &out)
{
    QFile f(QString::fromLocal8Bit(path));
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "BuildSeedDb: cannot read %s\n", path);
        return false;
    }
    out = f.readAll();
    return true;
}

// A template row; the menu order follows the keys, as for a template the
// designer makes.
void InsertTemplate(TykIBConn &conn, int kind, const QString &name, const QByteArray &content)
{
    TxA_Report rpt(&conn);
    rpt.SetRptType(kind);
    rpt.SetRptName(name);
    rpt.SetCTime(QDateTime::currentDateTime());
    if (!rpt.InsertEx(QStringLiteral("Content")))
        throw EDatabaseError(rpt.ErrMsg());
    rpt.SetASort(rpt.ReportID());
    if (!rpt.Update(QStringLiteral("ASort")) || !rpt.BlobWrite(QStringLiteral("Content"), content))
        throw EDatabaseError(rpt.ErrMsg());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: BuildSeedDb <new database file> <seed template stream>"
                             " [<description.json> <template stream>]...\n");
        return 2;
    }
    InitFirebirdEnvironment();
    const QString file = QString::fromLocal8Bit(argv[1]);
    if (QFile::exists(file)) {
        std::fprintf(stderr, "BuildSeedDb: %s exists already\n", argv[1]);
        return 2;
    }
    QByteArray seedTemplate;
    if (!ReadFile(argv[2], seedTemplate))
        return 2;
    QList<BuiltIn> builtIns;
    for (int i = 3; i + 1 < argc; i += 2) {
        QByteArray description;
        BuiltIn b;
        if (!ReadFile(argv[i], description) || !ReadFile(argv[i + 1], b.Content))
            return 2;
        b.Name = QJsonDocument::fromJson(description).object().value(QStringLiteral("name")).toString().trimmed();
        if (b.Name.isEmpty()) {
            std::fprintf(stderr, "BuildSeedDb: %s names no template\n", argv[i]);
            return 2;
        }
        builtIns.append(b);
    }
    int rc = 0;
    try {
        FbConnectParams p;
        p.fileName = file;
        p.userName = QStringLiteral("SYSDBA");
        p.password = AppConfValue(QStringLiteral("DatabasePassword"));
        {
            FbDatabase db;
            db.Create(p);
            for (const char *ddl : kSchema) {
                db.ExecuteImmediate(QString::fromUtf8(ddl));
                db.CommitRetaining();
            }
            db.Commit();
        }

        TykIBConnString cs{QString(), file, p.userName, p.password};
        TykIBConn conn(cs);
        if (!conn.ConnectDB(true))
            throw EDatabaseError(conn.ErrMsg());
        // The tables of later releases come through the step that brings
        // older files up to date, so a fresh file is the same as an
        // upgraded one.
        if (const QString schemaError = BringSchemaUpToDate(conn); !schemaError.isEmpty())
            throw EDatabaseError(schemaError);
        InsertTemplate(conn, 10, QStringLiteral("空白模板"), seedTemplate);
        for (const BuiltIn &b : builtIns)
            InsertTemplate(conn, 1, b.Name, b.Content);
        conn.Disconnect();
    } catch (const EDatabaseError &e) {
        std::fprintf(stderr, "BuildSeedDb: %s\n", qPrintable(e.Message()));
        QFile::remove(file);
        rc = 1;
    }
    ShutdownFirebird();
    return rc;
}
