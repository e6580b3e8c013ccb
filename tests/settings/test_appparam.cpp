/*
 * Tests the TAppParam settings object against a real database: its defaults, what it saves and
 * where, how the access token is sealed, and what remains after a failed save. Database settings
 * stay in the object's cache until UpdateFile writes them, while a few others go straight to an
 * INI file. Many tests therefore write through one object and check through a second one, or read
 * the stored row itself. The key file's place follows XDG_CONFIG_HOME, so tests that change this
 * variable put it back for those that follow.
 */
#include "data/dmMain.h"
#include "settings/U_Param.h"
#include "widgets/ykComboBoxTag.h"
#include "settings/ykSecret.h"
#include "tests/data/DbFixture.h"
#include "util/SysUtils.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace {

const QString kToken = QStringLiteral("6201d2c5e9a8ZZtokenTB0123456789");

class AppParamTest : public DbFixture {
protected:
    void SetUp() override
    {
        DbFixture::SetUp();
        // The INI file lies outside the test database, so values left by an earlier test would
        // otherwise show up as wrong defaults.
        QFile::remove(TAppParam::IniFileName());
    }
    // The stored row of a name, as the table holds it.
    std::unique_ptr<TxA_Param> row(const QString &name, TykIBConn *c = nullptr)
    {
        // Without a connection the fixture's own is used; passing a second one checks what has
        // really been committed. A missing row is recorded as a failure, and the object is
        // returned all the same.
        auto p = std::make_unique<TxA_Param>(c ? c : conn.get());
        EXPECT_TRUE(p->GetObject(QStringLiteral("ParamCode = ?"), {name})) << name.toStdString();
        return p;
    }
    // The "<no row>" text tells a setting that was never saved from one saved as an empty string.
    QString storedText(const QString &name)
    {
        TxA_Param p(conn.get());
        return p.GetObject(QStringLiteral("ParamCode = ?"), {name}) ? p.ValueText() : QStringLiteral("<no row>");
    }
};

} // namespace

