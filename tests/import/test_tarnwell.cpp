/*
 * Imports older Tarnwell databases into a fresh test database and checks what arrives, what is
 * refused and what stays untouched. A test writes the older file from a fixture description, opens
 * it with ConnectDB, runs DoImp and compares tables, settings and messages with values worked out
 * from that description. The importer is built on the connection and settings object the fixture
 * class owns, so both must exist first. A second connection shows what was committed, and a new
 * settings object shows what was stored rather than what is held in memory.
 */
#include "import/TarnwellImp.h"

#include "data/Entities.h"
#include "settings/U_Param.h"
#include "templates/TemplateData.h"
#include "tests/TestSupport.h"
#include "tools/MakeTarnwell/TarnwellFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

using TRow = QVariantList;

// Copies the whole result into memory, one QVariantList per row with the cells in the order of the
// select list. The statement is a local, so it is gone before the caller goes on with the
// connection.
QList<TRow> selectRows(TykIBConn &conn, const QString &sql)
{
    FbStatement st(&conn.Database());
    st.Prepare(sql);
    st.Execute();
    QList<TRow> out;
    while (st.Next()) {
        TRow r;
        for (int i = 0; i < st.ColumnCount(); ++i)
            r << st.Value(i);
        out << r;
    }
    return out;
}

// Everything the import may touch, as comparable text.
QStringList snapshot(TykIBConn &conn)
{
    QStringList out;
    // The ORDER BY on the key is what makes two snapshots comparable: SQL promises no row order
    // without it, and an unchanged table could otherwise look changed.
    for (const char *sql : {"SELECT * FROM A_Param ORDER BY ParamID", "SELECT * FROM A_Report ORDER BY ReportID",
                            "SELECT * FROM A_CustAddr ORDER BY CustAddrID"}) {
        for (const TRow &r : selectRows(conn, QString::fromLatin1(sql))) {
            // NULL gets a text of its own, so a cell that turns from NULL to empty shows up as a
            // difference. Byte arrays go to hex, because toString could lose bytes that are not
            // valid text.
            QStringList cells;
            for (const QVariant &v : r)
                cells << (v.isNull() ? QStringLiteral("<null>")
                                     : v.typeId() == QMetaType::QByteArray ? QString::fromLatin1(v.toByteArray().toHex())
                                                                           : v.toString());
            out << cells.join(QLatin1Char('|'));
        }
    }
    return out;
}

// The rule for a usable recipient or address in the expected rows: NULL and the empty string both
// count as nothing. Blanks are not trimmed, so a single space counts as text.
bool hasText(const QVariant &v)
{
    return v.isValid() && !v.isNull() && !v.toString().isEmpty();
}

// Sender settings in the order: goods type, name, company, address,
// postcode, telephone, mobile, signature, custom text.
QStringList senderValues(TAppParam &p)
{
    // Callers rely on these positions: index 0 is the goods type, 2 the company and 8 the custom
    // text. A new value in the middle would shift the nine-item lists the tests compare with.
    return {p.RptItemType(), p.SendName(), p.SendCorp(),    p.SendAddr(),     p.SendZip(),
            p.SendTel(),     p.SendMobile(), p.RptSignName(), p.RptCustomInfo()};
}

} // namespace

// Owns our database, the connection to it and the settings object. Tests that loop over cases call
// TearDown and SetUp themselves to start again from a fresh database, so the pair has to work
// repeatedly on one object.
class TarnwellTest : public ::testing::Test {
protected:
    // The order matters: the connection needs the database file, and TAppParam is built on the
    // open connection, which is first registered with TykEntityFB.
    void SetUp() override
    {
        db = MakeTestDatabase();
        conn = std::make_unique<TykIBConn>(TykIBConnString{QString(), db.file, QStringLiteral("sysdba"), QString()});
        ASSERT_TRUE(conn->ConnectDB(true)) << conn->ErrMsg().toStdString();
        TykEntityFB::SetDBConn(conn.get());
        settings = std::make_unique<TAppParam>(conn.get());
        // Values from before the import: those the older database has no
        // value for must survive it.
        settings->SetSendCorp(QStringLiteral("原公司"));
        settings->SetRptCustomInfo(QStringLiteral("原自定义信息"));
        settings->UpdateFile();
        ASSERT_TRUE(oldDir.isValid());
    }
    // Undoes SetUp backwards. The settings object and TykEntityFB were both given the raw
    // connection pointer, so they let go of it before the connection is destroyed.
    void TearDown() override
    {
        settings.reset();
        TykEntityFB::SetDBConn(nullptr);
        conn.reset();
    }

