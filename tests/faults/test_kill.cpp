// The windowless commands killed with SIGKILL half-way: the database must
// pass the engine's validation, hold only whole units of work, and serve the
// next run and the next start as if nothing had happened.
#include "tests/faults/FaultSupport.h"

#include "data/Entities.h"
#include "data/dmMain.h"
#include "import/ImpExcel.h"
#include "settings/U_Param.h"
#include "taobao/TaobaoApi.h"
#include "tests/TestSupport.h"
#include "tests/import/WorkbookFixtures.h"
#include "tools/DevServer/DevServer.h"
#include "tools/DevServer/TaobaoStandIn.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

namespace {

// Bytes the process holds open under folder (unnamed temporary files
// included, which a directory listing never shows).
qint64 BytesOpenUnder(const QProcess &p, const QString &folder)
{
    qint64 total = 0;
    const QString fdDir = QStringLiteral("/proc/%1/fd").arg(p.processId());
    for (const QString &fd : QDir(fdDir).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        const QString link = QFile::symLinkTarget(fdDir + QLatin1Char('/') + fd);
        if (!link.startsWith(folder + QLatin1Char('/')))
            continue;
        struct stat st {};
        if (::stat(QFile::encodeName(fdDir + QLatin1Char('/') + fd).constData(), &st) == 0)
            total += st.st_size;
    }
    return total;
}

void Figure(const QString &text)
{
    std::printf("[figure] %s\n", qPrintable(text));
    std::fflush(stdout);
}

int Count(const char *sql)
{
    return QueryValue(QString::fromUtf8(sql)).toInt();
}

// ---------------------------------------------------------------- printing

int PdfPages(const QString &pdf)
{
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {pdf});
    info.waitForFinished(60000);
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)"))
                                          .match(QString::fromUtf8(info.readAllStandardOutput()));
    return info.exitCode() == 0 && m.hasMatch() ? m.captured(1).toInt() : -1;
}

void AddAddresses(int n)
{
    TykIBConn conn(TykIBConnString{QString(), TDBHelper::GetDBFile(), QStringLiteral("sysdba"), QString()});
    ASSERT_TRUE(conn.ConnectDB(true));
    TykBatchScope batch(&conn);
    TxA_CustAddr a(&conn);
    for (int i = 0; i < n; ++i) {
        a.Clear();
        a.SetRecvName(QStringLiteral("收件人%1").arg(i + 1));
        a.SetRecvMobile(QString::number(13800000000LL + i));
        a.SetRecvProv(QStringLiteral("浙江省"));
        a.SetRecvCity(QStringLiteral("杭州市"));
        a.SetRecvAddr(QStringLiteral("文三路%1号").arg(i + 1));
        ASSERT_TRUE(a.Insert()) << a.ErrMsg().toStdString();
    }
    ASSERT_TRUE(batch.Commit()) << batch.ErrMsg().toStdString();
}