TEST_F(AppParamTest, FreshDatabaseReadsEveryDefault)
{
    TAppParam p(conn.get());
    EXPECT_TRUE(p.LoadError().isEmpty());

    EXPECT_EQ(p.NotifyID(), -1);
    EXPECT_EQ(p.UpdateID(), QString());
    EXPECT_FALSE(p.GuideTaobaoDown());
    EXPECT_EQ(p.GuideReportID(), 0);

    // Pairs each getter, as a pointer to member, with its default, so one loop covers the text
    // settings. A failure prints the expected text to show which entry it was.
    const struct {
        QString (TAppParam::*get)() const;
        QString expected;
    } texts[] = {
        {&TAppParam::SendCorp, QStringLiteral("澄川科技")},
        {&TAppParam::SendName, QStringLiteral("您的姓名")},
        {&TAppParam::SendMobile, QStringLiteral("13612345678")},
        {&TAppParam::SendTel, QStringLiteral("021-12345678")},
        {&TAppParam::SendZip, QStringLiteral("123456")},
        {&TAppParam::SendCountry, QString()},
        {&TAppParam::SendProv, QString()},
        {&TAppParam::SendCity, QString()},
        {&TAppParam::SendDistrict, QString()},
        {&TAppParam::SendAddr, QStringLiteral("请填写您的实际地址！")},
        {&TAppParam::RptItemType, QStringLiteral("博万单务")},
        {&TAppParam::RptCustomInfo, QStringLiteral("自定义信息")},
        {&TAppParam::TbAccessToken, QString()},
        {&TAppParam::TbUsername, QString()},
        {&TAppParam::DBVersion, QString()},
    };
    for (const auto &t : texts)
        EXPECT_EQ((p.*t.get)(), t.expected) << t.expected.toStdString();
    // Checked just for being present, as its text is not fixed by this test.
    EXPECT_FALSE(p.RptSignName().isEmpty());

    EXPECT_TRUE(p.DataLabelColor());
    EXPECT_FALSE(p.TaobaoActive());
    EXPECT_TRUE(p.TbLabelAfterCreate());
    EXPECT_TRUE(p.TbLabelAfterPrint());
    EXPECT_TRUE(p.TbLabelAfterCode());
    EXPECT_TRUE(p.TbLabelAfterDelivery());
    EXPECT_EQ(p.TbLabelCreateIndex(), 1);
    EXPECT_EQ(p.TbLabelPrintIndex(), 2);
    EXPECT_EQ(p.TbLabelCodeIndex(), 3);
    EXPECT_EQ(p.TbLabelDeliveryIndex(), 4);
    // The "after create" flag above is on, yet the label is not enabled: TaobaoActive is off, and
    // the next test sees this one turn on with it.
    EXPECT_FALSE(p.TbLabelCreateEnabled());
    EXPECT_FALSE(p.TbLabelPrintEnabled());
    EXPECT_TRUE(p.FirstUse());
    EXPECT_EQ(DateTimeToDouble(p.FirstDate()), 0.0);

    // Labels are numbered from 1 and this array from 0, hence n - 1. The last two have a colour
    // but no name, which is why the list below ends at 6.
    const struct {
        QRgb rgb;
        const char *name;
    } labels[] = {{0xFF0000, "已付款"}, {0x0000FF, "已打印"}, {0xFF00FF, "已填单"}, {0x008000, "已发货"},
                  {0x808000, "退货"},   {0x800080, "完成"},   {0x800000, ""},       {0x00FFFF, ""}};
    for (int n = 1; n <= TAppParam::kDataLabelCount; ++n) {
        const TAppParam::TDataLabel label = p.GetDataLabel(n);
        EXPECT_EQ(label.Color, QColor::fromRgb(labels[n - 1].rgb)) << n;
        EXPECT_EQ(label.Name, QString::fromUtf8(labels[n - 1].name)) << n;
    }
    EXPECT_EQ(p.FillLabels(), QStringLiteral("0=<无>,1=已付款,2=已打印,3=已填单,4=已发货,5=退货,6=完成"));

    // Setting a date is what ends the first use; until then the date reads as 0.
    p.SetFirstDate(QDateTime::currentDateTime());
    EXPECT_FALSE(p.FirstUse());
}

TEST_F(AppParamTest, DatabaseSettingsNeedUpdateFileIniSettingsDoNot)
{
    const QString grid = QStringLiteral("frmCustAddr_grdCustAddr_0");
    {
        TAppParam p(conn.get());
        p.SetSendName(QStringLiteral("王五"));
        p.SetTaobaoActive(true);
        p.SetNotifyID(7);
        p.SetGuideTaobaoDown(true);
        // A recent query is kept under the name of its grid, so asking for another name further
        // down gives an empty string.
        p.SetRecentQuery(grid, QStringLiteral("收件人 姓名"));
        // The object that made the changes sees them at once, saved or not.
        EXPECT_EQ(p.SendName(), QStringLiteral("王五"));
        EXPECT_TRUE(p.TbLabelCreateEnabled());
    }
    conn.reset(); // the program ends without saving

    // A new connection to the same file and a new object rule out cached values. The sender name
    // is back at its default, while NotifyID is still 7 because it went to the INI file.
    auto c2 = std::make_unique<TykIBConn>(TykIBConnString{QString(), db.file, QStringLiteral("sysdba"), QString()});
    ASSERT_TRUE(c2->ConnectDB(true));
    TAppParam q(c2.get());
    EXPECT_EQ(q.SendName(), QStringLiteral("您的姓名"));
    EXPECT_FALSE(q.TaobaoActive());
    EXPECT_EQ(q.NotifyID(), 7);
    EXPECT_TRUE(q.GuideTaobaoDown());
    EXPECT_EQ(q.GetRecentQuery(grid), QStringLiteral("收件人 姓名"));
    EXPECT_EQ(q.GetRecentQuery(QStringLiteral("other")), QString());
    EXPECT_TRUE(TykIniFile(DocumentsDir() + QStringLiteral("Config.ini")).ValueExists(QStringLiteral("Param"),
                                                                                      QStringLiteral("NotifyID")));

    // Saved by one object: seen by another after its Refresh.
    auto c3 = std::make_unique<TykIBConn>(c2->ConnRec());
    ASSERT_TRUE(c3->ConnectDB(true));
    TAppParam task(c3.get());
    q.SetSendName(QStringLiteral("赵六"));
    q.UpdateFile();
    // Each object has a cache of its own. This one was loaded before q saved, so it goes on giving
    // the old name until Refresh reads the table again.
    EXPECT_EQ(task.SendName(), QStringLiteral("您的姓名"));
    task.Refresh();
    EXPECT_EQ(task.SendName(), QStringLiteral("赵六"));
}