    // Writes the fixture as a database file and returns its path. The import checks the file name,
    // so files are told apart by a numbered folder instead: the first call gives 1/Tarnwell.fdb,
    // the second 2/Tarnwell.fdb.
    QString writeOld(const TTarnwellFixture &f, const QString &name = QStringLiteral("Tarnwell.fdb"))
    {
        // The counter is not reset by SetUp, so cases that restart the fixture within one test
        // still get a folder of their own under the same temporary directory.
        const QString dir = oldDir.path() + QStringLiteral("/%1").arg(++oldCount);
        QDir().mkpath(dir);
        const QString file = dir + QLatin1Char('/') + name;
        WriteTarnwellDatabase(file, f);
        return file;
    }

    // Opens another connection with the same connection record, owned by the caller. Uncommitted
    // work of the first connection is not visible through it, which is how the tests tell a commit
    // from rows that are merely pending. EXPECT is used because ASSERT cannot return from a
    // function with a result.
    std::unique_ptr<TykIBConn> openSecond()
    {
        auto c = std::make_unique<TykIBConn>(conn->ConnRec());
        EXPECT_TRUE(c->ConnectDB(true)) << c->ErrMsg().toStdString();
        return c;
    }

    // Members are destroyed in reverse order, so the settings go before the connection and the
    // connection before the database it has open.
    TestDatabase db;
    std::unique_ptr<TykIBConn> conn;
    std::unique_ptr<TAppParam> settings;
    QTemporaryDir oldDir;
    int oldCount = 0;
};

// ---------------------------------------------------------------- both generations

class TarnwellGenerationTest : public TarnwellTest, public ::testing::WithParamInterface<int> {};