TEST(KillMidWay, PrintingWaybillsLeavesNoHalfPdfAndNoHalfMarkedBatch)
{
    const int n = FaultSize(300, 5000);
    QTemporaryDir outDir;
    const QString pdf = outDir.filePath(QStringLiteral("waybills.pdf"));
    const QStringList args{QStringLiteral("--print-pdf"), pdf, QStringLiteral("--template"), QStringLiteral("1")};

    // A whole run first, to know how long each phase takes on this machine.
    ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
    AddAddresses(n);
    const QString dbFolder = QFileInfo(TDBHelper::GetDBFile()).absolutePath();
    qint64 dbOpenAt = -1;
    const TRun whole = RunBrivane(args, [&](QProcess &p, qint64 ms) {
        if (dbOpenAt < 0 && BytesOpenUnder(p, dbFolder) > 0)
            dbOpenAt = ms;
        return false;
    });
    ASSERT_EQ(whole.rc, 0) << whole.err.toStdString();
    const qint64 pdfSize = QFileInfo(pdf).size();
    ASSERT_EQ(PdfPages(pdf), n);
    ASSERT_GE(dbOpenAt, 0);
    Figure(QStringLiteral("--print-pdf of %1 waybills: %2 ms, PDF %3 KB; database open at %4 ms")
               .arg(n).arg(whole.ms).arg(pdfSize / 1024).arg(dbOpenAt));

    // The addresses are read, marked and drawn together; the PDF reaches its
    // folder only at the end, under its name once whole. Each moment is a share
    // of the timed run from the database's opening; on a machine whose load
    // fell since, the run may end before it: then again, sooner.
    struct Case {
        const char *what;
        std::function<bool(QProcess &, qint64 ms, qint64 openAt, double share)> when;
    };
    const QList<Case> cases = {
        {"while the addresses are marked and drawn",
         [&](QProcess &, qint64 ms, qint64 openAt, double share) {
             return ms >= openAt + qint64(double(whole.ms - dbOpenAt) / 2 * share);
         }},
        {"while the PDF is written",
         [&](QProcess &p, qint64 ms, qint64 openAt, double share) {
             return BytesOpenUnder(p, outDir.path()) > 0 ||
                    ms >= openAt + qint64(double(whole.ms - dbOpenAt) * 9 / 10 * share);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TRun killed;
        for (double share = 1;; share /= 2) {
            ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
            AddAddresses(n);
            QFile::remove(pdf);
            qint64 openAt = -1;
            killed = RunBrivane(args, [&](QProcess &p, qint64 ms) {
                // Timed from the database's opening, which the process shows.
                if (openAt < 0 && BytesOpenUnder(p, dbFolder) > 0)
                    openAt = ms;
                return openAt >= 0 && c.when(p, ms, openAt, share);
            });
            // Killed after its commit (ending): too late as well.
            if ((killed.killed && Count("SELECT COUNT(*) FROM A_CustAddr WHERE ReportID = 1") == 0) ||
                share < 0.1)
                break;
        }
        ASSERT_TRUE(killed.killed) << "ended before the kill, exit " << killed.rc << ": " << killed.err.toStdString();
        Figure(QStringLiteral("--print-pdf of %1 killed %2 after %3 ms").arg(n).arg(QString::fromUtf8(c.what)).arg(killed.ms));

        EXPECT_EQ(ValidateDatabase(TDBHelper::GetDBFile()).toStdString(), std::string());
        // The marks of a batch are committed once its PDF is complete: a
        // killed batch has marked none.
        const int marked = Count("SELECT COUNT(*) FROM A_CustAddr WHERE ReportID = 1");
        EXPECT_EQ(marked, 0);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM A_CustAddr"), n);
        // Either no file at all or a whole one; never the first pages of a
        // batch that looks printed.
        if (QFileInfo::exists(pdf)) {
            EXPECT_EQ(PdfPages(pdf), n) << "a partial PDF was left behind";
        }
        EXPECT_EQ(QDir(outDir.path()).entryList(QDir::Files | QDir::Hidden).size(), QFileInfo::exists(pdf) ? 1 : 0);

        // The same print again goes through as if nothing had happened.
        const TRun again = RunBrivane(args);
        EXPECT_EQ(again.rc, 0) << again.err.toStdString();
        EXPECT_EQ(PdfPages(pdf), n);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM A_CustAddr WHERE ReportID = 1"), n);
    }
    EXPECT_EQ(WindowStartsCleanly(), QString());
}

// ---------------------------------------------------------------- orders

const QString kAppKey = QStringLiteral("21436587");
const QString kSecret = QStringLiteral("sEcr3t-kill");
const QString kKeyText = QStringLiteral("key-text");
const QString kToken = QStringLiteral("6100c0ffee0718293a4b5c6d7e8f91");

void Authorise()
{
    TykIBConn conn(TykIBConnString{QString(), TDBHelper::GetDBFile(), QStringLiteral("sysdba"), QString()});
    ASSERT_TRUE(conn.ConnectDB(true)) << conn.ErrMsg().toStdString();
    // Sealed with the key of the program's configuration folder, which goes
    // by the application's name.
    const QString ownName = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QStringLiteral("Brivane"));
    TAppParam param(&conn);
    param.SetTaobaoActive(true);
    param.SetTbAccessToken(kToken);
    param.SetTbUsername(QStringLiteral("测试卖家"));
    param.UpdateFile();
    QCoreApplication::setApplicationName(ownName);
}

QDateTime LastOrderTime()
{
    TykIBConn conn(TykIBConnString{QString(), TDBHelper::GetDBFile(), QStringLiteral("sysdba"), QString()});
    EXPECT_TRUE(conn.ConnectDB(true)) << conn.ErrMsg().toStdString();
    return TAppParam(&conn).TbLastOrderTime();
}

// Every address has the goods lines of its trades, each trade all of its
// lines; no goods line hangs on no address.
void ExpectWholeOrders(int goodsLines)
{
    EXPECT_EQ(Count("SELECT COUNT(*) FROM A_CustAddr a WHERE NOT EXISTS "
                    "(SELECT 1 FROM A_TransItem t WHERE t.CustAddrID = a.CustAddrID)"),
              0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM A_TransItem t WHERE NOT EXISTS "
                    "(SELECT 1 FROM A_CustAddr a WHERE a.CustAddrID = t.CustAddrID)"),
              0);
    EXPECT_EQ(QueryValue(QStringLiteral("SELECT COUNT(*) FROM (SELECT CustAddrID, TransCode, COUNT(*) AS c "
                                        "FROM A_TransItem GROUP BY CustAddrID, TransCode) WHERE c <> %1")
                             .arg(goodsLines))
                  .toInt(),
              0);
}