TEST_F(AppParamTest, LastOrderTimeDefaultFollowsToday)
{
    // The provider captures this variable by reference, so assigning a new date moves the object's
    // idea of today.
    QDate today(2024, 3, 1);
    TAppParam p(conn.get());
    p.SetTodayProvider([&] { return today; });
    // The default is midnight 30 days back, worked out at each reading: 2024 has a 29 February, so
    // 1 March gives 31 January, and 2 March gives 1 February.
    EXPECT_EQ(p.TbLastOrderTime(), QDateTime(QDate(2024, 1, 31), QTime(0, 0)));
    today = QDate(2024, 3, 2);
    EXPECT_EQ(p.TbLastOrderTime(), QDateTime(QDate(2024, 2, 1), QTime(0, 0)));

    const QDateTime stored(QDate(2024, 2, 20), QTime(10, 30));
    p.SetTbLastOrderTime(stored);
    today = QDate(2024, 6, 1);
    // Once a time has been stored, today's date no longer plays a part.
    EXPECT_EQ(p.TbLastOrderTime(), stored);
}

TEST_F(AppParamTest, OnlyANewSellerNameResetsLastOrderTime)
{
    TAppParam p(conn.get());
    p.SetTodayProvider([] { return QDate(2024, 5, 31); });
    // Today is set to 31 May, so the default 30 days back is 1 May; the stored time of 20 May is
    // easy to tell from it.
    const QDateTime reset(QDate(2024, 5, 1), QTime(0, 0));
    const QDateTime stored(QDate(2024, 5, 20), QTime(10, 0));

    p.SetTbLastOrderTime(stored);
    p.SetTbUsername(QStringLiteral("seller_a"));
    EXPECT_EQ(p.TbLastOrderTime(), reset);
    EXPECT_EQ(p.TbUsername(), QStringLiteral("seller_a"));

    p.SetTbLastOrderTime(stored);
    // Setting the same name again must keep the stored time, or a repeated authorisation of one
    // seller would move the starting point back.
    p.SetTbUsername(QStringLiteral("seller_a"));
    EXPECT_EQ(p.TbLastOrderTime(), stored);

    // The comparison heeds upper and lower case, so this spelling counts as another seller.
    p.SetTbUsername(QStringLiteral("Seller_A"));
    EXPECT_EQ(p.TbLastOrderTime(), reset);
}

TEST_F(AppParamTest, FillLabelsSkipsUnnamedLabelsAndLoadsTheBox)
{
    TAppParam p(conn.get());
    // Three different channel values would expose a swapped byte order: red 0x12 goes into the low
    // byte and blue 0x56 into the high one, giving 0x563412.
    const QColor olive(0x12, 0x34, 0x56);
    p.SetDataLabel(5, olive, QString());
    p.UpdateFile();
    // Colours are stored with red in the low byte, as older databases hold them.
    EXPECT_EQ(row(TAppParam::DataLabelKey(5))->ValueFloat(), double(0x563412));

    TAppParam q(conn.get());
    EXPECT_EQ(q.GetDataLabel(5).Color, olive);
    TykComboBoxTag box;
    // Label 5 has lost its name and drops out, but 6 keeps its number. Values and positions differ
    // from here on: 6 sits at index 5 of the box.
    EXPECT_EQ(q.FillLabels(), QStringLiteral("0=<无>,1=已付款,2=已打印,3=已填单,4=已发货,6=完成"));
    box.SetPairs(q.LabelPairs());
    ASSERT_EQ(box.count(), 6);
    EXPECT_EQ(box.currentIndex(), 0);
    EXPECT_EQ(box.Value(), QStringLiteral("0"));
    EXPECT_EQ(box.currentText(), QStringLiteral("<无>"));
    EXPECT_TRUE(box.SetIntValue(6));
    EXPECT_EQ(box.currentText(), QStringLiteral("完成"));
    // A value that is not in the box is refused, and the earlier choice of 6 stays selected.
    EXPECT_FALSE(box.SetValue(QStringLiteral("5")));
    EXPECT_EQ(box.IntValue(), 6);

    // A name holding the separators still shows whole in the box.
    q.SetDataLabel(7, Qt::black, QStringLiteral("急,件=1"));
    // The pairs keep number and name apart. In the joined text of FillLabels, the comma and equals
    // sign in this name would look like the start of another entry.
    box.SetPairs(q.LabelPairs());
    EXPECT_TRUE(box.SetIntValue(7));
    EXPECT_EQ(box.currentText(), QStringLiteral("急,件=1"));
    EXPECT_THROW(q.SetDataLabel(9, Qt::black, QStringLiteral("x")), EAssertionFailed);
}