// The parameter is the generation of the older database, 1 or 2. Both run the same import, and the
// branches on `gen` mark where the expected result differs: template order, company and F columns,
// and the sender values.
TEST_P(TarnwellGenerationTest, ImportsSettingsTemplatesAndAddressesOfTheGeneration)
{
    const int gen = GetParam();
    // Asks for 300 generated addresses. The fixture adds rows of its own, three of which have a
    // recipient or an address, so 303 are expected from here on.
    const TTarnwellFixture f = StandardTarnwellFixture(gen, 300);
    const QString file = writeOld(f);

    // The built-in templates of the shipped database come before the import.
    const int builtIn = selectRows(*conn, QStringLiteral("SELECT ReportID FROM A_Report WHERE RptType = 1")).size();
    // Highest key before the import, used below to separate the imported templates from the
    // built-in ones. On an empty table MAX gives NULL, which toInt turns into 0, so the filter
    // would then let all rows through.
    const int beforeKey = selectRows(*conn, QStringLiteral("SELECT MAX(ReportID) FROM A_Report")).value(0).value(0).toInt();
    TTarnwellImp imp(conn.get(), settings.get());
    QMap<TTarnwellImp::TStep, QPair<int, int>> last;
    QList<TTarnwellImp::TStep> order;
    imp.SetOnProgress([&](TTarnwellImp::TStep step, int done, int total) {
        // Notes a step only when it changes, so repeated reports of one step collapse into one
        // entry. A step that came back after another had begun would appear twice and fail the
        // comparison with `steps`.
        if (order.isEmpty() || order.last() != step)
            order << step;
        // Overwritten by each report, so what remains is the final count of the step, for example
        // 303 of 303 for the addresses.
        last[step] = {done, total};
        // True lets the import go on; returning false from this callback cancels it, as a later
        // test does.
        return true;
    });
    ASSERT_TRUE(imp.ConnectDB(file)) << imp.ErrMessage().toStdString();
    ASSERT_TRUE(imp.DoImp()) << imp.ErrMessage().toStdString();
    EXPECT_TRUE(imp.ErrMessage().isEmpty());
    EXPECT_EQ(imp.ResultText(), QStringLiteral("导入成功。共导入地址 303 条，快递单模板 3 个。"));
    EXPECT_TRUE(imp.SkippedRows().isEmpty()) << imp.SkippedRows().join(QLatin1Char('\n')).toStdString();
    // The importer finds the generation out from the file itself, as ConnectDB is given nothing
    // but the path.
    EXPECT_EQ(imp.Version1x(), gen == 1);
    const QList<TTarnwellImp::TStep> steps{TTarnwellImp::TStep::Settings, TTarnwellImp::TStep::Templates,
                                           TTarnwellImp::TStep::Addresses};
    EXPECT_EQ(order, steps);

    // Templates: kind 1 only, in key order (first generation) or menu
    // order (second), the stream bytes as they were.
    QList<TTarnwellReport> want;
    for (const TTarnwellReport &r : f.Reports)
        if (r.AType == 1)
            want << r;
    // Compares the sort values as numbers, so 10 comes after 9 where a text comparison would put
    // it first. The importer has to insert in this order, because the rows are read back by
    // ascending ReportID.
    std::sort(want.begin(), want.end(), [gen](const TTarnwellReport &a, const TTarnwellReport &b) {
        return gen == 1 ? a.Id < b.Id : a.ASort.toInt() < b.ASort.toInt();
    });
    EXPECT_EQ(imp.CountReport(), 3);
    EXPECT_EQ(last.value(TTarnwellImp::TStep::Templates), qMakePair(3, 3));
    const QList<TRow> rpts = selectRows(
        *conn, QStringLiteral("SELECT ReportID, RptName, ASort, CTime, Content FROM A_Report WHERE RptType = 1"
                              " AND ReportID > %1 ORDER BY ReportID")
                   .arg(beforeKey));
    // Stops here on a wrong count, since the loop below uses one index for both lists.
    ASSERT_EQ(rpts.size(), want.size());
    for (int i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].Name.toStdString());
        EXPECT_EQ(rpts[i][1].toString(), want[i].Name);
        // A first generation template gets its own new ReportID as its sort value, while a second
        // generation one keeps the value it had.
        EXPECT_EQ(rpts[i][2].toInt(), gen == 1 ? rpts[i][0].toInt() : want[i].ASort.toInt());
        EXPECT_EQ(rpts[i][3].toDateTime(), want[i].CDate);
        EXPECT_EQ(rpts[i][4].toByteArray(), want[i].Content);
        const TTemplateData t = TTemplateData::Load(rpts[i][4].toByteArray());
        EXPECT_EQ(t.Version, gen == 1 ? QString() : QStringLiteral("2"));
        // The fixture puts the template's id into its page width, so id 2 must load as 802. A
        // stream attached to the wrong template would show here even if both streams load well.
        EXPECT_EQ(t.PageWidth, 800 + want[i].Id);
    }
    // Looks through the table without a filter on RptType, so a report brought in under a
    // different kind would be found as well.
    EXPECT_EQ(selectRows(*conn, QStringLiteral("SELECT 1 FROM A_Report WHERE RptName IN ('发货清单', '系统报表', '拣货单')"))
                  .size(),
              0);

    // Addresses: every row with a recipient or an address, in key order.
    QList<TTarnwellAddr> wantAddr;
    for (const TTarnwellAddr &a : f.Addrs)
        if (hasText(a.RecvMan) || hasText(a.RecvAddr))
            wantAddr << a;
    std::sort(wantAddr.begin(), wantAddr.end(),
              [](const TTarnwellAddr &a, const TTarnwellAddr &b) { return a.Id < b.Id; });
    // Checks the expectation itself, 300 generated rows plus 3 of the fixture's own, before the
    // import is measured against it.
    ASSERT_EQ(wantAddr.size(), 303);
    EXPECT_EQ(imp.CountAddr(), 303);
    EXPECT_EQ(last.value(TTarnwellImp::TStep::Addresses), qMakePair(303, 303));
    // The column order has to match `expected` below: five contact columns, then the company with
    // F1 to F6, then six columns the import leaves NULL, 18 in all.
    const QList<TRow> addrs = selectRows(
        *conn, QStringLiteral("SELECT RecvName, RecvMobile, RecvTel, RecvZip, RecvAddr, CorpName, F1, F2, F3, F4, F5, F6,"
                              " CustCode, ALabel, CTime, RecvProv, RecvCity, RecvDistrict"
                              " FROM A_CustAddr ORDER BY CustAddrID"));
    ASSERT_EQ(addrs.size(), wantAddr.size());
    for (int i = 0; i < wantAddr.size(); ++i) {
        const TTarnwellAddr &a = wantAddr[i];
        SCOPED_TRACE(a.Id);
        TRow expected{a.RecvMan, a.Mobile, a.Tel, a.Postcode, a.RecvAddr};
        // The first generation supplies no company or F values, so those seven columns must be
        // NULL and not empty strings.
        if (gen == 1)
            expected << QVariant() << QVariant() << QVariant() << QVariant() << QVariant() << QVariant() << QVariant();
        else
            expected << a.CorpName << a.F[0] << a.F[1] << a.F[2] << a.F[3] << a.F[4] << a.F[5];
        expected << QVariant() << QVariant() << QVariant() << QVariant() << QVariant() << QVariant();
        for (int c = 0; c < expected.size(); ++c) {
            // Tested apart from the text because toString gives an empty string for NULL too, and
            // the line below could not tell the two cases apart.
            EXPECT_EQ(addrs[i][c].isNull(), expected[c].isNull()) << "column " << c;
            EXPECT_EQ(addrs[i][c].toString(), expected[c].toString()) << "column " << c;
        }
    }

    // Settings, as stored: a new settings object reads the table.
    TAppParam stored(conn.get());
    // The first generation brings no custom text, so the ninth value is still the one SetUp
    // stored. The second generation replaces all nine.
    if (gen == 1) {
        EXPECT_EQ(senderValues(stored),
                  (QStringList{QStringLiteral("服装"), QStringLiteral("王小镕"), QStringLiteral("丹江口武当贸易有限公司"),
                               QStringLiteral("湖北省十堰市丹江口市太和路 18 号"), QStringLiteral("442714"),
                               QStringLiteral("0719-5665888"), QStringLiteral("13800001111"), QStringLiteral("小镕"),
                               QStringLiteral("原自定义信息")}));
    } else {
        EXPECT_EQ(senderValues(stored),
                  (QStringList{QStringLiteral("数码配件"), QStringLiteral("赵堃"), QStringLiteral("杭州西子数码有限公司"),
                               QStringLiteral("浙江省杭州市西湖区文三路 90 号\r\n东部软件园 2 号楼"),
                               QStringLiteral("310012"), QStringLiteral("0571-88886666"), QStringLiteral("13900002222"),
                               QStringLiteral("小赵"), QStringLiteral("易碎品，请轻拿轻放")}));
    }
    // The caller's settings object must hold the new values as well, without being loaded again.
    EXPECT_EQ(senderValues(*settings), senderValues(stored));

    // Committed: another connection sees the rows.
    auto second = openSecond();
    EXPECT_EQ(selectRows(*second, QStringLiteral("SELECT CustAddrID FROM A_CustAddr")).size(), 303);
    EXPECT_EQ(selectRows(*second, QStringLiteral("SELECT ReportID FROM A_Report WHERE RptType = 1")).size(), builtIn + 3);
}