TEST(KillMidWay, OrderDownloadKeepsEveryTradeForTheNextDownload)
{
    const int trades = FaultSize(1500, 10000);
    const int receivers = trades * 2 / 3;
    const int goods = 3;
    const int pages = (trades + 49) / 50;

    TDevServer server;
    server.Taobao().SetAccount({kAppKey, kSecret, kToken, QStringLiteral("测试卖家")});
    server.Taobao().SetTradeCount(trades);
    server.Taobao().SetReceiverCount(receivers);
    server.Taobao().SetGoodsLines(goods);
    // Paid over the last days, long before the kill: a download whose window
    // moved past them would never see them again.
    server.Taobao().SetTradeTimes(QDateTime::currentDateTime().addDays(-10), 60);
    ASSERT_TRUE(server.Start());
    ScopedAppConf conf({
        QStringLiteral("TaobaoApiUrl=") + server.Url() + QStringLiteral("/router/rest"),
        QStringLiteral("TaobaoAppKey=") + kAppKey,
        QStringLiteral("TaobaoAppSecret=") + EncipherSecret(kSecret, kKeyText),
        QStringLiteral("TaobaoSecretKeyText=") + kKeyText,
    });
    const auto listCalls = [&server] {
        int n = 0;
        for (const TTaobaoRestCall &c : server.Taobao().RestCalls())
            n += c.Param(QStringLiteral("method")).startsWith(QStringLiteral("taobao.trades.sold")) ? 1 : 0;
        return n;
    };

    // A whole download first: how long the writing after the last page
    // takes here.
    ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
    Authorise();
    qint64 lastPageAt = -1;
    const TRun whole = RunBrivane({QStringLiteral("--download-orders")}, [&](QProcess &, qint64 ms) {
        if (lastPageAt < 0 && listCalls() >= pages)
            lastPageAt = ms;
        return false;
    });
    ASSERT_EQ(whole.rc, 0) << whole.err.toStdString();
    ASSERT_GE(lastPageAt, 0);
    Figure(QStringLiteral("--download-orders of %1 trades (%2 pages): %3 ms, of which %4 ms after the last page; %5")
               .arg(trades).arg(pages).arg(whole.ms).arg(whole.ms - lastPageAt).arg(whole.out));

    struct Case {
        const char *what;
        int afterPages;   // kill once this many list pages were asked for
        qint64 thenWaitMs; // and this much later
    };
    const QList<Case> cases = {
        {"half-way through the pages", pages / 2, 0},
        {"while the addresses are written", pages, (whole.ms - lastPageAt) / 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
        Authorise();
        const QDateTime windowBefore = LastOrderTime();
        server.Taobao().ClearRestLog();
        // The wait comes from the timed run; on a machine whose load fell
        // since, the writing may end before it (the kill then finds the run
        // ended, or ending: the window moved): then again, sooner.
        TRun killed;
        for (qint64 wait = c.thenWaitMs;; wait /= 2) {
            qint64 seenAt = -1;
            killed = RunBrivane({QStringLiteral("--download-orders")}, [&](QProcess &, qint64 ms) {
                if (seenAt < 0 && listCalls() >= c.afterPages)
                    seenAt = ms;
                return seenAt >= 0 && ms >= seenAt + wait;
            });
            if ((killed.killed && LastOrderTime() == windowBefore) || wait == 0)
                break;
            ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
            Authorise();
            server.Taobao().ClearRestLog();
        }
        ASSERT_TRUE(killed.killed) << "ended before the kill: " << killed.out.toStdString() << killed.err.toStdString();
        const int addressesAfterKill = Count("SELECT COUNT(*) FROM A_CustAddr");
        Figure(QStringLiteral("--download-orders of %1 trades killed %2 after %3 ms: %4 addresses stored")
                   .arg(trades).arg(QString::fromUtf8(c.what)).arg(killed.ms).arg(addressesAfterKill));
        EXPECT_EQ(ValidateDatabase(TDBHelper::GetDBFile()).toStdString(), std::string());
        ExpectWholeOrders(goods);
        // Nothing stored, so the download window has not moved either: moved
        // on its own, it would hide these trades from every later download.
        EXPECT_EQ(LastOrderTime(), windowBefore);

        // The next download brings what the killed one did not store, once.
        const TRun next = RunBrivane({QStringLiteral("--download-orders")});
        EXPECT_EQ(next.rc, 0) << next.err.toStdString();
        Figure(QStringLiteral("the download after: %1 ms, %2").arg(next.ms).arg(next.out));
        EXPECT_EQ(Count("SELECT COUNT(*) FROM A_CustAddr"), receivers);
        EXPECT_EQ(Count("SELECT COUNT(DISTINCT TransCode) FROM A_TransItem"), trades);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM A_TransItem"), trades * goods);
        ExpectWholeOrders(goods);
    }
    EXPECT_EQ(WindowStartsCleanly(), QString());
}

// ---------------------------------------------------------------- import

TEST(KillMidWay, ExcelImportKeepsWholeBatchesAndCompletesOnTheNextRun)
{
    const int rows = FaultSize(3500, 50000);
    QTemporaryDir dir;
    const QString book = dir.filePath(QStringLiteral("list.xlsx"));
    const TFixtureSheet sheet = AddressSheet(QStringLiteral("Sheet1"), rows);
    ASSERT_TRUE(WriteFixtureXlsx(book, {sheet}));
    const QStringList args{QStringLiteral("--import-addresses"), book};

    ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
    const qint64 seedSize = QFileInfo(TDBHelper::GetDBFile()).size();
    // The file grows as the batches are committed: from its first growth
    // to the end the rows go in.
    const auto growing = [&] { return QFileInfo(TDBHelper::GetDBFile()).size() > seedSize; };
    qint64 firstGrowth = -1;
    const TRun whole = RunBrivane(args, [&](QProcess &, qint64 ms) {
        if (firstGrowth < 0 && growing())
            firstGrowth = ms;
        return false;
    });
    ASSERT_EQ(whole.rc, 0) << whole.err.toStdString();
    ASSERT_GE(firstGrowth, 0);
    const qint64 grown = QFileInfo(TDBHelper::GetDBFile()).size() - seedSize;
    Figure(QStringLiteral("--import-addresses of %1 rows: %2 ms, database grew %3 KB, the first time at %4 ms")
               .arg(rows).arg(whole.ms).arg(grown / 1024).arg(firstGrowth));

    // The moment comes from the timed run, whose end counts the program's
    // own ending (long under the sanitizers): when every row was in by then,
    // again, sooner.
    TRun killed;
    int stored = 0;
    for (double share = 1;; share /= 2) {
        ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
        qint64 grewAt = -1;
        killed = RunBrivane(args, [&](QProcess &, qint64 ms) {
            if (grewAt < 0 && growing())
                grewAt = ms;
            return grewAt >= 0 && ms >= grewAt + qint64(double(whole.ms - firstGrowth) / 2 * share);
        });
        ASSERT_TRUE(killed.killed) << "ended before the kill: " << killed.out.toStdString();
        stored = Count("SELECT COUNT(*) FROM A_CustAddr");
        if (stored < rows || share < 0.1)
            break;
    }
    Figure(QStringLiteral("--import-addresses of %1 rows killed after %2 ms: %3 rows stored").arg(rows).arg(killed.ms).arg(stored));
    EXPECT_EQ(ValidateDatabase(TDBHelper::GetDBFile()).toStdString(), std::string());
    // Rows go in by batches; a killed batch is not there at all.
    EXPECT_LT(stored, rows);
    EXPECT_EQ(stored % TAddressImporter::kBatchSize, 0) << stored;
    // Each stored row is the workbook's row, every field of it.
    const auto expectRowsWhole = [&] {
        EXPECT_EQ(Count("SELECT COUNT(*) FROM A_CustAddr WHERE RecvName IS NULL OR RecvMobile IS NULL "
                        "OR RecvAddr IS NULL OR RecvZip IS NULL OR CorpName IS NULL"),
                  0);
        EXPECT_EQ(QueryValue(QStringLiteral("SELECT COUNT(*) FROM A_CustAddr WHERE RecvName <> '客户' || "
                                            "CAST(CAST(RecvMobile AS BIGINT) - 13800000000 + 1 AS VARCHAR(10))"))
                      .toInt(),
                  0);
    };
    expectRowsWhole();

    // Run again leaving out what is there: the book is complete, once.
    const TRun rest = RunBrivane(args + QStringList{QStringLiteral("--skip-duplicates")});
    EXPECT_EQ(rest.rc, 0) << rest.err.left(2000).toStdString();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM A_CustAddr"), rows);
    EXPECT_EQ(Count("SELECT COUNT(DISTINCT RecvMobile) FROM A_CustAddr"), rows);
    expectRowsWhole();
    EXPECT_EQ(WindowStartsCleanly(), QString());
}

} // namespace
