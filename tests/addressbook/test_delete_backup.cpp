// A delete of many addresses is preceded by a real backup of the book's
// database; a backup that cannot be made asks first, and "no" keeps the rows.
#include "tests/addressbook/CustAddrFixture.h"

#include "data/DbBackup.h"
#include "settings/U_Param.h"

#include <QDir>
#include <QFile>

namespace {

class DeleteBackupTest : public CustAddrFixture {
protected:
    void SetUp() override
    {
        CustAddrFixture::SetUp();
        if (HasFatalFailure())
            return;
        folder = QDir(backupRoot.path()).filePath(QStringLiteral("备份"));
        AppParam()->SetBackupFolder(folder);
    }
    void TearDown() override
    {
        if (AppParam())
            AppParam()->SetBackupFolder(QString());
        CustAddrFixture::TearDown();
    }
    // Adds n addresses and opens the book with all of them selected.
    TfrmCustAddr *openWithSelected(int n)
    {
        for (int i = 0; i < n; ++i)
            addAddress(QStringLiteral("收件人%1").arg(i));
        TfrmCustAddr *s = open();
        s->grdCustAddr->SelectAll();
        return s;
    }
    static int addresses()
    {
        TxA_CustAddr a;
        return a.Count();
    }

    QTemporaryDir backupRoot;
    QString folder;
};

TEST_F(DeleteBackupTest, DeletingMoreThanTwentyAddressesBacksUpFirst)
{
    TfrmCustAddr *s = openWithSelected(TfrmCustAddr::kDeleteBackupRows + 1);
    const int before = addresses();
    ASSERT_EQ(before, TfrmCustAddr::kDeleteBackupRows + 1);
    s->actDel->trigger();
    EXPECT_EQ(addresses(), 0);
    const QList<TBackupInfo> made = TDbBackup::List(folder);
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(made.first().kind, TBackupKind::BeforeOperation);
    // The backup holds the rows as they were before the delete.
    EXPECT_EQ(made.first().addressCount, before);
}

TEST_F(DeleteBackupTest, DeletingTwentyAddressesMakesNoBackup)
{
    TfrmCustAddr *s = openWithSelected(TfrmCustAddr::kDeleteBackupRows);
    s->actDel->trigger();
    EXPECT_EQ(addresses(), 0);
    EXPECT_TRUE(TDbBackup::List(folder).isEmpty());
    EXPECT_FALSE(QDir(folder).exists());
}

TEST_F(DeleteBackupTest, AFailedBackupAsksAndNoKeepsTheRows)
{
    // A file where the folder would go: no user, root included, can make it.
    const QString blocker = QDir(backupRoot.path()).filePath(QStringLiteral("blocker"));
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    AppParam()->SetBackupFolder(QDir(blocker).filePath(QStringLiteral("备份")));
    TfrmCustAddr *s = openWithSelected(TfrmCustAddr::kDeleteBackupRows + 1);
    bool continueAnyway = false;
    SetMsgBoxHandler([&](MsgKind kind, const QString &, const QString &text) {
        boxes << text;
        if (kind != MsgKind::Confirm)
            return false;
        return text.startsWith(QStringLiteral("备份没有成功：")) ? continueAnyway : true;
    });
    s->actDel->trigger();
    ASSERT_FALSE(boxes.isEmpty());
    EXPECT_TRUE(boxes.last().startsWith(QStringLiteral("备份没有成功：")));
    EXPECT_TRUE(boxes.last().endsWith(QStringLiteral("\r\n仍然继续吗？")));
    EXPECT_TRUE(boxes.last().contains(QStringLiteral("不能创建备份文件夹")));
    EXPECT_EQ(addresses(), TfrmCustAddr::kDeleteBackupRows + 1);
    EXPECT_EQ(s->dstCustAddr->RecordCount(), TfrmCustAddr::kDeleteBackupRows + 1);

    // "Yes" goes on without a backup.
    continueAnyway = true;
    s->grdCustAddr->SelectAll();
    s->actDel->trigger();
    EXPECT_EQ(addresses(), 0);
}

} // namespace
