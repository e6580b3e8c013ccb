#pragma once
#include "addressbook/CustAddrFrm.h"
#include "widgets/ykDBGrid.h"
#include "ui/SDiMainFrm.h"
#include "data/Entities.h"
#include "data/dmMain.h"
#include "settings/U_Param.h"
#include "tests/TestSupport.h"
#include "util/MsgBox.h"
#include "util/SysUtils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The seed database in the documents folder, the data module with its
// settings, a host window; addresses and templates are added before the
// address book is opened.
class CustAddrFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
        // A layout file of the test's own: the program folder is shared by
        // tests running side by side.
        layoutDir = std::make_unique<QTemporaryDir>();
        TykDBGrid::SetDefaultIniFileName(gridIni());
        RegisterAppParamService();
        dm = std::make_unique<TdmMain>();
        ASSERT_TRUE(dm->DBConnected()) << dm->ErrMessage().toStdString();
        // The tests make the templates they print with; the built-in ones
        // would only stand in the menus' way.
        TxA_Report builtIn;
        ASSERT_TRUE(builtIn.Delete(QStringLiteral("RptType = 1")));
        SetMsgBoxHandler([this](MsgKind kind, const QString &, const QString &text) {
            boxes << text;
            return kind == MsgKind::Confirm ? answer : false;
        });
        host = std::make_unique<TfrmSDiMain>();
        host->resize(1000, 700);
        host->show();
    }
    void TearDown() override
    {
        host.reset();
        dm.reset();
        SetMsgBoxHandler({});
        TykDBGrid::SetDefaultIniFileName(QString());
        RefreshAfterDownload = false;
    }
    QString gridIni() const { return layoutDir->filePath(QStringLiteral("Grid.ini")); }
    int addAddress(const QString &name, int label = 0, const QString &prov = QString(), const QString &city = QString(),
                   const QString &district = QString(), const QString &street = QString())
    {
        TxA_CustAddr a;
        a.SetRecvName(name);
        a.SetALabel(label);
        a.SetRecvProv(prov);
        a.SetRecvCity(city);
        a.SetRecvDistrict(district);
        a.SetRecvAddr(street);
        a.SetReportID(0);
        EXPECT_TRUE(a.Insert()) << a.ErrMsg().toStdString();
        return a.CustAddrID();
    }
    int addTemplate(const QString &name, int sort, const QString &senderName = QString(),
                    const QString &senderCode = QString())
    {
        TxA_Report seed;
        EXPECT_TRUE(seed.GetObject(QStringLiteral("RptType = 10"), {}));
        QByteArray content;
        seed.BlobRead(QStringLiteral("Content"), content);
        TxA_Report r;
        r.SetRptType(1);
        r.SetRptName(name);
        r.SetASort(sort);
        r.SetSenderName(senderName);
        r.SetSenderCode(senderCode);
        r.SetContent(content);
        EXPECT_TRUE(r.Insert());
        return r.ReportID();
    }
    // Makes the next `times` commits fail while condition (SQL, false now)
    // holds, as a full disk or a lost server would when a batch ends. The
    // sequence is outside the transactions, so each refused commit counts.
    void failCommitsWhile(const QString &condition, int times)
    {
        TxA_TransItem t;
        if (!FFaultInstalled) {
            for (const char *ddl : {"CREATE SEQUENCE G_FailCommit", "CREATE EXCEPTION E_FailCommit 'commit refused'"})
                ASSERT_TRUE(t.ExecSQL(QString::fromUtf8(ddl))) << t.ErrMsg().toStdString();
            FFaultInstalled = true;
        }
        for (const QString &sql :
             {QStringLiteral("ALTER SEQUENCE G_FailCommit RESTART WITH 0"),
              QStringLiteral("CREATE OR ALTER TRIGGER TR_FailCommit ON TRANSACTION COMMIT AS DECLARE n BIGINT; BEGIN "
                             "IF (GEN_ID(G_FailCommit, 0) > 0 AND %1) THEN BEGIN n = GEN_ID(G_FailCommit, -1); "
                             "EXCEPTION E_FailCommit; END END")
                  .arg(condition),
              QStringLiteral("ALTER SEQUENCE G_FailCommit RESTART WITH %1").arg(times)})
            ASSERT_TRUE(t.ExecSQL(sql)) << t.ErrMsg().toStdString();
    }
    TfrmCustAddr *open()
    {
        TfrmCustAddr *s = host->ShowSDIForm<TfrmCustAddr>();
        QCoreApplication::processEvents();
        return s;
    }

    std::unique_ptr<QTemporaryDir> layoutDir;
    std::unique_ptr<TdmMain> dm;
    std::unique_ptr<TfrmSDiMain> host;
    QStringList boxes;
    bool answer = true;

private:
    bool FFaultInstalled = false;
};