// Runs the suite once for each generation and names the runs First and Second instead of by index.
INSTANTIATE_TEST_SUITE_P(Generations, TarnwellGenerationTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param == 1 ? std::string("First") : std::string("Second");
                         });

// Asks for no generated addresses, so what is left are the fixture's six special rows with
// recipient and address empty or NULL in different combinations.
TEST_F(TarnwellTest, RecipientOrAddressIsEnoughAndEmptyMeansNullToo)
{
    const QString file = writeOld(StandardTarnwellFixture(2, 0));
    TTarnwellImp imp(conn.get(), settings.get());
    ASSERT_TRUE(imp.ConnectDB(file)) << imp.ErrMessage().toStdString();
    ASSERT_TRUE(imp.DoImp()) << imp.ErrMessage().toStdString();

    // Of the six rows only those with a recipient or an address come in;
    // what is empty or NULL stays so.
    const QList<TRow> rows =
        selectRows(*conn, QStringLiteral("SELECT RecvName, RecvAddr FROM A_CustAddr ORDER BY CustAddrID"));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(imp.CountAddr(), 3);
    // In key order. QVariant() stands for NULL and an empty literal for an empty string; a
    // recipient of either kind passes as long as the address has text.
    const QList<std::pair<QVariant, QVariant>> want{
        {QStringLiteral(""), QStringLiteral("上海市浦东新区世纪大道 100 号")},
        {QVariant(), QStringLiteral("广州市天河区体育西路 1 号")},
        {QStringLiteral("钱镕"), QStringLiteral("")},
    };
    for (int i = 0; i < want.size(); ++i) {
        EXPECT_EQ(rows[i][0].isNull(), want[i].first.isNull()) << i;
        EXPECT_EQ(rows[i][0].toString(), want[i].first.toString()) << i;
        EXPECT_EQ(rows[i][1].toString(), want[i].second.toString()) << i;
    }
}

