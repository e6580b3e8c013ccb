// What a backup of a full address book costs, and what its compression
// saves: 50,000 addresses with one goods line each, backed up (gzip at
// level 6, with the verifying restore) and restored once.
//
//   cmake --build build --target bench_backup && build/bin/bench_backup

#include "data/DbBackup.h"
#include "data/Entities.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Also the highest ID, as fill numbers the rows from 1 up to and including this value.
constexpr int kRows = 50000;

// Text as varied as a seller's: random names, numbers and streets, so that
// the figure is not flattered by rows that repeat each other.
void fill(TykIBConn &conn)
{
    static const char *const provs[] = {"广东省", "浙江省", "江苏省", "上海", "北京", "四川省", "湖北省", "山东省"};
    // UTF-16, so that one index is one whole character. That holds only for characters of a single
    // unit; one outside the basic plane would be cut in half by pick.
    static const char16_t surnames[] = u"王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡余杜叶程苏魏吕丁任沈";
    static const char16_t given[] = u"伟芳娜秀敏静丽强磊军洋勇艳杰娟涛明超霞平刚桂英华玉兰萍红鹏飞宇浩然欣怡子轩梓涵";
    // The fixed seed gives the same names, numbers and prices in every run, so sizes can be
    // compared between runs. The draws form one sequence: adding or removing one changes every
    // value after it.
    QRandomGenerator rnd(20270103);
    const auto pick = [&](const char16_t *set, int n) { return QChar(set[rnd.bounded(n)]); };
    // Both statements are prepared once and only their parameters change per row, so parsing the
    // SQL is not repeated 50,000 times.
    FbStatement addr(&conn.Database());
    addr.Prepare(QStringLiteral(
        "INSERT INTO A_CustAddr (CustAddrID, ALabel, CustCode, RecvName, RecvMobile, RecvZip, RecvProv, RecvCity, "
        "RecvDistrict, RecvAddr, BuyerMessage, CTime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    FbStatement item(&conn.Database());
    item.Prepare(QStringLiteral("INSERT INTO A_TransItem (TransItemID, CustAddrID, TransCode, ItemID, Title, Price, "
                                "Quantity, Payment, CTime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    const QDateTime start = QDateTime::currentDateTime().addDays(-700);
    // std::size counts the terminating zero too; without the -1 it could be drawn into a name.
    const int nSur = int(std::size(surnames)) - 1;
    const int nGiven = int(std::size(given)) - 1;
    for (int i = 1; i <= kRows; ++i) {
        // The offset stays below 700 days, or 60,480,000 seconds, so it fits an int and no row is
        // dated in the future. The address and its goods line share this time.
        const QDateTime at = start.addSecs(qint64(rnd.bounded(700 * 86400)));
        QString name = pick(surnames, nSur);
        // n is drawn once, in the initialiser, and not again on each pass: one or two given
        // characters after the surname.
        for (int k = 0, n = 1 + int(rnd.bounded(2)); k < n; ++k)
            name += pick(given, nGiven);
        addr.SetParam(0, i);
        addr.SetParam(1, int(rnd.bounded(4)));
        addr.SetParam(2, QStringLiteral("tb%1").arg(rnd.bounded(1u << 30)));
        addr.SetParam(3, name);
        // Eleven digits: a 1, a digit from 3 to 9, then nine digits padded with zeros. Draws of 2
        // and 42 give 15000000042.
        addr.SetParam(4, QStringLiteral("1%1%2").arg(3 + rnd.bounded(7)).arg(rnd.bounded(1000000000u), 9, 10, QLatin1Char('0')));
        addr.SetParam(5, QStringLiteral("%1").arg(100000 + rnd.bounded(800000)));
        addr.SetParam(6, QString::fromUtf8(provs[rnd.bounded(8)]));
        addr.SetParam(7, QStringLiteral("%1%2市").arg(pick(given, nGiven)).arg(pick(surnames, nSur)));
        addr.SetParam(8, QStringLiteral("%1%2区").arg(pick(given, nGiven)).arg(pick(given, nGiven)));
        addr.SetParam(9, QStringLiteral("%1%2路%3号%4栋%5室")
                             .arg(pick(given, nGiven))
                             .arg(pick(surnames, nSur))
                             .arg(rnd.bounded(999) + 1)
                             .arg(rnd.bounded(30) + 1)
                             .arg(rnd.bounded(2000) + 101));
        // About one row in five carries a message; the others pass a QVariant without a value.
        addr.SetParam(10, rnd.bounded(5) == 0 ? QVariant(QStringLiteral("请尽快发货，谢谢")) : QVariant());
        addr.SetParam(11, at);
        addr.Execute();
        item.SetParam(0, i);
        item.SetParam(1, i);
        // The LL factor makes the product 64 bits wide, as 2^31 times 1000 would overflow 32. The
        // result keeps 13 digits: a draw of 5 in row 7 gives 1000000005007.
        item.SetParam(2, QString::number(1000000000000LL + rnd.bounded(1u << 31) * 1000LL + i));
        item.SetParam(3, QString::number(500000000 + rnd.bounded(100000000)));
        item.SetParam(4, QStringLiteral("商品%1 规格%2").arg(rnd.bounded(300)).arg(rnd.bounded(12)));
        // Drawn in whole cents, from 0.00 to 499.99.
        const double price = rnd.bounded(50000) / 100.0;
        const int qty = 1 + int(rnd.bounded(3));
        item.SetParam(5, price);
        item.SetParam(6, qty);
        item.SetParam(7, price * qty);
        item.SetParam(8, at);
        item.Execute();
    }
    // One commit for all rows. Until then other transactions cannot see them, and a backup would
    // leave them out.
    conn.CommitRetaining();
}

// The engine's backup as it was before the program compressed it.
qint64 plainSize(const QString &file)
{
    gzFile in = gzopen(QFile::encodeName(file).constData(), "rb");
    if (!in)
        return -1;
    std::vector<char> buf(1 << 20);
    qint64 total = 0;
    // The unpacked bytes are counted and dropped, so memory stays at one buffer of 1 MB. The
    // length in a gzip trailer is only kept modulo 2^32, whereas this count is not limited that
    // way.
    for (int n; (n = gzread(in, buf.data(), unsigned(buf.size()))) > 0;)
        total += n;
    gzclose(in);
    return total;
}

} // namespace

int main(int argc, char **argv)
{
    InitFirebirdEnvironment();
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("UserData.fdb"));
    QFile::copy(QStringLiteral(BRIVANE_SEED_DB), file);
    // QFile::copy takes over the permissions of its source, so a read-only seed would give a copy
    // that cannot be filled.
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    {
        // Lives in a block of its own, so that the connection object is gone before the backup is
        // timed and before the restore replaces the file.
        TykIBConn conn(TykIBConnString{QString(), file, QStringLiteral("sysdba"), QString()});
        if (!conn.ConnectDB(true)) {
            std::fprintf(stderr, "%s\n", qPrintable(conn.ErrMsg()));
            return 1;
        }
        fill(conn);
    }
    TDbBackup b;
    QElapsedTimer t;
    t.start();
    if (!b.Backup(file, dir.filePath(QStringLiteral("Backups")), TBackupKind::Daily)) {
        std::fprintf(stderr, "%s\n", qPrintable(b.ErrMsg()));
        return 1;
    }
    // Taken before plainSize runs, so that unpacking the backup for the comparison does not count
    // as backup time; the restart below leaves it out of the restore time as well.
    const qint64 backupMs = t.elapsed();
    const qint64 gz = QFileInfo(b.LastFile()).size();
    const qint64 plain = plainSize(b.LastFile());
    t.restart();
    if (!b.Restore(b.LastFile(), file)) {
        std::fprintf(stderr, "%s\n", qPrintable(b.ErrMsg()));
        return 1;
    }
    const qint64 restoreMs = t.elapsed();
    std::printf("addresses            %d (one goods line each)\n", kRows);
    // Read after the restore, so this is the size of the restored database and not of the one that
    // fill wrote.
    std::printf("database file        %lld bytes\n", static_cast<long long>(QFileInfo(file).size()));
    std::printf("engine's backup      %lld bytes\n", static_cast<long long>(plain));
    std::printf("kept (.fbk.gz)       %lld bytes (%.1f %% of it); %lld ms for backup, gzip and verifying restore\n",
                static_cast<long long>(gz), 100.0 * double(gz) / double(plain), static_cast<long long>(backupMs));
    std::printf("restore              %lld ms\n", static_cast<long long>(restoreMs));
    ShutdownFirebird();
    return 0;
}