TEST_F(AppParamTest, AccessTokenIsStoredSealed)
{
    {
        TAppParam p(conn.get());
        p.SetTbAccessToken(kToken);
        EXPECT_EQ(p.TbAccessToken(), kToken);
        p.UpdateFile();
    }
    // Reads the row itself, since TAppParam would hand back the opened token and hide how it is
    // stored.
    const QString stored = storedText(QStringLiteral("TbAccessToken"));
    EXPECT_TRUE(stored.startsWith(QStringLiteral("enc1:"))) << stored.toStdString();
    EXPECT_FALSE(stored.contains(kToken));
    // A new object has no cache from the save, so this token can come from the sealed row alone.
    EXPECT_EQ(TAppParam(conn.get()).TbAccessToken(), kToken);

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(SecretKeyFileName()).constData(), &st), 0);
    // The mask leaves the permission bits: the key file can be read and written by its owner and
    // by nobody else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A damaged value, or one sealed with another key, reads as no token.
    auto r = row(QStringLiteral("TbAccessToken"));
    QString damaged = stored;
    // Writes A, or B where an A already stands, so the character is sure to change while the
    // length and the prefix stay as they were.
    damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    r->SetValueText(damaged);
    ASSERT_TRUE(r->Update(QStringLiteral("ValueText")));
    // Damage must not surface as an exception or as a garbled token; the program sees an empty
    // one, as if none had been stored.
    EXPECT_EQ(TAppParam(conn.get()).TbAccessToken(), QString());
}

TEST_F(AppParamTest, PlainTokenOfAnOlderVersionIsSealedAtTheNextSave)
{
    // Writes the row past TAppParam, which would have sealed the token, to get the plain text an
    // older database may hold.
    TxA_Param legacy(conn.get());
    legacy.SetParamCode(QStringLiteral("TbAccessToken"));
    legacy.SetValueText(kToken);
    ASSERT_TRUE(legacy.InsertEx(QStringLiteral("ValueBlob")));

    TAppParam p(conn.get());
    EXPECT_EQ(p.TbAccessToken(), kToken);
    // Another setting is changed on purpose: the token itself is not touched, yet the save has to
    // seal it along the way.
    p.SetSendName(QStringLiteral("某人"));
    p.UpdateFile();

    const QString stored = storedText(QStringLiteral("TbAccessToken"));
    EXPECT_TRUE(stored.startsWith(QStringLiteral("enc1:")));
    EXPECT_FALSE(stored.contains(kToken));
    EXPECT_EQ(p.TbAccessToken(), kToken);
    EXPECT_EQ(TAppParam(conn.get()).TbAccessToken(), kToken);
}