// ---------------------------------------------------------------- sender settings

TEST_F(TarnwellTest, SenderValuesMissingFromTheOlderDatabase)
{
    // One variation of the older database: `change` edits the standard fixture before it is
    // written, and `want` lists the nine sender values expected in our table afterwards.
    struct Case {
        const char *name;
        int generation;
        std::function<void(TTarnwellFixture &)> change;
        QStringList want; // as senderValues; kKeep: the value from before
    };
    // A marker that differs from an empty string, because an empty entry in `want` means that the
    // import has emptied the value.
    const QString kKeep = QStringLiteral("<keep>");
    auto deliver = [](QList<QPair<QString, QString>> fields) {
        // Captures the fields by value: the returned function is stored in the case list and runs
        // long after the argument of `deliver` has gone.
        return [fields](TTarnwellFixture &f) {
            for (TTarnwellParam &p : f.Params)
                if (p.Code == QLatin1String("Deliver"))
                    p.ValueBlob = TarnwellDeliverDocument(fields);
        };
    };
    const QList<Case> cases{
        {"first generation without a company row keeps the company", 1,
         [](TTarnwellFixture &f) {
             // Removes the row altogether. A missing row means there is nothing to take over, so
             // the company from before the import has to stay.
             f.Params.erase(std::remove_if(f.Params.begin(), f.Params.end(),
                                           [](const TTarnwellParam &p) { return p.Code == QLatin1String("CompanyName"); }),
                            f.Params.end());
         },
         {QStringLiteral("服装"), QStringLiteral("王小镕"), kKeep, QStringLiteral("湖北省十堰市丹江口市太和路 18 号"),
          QStringLiteral("442714"), QStringLiteral("0719-5665888"), QStringLiteral("13800001111"), QStringLiteral("小镕"),
          kKeep}},
        {"second generation without UserCustom empties the custom text", 2,
         deliver({{QStringLiteral("SendName"), QStringLiteral("赵堃")},
                  {QStringLiteral("DeliverMobile"), QStringLiteral("13900002222")}}),
         {QStringLiteral("数码配件"), QStringLiteral("赵堃"), QString(), QString(), QString(), QString(),
          QStringLiteral("13900002222"), QString(), QString()}},
        {"second generation with an unreadable document empties all eight", 2,
         [](TTarnwellFixture &f) {
             // The row exists but its document breaks off inside a tag. That counts as a document
             // without values, so eight settings are emptied, while the goods type, which does not
             // come from this row, still arrives.
             for (TTarnwellParam &p : f.Params)
                 if (p.Code == QLatin1String("Deliver"))
                     p.ValueBlob = TarnwellGbk(QStringLiteral("这不是文档 <Item"));
         },
         {QStringLiteral("数码配件"), QString(), QString(), QString(), QString(), QString(), QString(), QString(),
          QString()}},
        {"second generation without a Deliver row keeps the sender", 2,
         [](TTarnwellFixture &f) {
             // The counterpart to the unreadable document: with no row at all, the eight values
             // are kept instead of emptied.
             f.Params.erase(std::remove_if(f.Params.begin(), f.Params.end(),
                                           [](const TTarnwellParam &p) { return p.Code == QLatin1String("Deliver"); }),
                            f.Params.end());
         },
         {QStringLiteral("数码配件"), kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts again from a fresh database, otherwise the values to be kept would be those the
        // previous case imported.
        TearDown();
        SetUp();
        const QStringList before = senderValues(*settings);
        // Makes sure the value to be kept is not empty, since kept and emptied would otherwise
        // look the same.
        ASSERT_EQ(before[2], QStringLiteral("原公司"));
        QStringList want = c.want;
        // Puts the values from before the import in place of the markers, so that the whole list
        // can be compared at once.
        for (int i = 0; i < want.size(); ++i)
            if (want[i] == kKeep)
                want[i] = before[i];
        TTarnwellFixture f = StandardTarnwellFixture(c.generation, 0);
        c.change(f);
        TTarnwellImp imp(conn.get(), settings.get());
        ASSERT_TRUE(imp.ConnectDB(writeOld(f))) << imp.ErrMessage().toStdString();
        ASSERT_TRUE(imp.DoImp()) << imp.ErrMessage().toStdString();
        TAppParam stored(conn.get());
        EXPECT_EQ(senderValues(stored), want);
    }
}

// ---------------------------------------------------------------- rows that do not fit

TEST_F(TarnwellTest, RowThatDoesNotFitIsListedAndTheOthersComeIn)
{
    TTarnwellFixture f = StandardTarnwellFixture(2, 20);
    TTarnwellAddr big;
    big.Id = 500;
    big.RecvMan = QStringLiteral("孙长");
    // 300 characters (400 bytes in the older column); ours holds 255.
    big.RecvAddr = QString(100, QChar(0x5730)) + QString(200, QLatin1Char('1'));
    // The 100 Chinese characters take two bytes each and the 200 digits one, which gives the 400
    // bytes. The message below has to count characters instead and say 300.
    f.Addrs << big;
    TTarnwellImp imp(conn.get(), settings.get());
    ASSERT_TRUE(imp.ConnectDB(writeOld(f))) << imp.ErrMessage().toStdString();
    ASSERT_TRUE(imp.DoImp()) << imp.ErrMessage().toStdString();

    ASSERT_EQ(imp.SkippedRows().size(), 1);
    const QString line = imp.SkippedRows().first();
    // The line has to let the user find the row again, so it is checked for the key, the recipient
    // and the actual length.
    EXPECT_TRUE(line.contains(QStringLiteral("500")) && line.contains(QStringLiteral("孙长")) &&
                line.contains(QStringLiteral("地址有 300 个字")))
        << line.toStdString();
    EXPECT_EQ(imp.CountAddr(), 24); // rows read, the skipped one included
    // With skipped rows the text opens differently from the plain success message and gives the
    // number read. Just the beginning is compared, as the skipped rows are listed after the line
    // break.
    EXPECT_TRUE(imp.ResultText().startsWith(QStringLiteral("导入完成。共读取地址 24 条，快递单模板 3 个，其中 1 条没有导入：\n")))
        << imp.ResultText().toStdString();
    // 20 generated rows plus the fixture's 3; the long one is absent though it was counted as
    // read.
    EXPECT_EQ(selectRows(*conn, QStringLiteral("SELECT 1 FROM A_CustAddr")).size(), 23);
}

// ---------------------------------------------------------------- files refused

TEST_F(TarnwellTest, FileOfAnotherNameIsRefusedBeforeAnyConnection)
{
    const QString good = writeOld(StandardTarnwellFixture(2, 0));
    const QString dir = oldDir.path() + QStringLiteral("/names");
    QDir().mkpath(dir);
    // Writes a file into the folder and returns its path. The local QFile closes on return, so the
    // bytes are on disk before the file is checked.
    auto place = [&](const QString &name, const QByteArray &contents) {
        const QString file = dir + QLatin1Char('/') + name;
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(contents);
        return file;
    };
    QFile g(good);
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    // Real database contents for the copies under other names, so that the name alone can be the
    // reason for refusing them.
    const QByteArray database = g.readAll();
    g.close();

    const QString nameText = QStringLiteral("数据库文件名称应为 [Tarnwell.fdb]！");
    struct Case {
        QString file;
        QString want; // empty: connects
    };
    const QList<Case> cases{
        // Not even a database: an engine that had been asked would say so.
        {place(QStringLiteral("Other.fdb"), QByteArray(4096, 'x')), nameText},
        {place(QStringLiteral("Tarnwell.fdb.bak"), database), nameText},
        {place(QStringLiteral("MyTarnwell.fdb"), database), nameText},
        {dir + QStringLiteral("/sub/Tarnwell.fdb"), QStringLiteral("指定的数据库文件不存在！")},
        {place(QStringLiteral("TARNWELL.FDB"), database), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // The static check and ConnectDB must come to the same verdict with the same text. Letter
        // case does not matter: TARNWELL.FDB is accepted.
        EXPECT_EQ(TTarnwellImp::CheckDBFile(c.file), c.want);
        TTarnwellImp imp(conn.get(), settings.get());
        EXPECT_EQ(imp.ConnectDB(c.file), c.want.isEmpty());
        EXPECT_EQ(imp.ErrMessage(), c.want);
        EXPECT_EQ(imp.Connected(), c.want.isEmpty());
        if (!c.want.isEmpty()) {
            // Without a connection DoImp has to fail rather than start on nothing.
            EXPECT_FALSE(imp.DoImp());
        }
    }
    EXPECT_EQ(selectRows(*conn, QStringLiteral("SELECT 1 FROM A_CustAddr")).size(), 0);
}

// Takes a good file, changes version fields in its header and checks that the refusal names the
// version and the way out: gbak for an older structure, a newer version of the program for a later
// one.
TEST_F(TarnwellTest, FileOfAnOlderEngineGetsTheWayToConvertIt)
{
    const QString good = writeOld(StandardTarnwellFixture(1, 0));
    QFile g(good);
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    const QByteArray database = g.readAll();
    g.close();
    ASSERT_GT(database.size(), 64);
    // Bytes 18 and 19 are one little-endian number, 0x800c: structure 12 with the family flag
    // 0x8000. The patches below rest on this layout, so it is confirmed first.
    ASSERT_EQ(quint8(database[18]), 0x0c); // on-disk structure 12 ...
    ASSERT_EQ(quint8(database[19]), 0x80); // ... of this engine family

    struct Case {
        QList<QPair<int, quint16>> patches; // offset, little-endian value
        bool byHeader;                      // refused before attaching
        QStringList want;
    };
    // The structure version at 18 (with the engine family's flag), the
    // minor version of older structures at 62; structure 12 keeps its
    // platform at 60 … 63 and its minor version at 64.
    const QList<Case> cases{
        {{{18, 0x800b}, {62, 2}}, true,
         {QStringLiteral("11.2"), QStringLiteral("gbak -b"), QStringLiteral("gbak -c"), QStringLiteral("备份"),
          QStringLiteral("恢复")}},
        {{{18, 0x800a}, {62, 1}}, true, {QStringLiteral("10.1"), QStringLiteral("gbak -b"), QStringLiteral("gbak -c")}},
        {{{18, 0x800d}}, true, {QStringLiteral("13"), QStringLiteral("更新版本")}},
        // Let through by the header check; the engine refuses.
        {{{64, 9}}, false, {QStringLiteral("12.9"), QStringLiteral("更新版本")}},
        {{{62, 0x0009}}, false, {QStringLiteral("不兼容"), QStringLiteral("gbak -b"), QStringLiteral("gbak -c")}},
    };
    int n = 0;
    for (const Case &c : cases) {
        // Taken before the counter goes up, so trace 0 belongs to folder ods1.
        SCOPED_TRACE(n);
        QByteArray patched = database;
        for (const auto &[offset, value] : c.patches) {
            // Low byte first: 0x800b at offset 18 writes 0x0b to 18 and 0x80 to 19, which reads
            // back as structure 11. With 2 at offset 62 the message must say 11.2.
            patched[offset] = char(value & 0xff);
            patched[offset + 1] = char(value >> 8);
        }
        const QString dir = oldDir.path() + QStringLiteral("/ods%1").arg(++n);
        QDir().mkpath(dir);
        const QString file = dir + QStringLiteral("/Tarnwell.fdb");
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(patched);
        // Closed before the import opens the file, so that no patched byte is still waiting in the
        // buffer.
        out.close();

        TTarnwellImp imp(conn.get(), settings.get());
        EXPECT_FALSE(imp.ConnectDB(file));
        EXPECT_FALSE(imp.Connected());
        // A file refused by its header gives a text here. For the others the check is silent and
        // the failure of ConnectDB comes from the attempt to attach.
        EXPECT_EQ(TTarnwellImp::CheckFileVersion(file).isEmpty(), !c.byHeader);
        if (c.byHeader) {
            EXPECT_EQ(imp.ErrMessage(), TTarnwellImp::CheckFileVersion(file));
        }
        for (const QString &w : c.want)
            EXPECT_TRUE(imp.ErrMessage().contains(w)) << w.toStdString() << " in " << imp.ErrMessage().toStdString();
    }
    // The file as written opens.
    EXPECT_EQ(TTarnwellImp::CheckFileVersion(good), QString());
    // The counter-check: the same bytes without patches connect, so the refusals above come from
    // the patched fields.
    TTarnwellImp imp(conn.get(), settings.get());
    EXPECT_TRUE(imp.ConnectDB(good)) << imp.ErrMessage().toStdString();
}

// ---------------------------------------------------------------- failures keep nothing

TEST_F(TarnwellTest, FailureOrStopMidwayLeavesOurDatabaseAsItWas)
{
    struct Case {
        const char *name;
        bool withAddressTable;
        int stopAfterAddresses; // -1: never
        QString want;
    };
    const QList<Case> cases{
        {"the address table is missing", false, -1, QStringLiteral("导入失败")},
        {"stopped during the addresses", true, 10, QStringLiteral("导入已取消，没有导入任何数据。")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const QStringList before = snapshot(*conn);
        const QStringList sendersBefore = senderValues(*settings);
        TTarnwellFixture f = StandardTarnwellFixture(2, 50);
        // Without this table the import fails once it needs the addresses, and nothing from the
        // settings or templates may stay behind.
        f.WithAddressTable = c.withAddressTable;
        TTarnwellImp imp(conn.get(), settings.get());
        bool reachedAddresses = false;
        imp.SetOnProgress([&](TTarnwellImp::TStep step, int done, int) {
            // Stays true once set, so it tells after the run whether the address step was ever
            // reported.
            reachedAddresses = reachedAddresses || step == TTarnwellImp::TStep::Addresses;
            // Returns false, which cancels, at the tenth address. A limit of -1 never matches, as
            // `done` counts upwards.
            return !(step == TTarnwellImp::TStep::Addresses && done == c.stopAfterAddresses);
        });
        ASSERT_TRUE(imp.ConnectDB(writeOld(f))) << imp.ErrMessage().toStdString();

        EXPECT_FALSE(imp.DoImp());
        EXPECT_TRUE(imp.ErrMessage().startsWith(c.want)) << imp.ErrMessage().toStdString();
        EXPECT_EQ(imp.ResultText(), imp.ErrMessage());
        EXPECT_EQ(reachedAddresses, c.withAddressTable);
        EXPECT_EQ(imp.CountAddr(), 0);
        EXPECT_EQ(imp.CountReport(), 0);
        // Checked over our own connection and then over a second one: the first would still show
        // pending rows, the second shows what has been committed.
        EXPECT_EQ(snapshot(*conn), before);
        EXPECT_EQ(snapshot(*openSecond()), before);
        // The settings object forgot the values it had taken in.
        EXPECT_EQ(senderValues(*settings), sendersBefore);

        // Nothing is left half open: the same import without the stop
        // goes through.
        if (c.withAddressTable) {
            // An empty function takes the callback away, and with it the stop. The same importer
            // then runs again without a new ConnectDB, so its connection to the older file must
            // have survived the cancelled run.
            imp.SetOnProgress({});
            EXPECT_TRUE(imp.DoImp()) << imp.ErrMessage().toStdString();
            // 50 generated rows plus the fixture's 3, counted from zero again after the cancelled
            // run.
            EXPECT_EQ(imp.CountAddr(), 53);
            EXPECT_EQ(selectRows(*openSecond(), QStringLiteral("SELECT 1 FROM A_CustAddr")).size(), 53);
            EXPECT_EQ(settings->SendName(), QStringLiteral("赵堃"));
        }
    }
}