TEST_F(AppParamTest, FailedSaveRaisesAndKeepsTheChangesForARetry)
{
    TAppParam p(conn.get());
    // This first save creates the row that the second connection can then lock.
    p.SetSendName(QStringLiteral("first"));
    p.UpdateFile();

    // Another connection holds the row.
    auto c2 = openSecond();
    TxA_Param holder(c2.get());
    // With automatic commit off, the update stays in an open transaction and holds the row until
    // the rollback below.
    holder.SetAutoCommit(false);
    ASSERT_TRUE(holder.GetObject(QStringLiteral("ParamCode = ?"), {QStringLiteral("SendName")}));
    holder.SetValueText(QStringLiteral("held"));
    ASSERT_TRUE(holder.Update(QStringLiteral("ValueText")));

    p.SetSendName(QStringLiteral("second"));
    p.SetSendCity(QStringLiteral("杭州"));
    EXPECT_THROW(p.UpdateFile(), EDatabaseError);
    // The failed save must not empty the cache or mark the change as written, or the retry would
    // have nothing to save.
    EXPECT_EQ(p.SendName(), QStringLiteral("second"));

    // The rollback frees the row and drops the "held" text. The same object can then save without
    // its settings being entered again.
    c2->RollbackRetaining();
    EXPECT_NO_THROW(p.UpdateFile());
    EXPECT_EQ(row(QStringLiteral("SendName"), c2.get())->ValueText(), QStringLiteral("second"));
    EXPECT_EQ(row(QStringLiteral("SendCity"), c2.get())->ValueText(), QStringLiteral("杭州"));
    TxA_Param count(c2.get());
    // SendCity had no row before and its save was tried twice, so a count of 1 shows that the
    // failed try left no row behind.
    EXPECT_EQ(count.Count(QStringLiteral("ParamCode = ?"), {QStringLiteral("SendCity")}), 1);
}

// Whatever stops a save, the caller catches the program's one error type,
// and the cache keeps the changes for another try.
TEST_F(AppParamTest, EveryFailedSaveIsAProgramErrorAndKeepsTheChanges)
{
    // A plain token makes the save need a key, which the first half of this test relies on.
    TxA_Param legacy(conn.get());
    legacy.SetParamCode(QStringLiteral("TbAccessToken"));
    legacy.SetValueText(kToken);
    ASSERT_TRUE(legacy.InsertEx(QStringLiteral("ValueBlob")));
    TAppParam p(conn.get());
    p.SetSendName(QStringLiteral("甲"));

    // No key can be made for sealing the token: nothing is written.
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    // An ordinary file takes the place of the configuration folder. No folder or file can be made
    // beneath it, so creating the key fails even for root.
    const QString blocker = db.dir->path() + QStringLiteral("/not-a-folder");
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(blocker));
    try {
        p.UpdateFile();
        ADD_FAILURE() << "saved without a key";
    } catch (const EykError &e) {
        // The handler proves that the error can be caught as the common type, and the cast that it
        // is still the specific one.
        EXPECT_NE(dynamic_cast<const EInOutError *>(&e), nullptr) << e.what();
    }
    // Restored right away, because the saves further down need a key file that can be made.
    qputenv("XDG_CONFIG_HOME", config);
    // Neither setting has reached the table: the token is still plain and the name has no row, so
    // a failure in sealing leaves no half-finished save.
    EXPECT_EQ(storedText(QStringLiteral("TbAccessToken")), kToken);
    EXPECT_EQ(storedText(QStringLiteral("SendName")), QStringLiteral("<no row>"));

    // The table cannot be written: the database's error, as a program error.
    auto c2 = openSecond();
    TxA_Param holder(c2.get());
    holder.SetAutoCommit(false);
    ASSERT_TRUE(holder.GetObject(QStringLiteral("ParamCode = ?"), {QStringLiteral("TbAccessToken")}));
    // The text is written back unchanged, as the update is there to lock the row. The save runs
    // into it because the plain token is still to be sealed.
    ASSERT_TRUE(holder.Update(QStringLiteral("ValueText")));
    try {
        p.UpdateFile();
        ADD_FAILURE() << "saved over a locked row";
    } catch (const EykError &e) {
        const auto *db = dynamic_cast<const EDatabaseError *>(&e);
        ASSERT_NE(db, nullptr) << e.what();
        EXPECT_EQ(e.message(), db->Message());
    }
    c2->RollbackRetaining();

    // With the folder restored and the row free, the third try writes both the kept name and the
    // sealed token.
    p.UpdateFile();
    EXPECT_EQ(storedText(QStringLiteral("SendName")), QStringLiteral("甲"));
    EXPECT_TRUE(storedText(QStringLiteral("TbAccessToken")).startsWith(QStringLiteral("enc1:")));
}

// Uses no fixture: the data module opens the program's default database file, so the seed database
// is installed there first.
TEST(AppParamService, DataModuleMakesTheSettingsObjectOnItsConnection)
{
    ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));

    // Registering creates no settings object yet. It appears with the data module and is gone
    // again after it, as the two null checks show, so a pointer from AppParam must not be kept
    // beyond the module.
    RegisterAppParamService();
    EXPECT_EQ(AppParam(), nullptr);
    {
        TdmMain dm;
        ASSERT_TRUE(dm.DBConnected()) << dm.ErrMessage().toStdString();
        TAppParam *p = AppParam();
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(p->LoadError().isEmpty());
        p->SetSendZip(QStringLiteral("310000"));
        p->UpdateFile();
        EXPECT_EQ(TAppParam(dm.IBConn()).SendZip(), QStringLiteral("310000"));
    }
    EXPECT_EQ(AppParam(), nullptr);
    // The registration outlasts the data module, so it is removed to keep later tests in the same
    // process unaffected.
    TdmMain::UnregisterService(QStringLiteral("AppParam"));
}

// On a shared server every seat must read the token one seat stored: it is
// sealed with the shop key of Brivane.conf, not with this user's key file.
TEST_F(AppParamTest, OnASharedServerTheTokenIsSealedWithTheShopKey)
{
    {
        // Stored without a server in the configuration, so the token is first sealed with this
        // user's key file; the next block depends on that starting point.
        TAppParam p(conn.get());
        p.SetTbAccessToken(kToken);
        p.UpdateFile();
    }
    ASSERT_TRUE(storedText(QStringLiteral("TbAccessToken")).startsWith(QStringLiteral("enc1:")));

    // These lines change how the token is sealed, not where it is stored: the test goes on using
    // its local connection, so no server has to run.
    const QStringList server{QStringLiteral("DatabaseServer=127.0.0.1/3050"), QStringLiteral("DatabasePath=shop"),
                             QStringLiteral("DatabaseUser=brivane")};
    const QString shopKey = QStringLiteral("ShopKey=q0V3m9K1xZ7c2T8rB5nW4yH6jL0pD2sF");
    {
        // The seat that stored it moves to the server: the next save seals
        // it again for the whole shop.
        ScopedAppConf conf(server + QStringList{shopKey});
        TAppParam p(conn.get());
        p.SetSendName(QStringLiteral("店主"));
        p.UpdateFile();
        const QString stored = storedText(QStringLiteral("TbAccessToken"));
        EXPECT_TRUE(stored.startsWith(QStringLiteral("shop1:"))) << stored.toStdString();
        EXPECT_FALSE(stored.contains(kToken));
    }

    // Another seat: another user's key file, the same shop key.
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    // A different folder means a different key file. If the token still opens in the next block,
    // the shop key alone was enough.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(db.dir->path() + QStringLiteral("/other-seat")));
    {
        ScopedAppConf conf(server + QStringList{shopKey});
        EXPECT_EQ(TAppParam(conn.get()).TbAccessToken(), kToken);
    }
    {
        ScopedAppConf conf(server + QStringList{QStringLiteral("ShopKey=another-shop-entirely-0123456789")});
        // The wrong shop key gives an empty token, just as a damaged value does, and raises no
        // error.
        EXPECT_EQ(TAppParam(conn.get()).TbAccessToken(), QString());
    }
    {
        // Without a shop key the token is not stored at all rather than
        // sealed for this seat alone.
        ScopedAppConf conf(server);
        TAppParam p(conn.get());
        // The refusal comes from the setter, before any save, so the caller learns of it while the
        // token is being entered.
        EXPECT_THROW(p.SetTbAccessToken(kToken), EInOutError);
    }
    qputenv("XDG_CONFIG_HOME", config);
}
