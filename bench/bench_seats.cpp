// Five seats of a shop at once against one Firebird server on this machine:
// each seat is the program in a home of its own that adds 2,000 addresses
// (`Brivane --import-addresses`, a CSV file) and then prints 1,000 waybills
// of them into a PDF (`Brivane --print-pdf`, which also marks every address
// as printed). Reports the wall time of the whole run, the throughput, and
// each seat's time, the slowest first; then one seat alone for comparison,
// and two seats printing the same 1,000 rows. Every count is compared with
// what the run should have left; a mismatch makes the exit status 1.
//
//   bench_seats [SEATS]   (default 5, at most 999; runs as root, like the
//                          server tests)

#include "data/Entities.h"
#include "data/FbClient.h"
#include "tests/server/FbTestServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int kAddresses = 2000;
constexpr int kWaybills = 1000;
constexpr int kMaxSeats = 999;

struct Seat {
    int index = 0;
    int printsOf = 0; // whose addresses this seat prints
    QTemporaryDir home;
    QString csv;
    QProcess proc;
    int step = 0; // 0 importing, 1 imported, 2 printing, 3 done
    QElapsedTimer clock;
    qint64 importMs = 0;
    qint64 totalMs = 0;
    bool failed = false;
};

// Fixed width, so no seat's prefix starts another's: "13" + the seat in three
// digits + the address in six make the eleven digits of a mobile number.
QString mobilePrefix(int seat)
{
    return QStringLiteral("13%1").arg(seat, 3, 10, QLatin1Char('0'));
}

// Row i = 7 of seat 2 is 座2客户7 with mobile 13902000007 at house number 8. House numbers run from 1
// to 900 and then repeat, while name and mobile differ in each row of a seat.
void writeCsv(Seat &s)
{
    s.csv = s.home.filePath(QStringLiteral("seat.csv"));
    QFile f(s.csv);
    f.open(QIODevice::WriteOnly);
    QByteArray text = QStringLiteral("收件人,手机,地址,邮编\n").toUtf8();
    for (int i = 0; i < kAddresses; ++i)
        text += QStringLiteral("座%1客户%2,%3%4,浙江省杭州市西湖区文三路 %5 号,310000\n")
                    .arg(s.index)
                    .arg(i)
                    .arg(mobilePrefix(s.index))
                    .arg(i, 6, 10, QLatin1Char('0'))
                    .arg(i % 900 + 1)
                    .toUtf8();
    // The file is flushed and closed when `f` goes out of scope, so the CSV is complete before the
    // program is given its path.
    f.write(text);
}

// Serves both steps of a seat, so printing finds the home that the import left behind. The
// previous process must have finished, since a QProcess refuses to start while it is running.
void startProgram(Seat &s, const QStringList &args)
{
    // The copy carries BRIVANE_CONF, which main sets before the seats start; that leads each seat
    // to the server of this pass.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString h = s.home.path();
    for (const char *d : {"/.config", "/.local/share", "/Documents", "/run"})
        QDir().mkpath(h + QLatin1String(d));
    // Qt expects the runtime directory to be open to its owner alone, and mkpath leaves the
    // permissions to the umask.
    QFile::setPermissions(h + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("HOME"), h);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), h + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), h + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), h + QStringLiteral("/run"));
    env.insert(QStringLiteral("XDG_DOCUMENTS_DIR"), h + QStringLiteral("/Documents"));
    env.remove(QStringLiteral("FIREBIRD_LOCK"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    s.proc.setProcessEnvironment(env);
    s.proc.start(QStringLiteral(BRIVANE_BIN_DIR "/Brivane"), args);
}

// The seat's first kWaybills addresses, found by its mobile numbers; empty
// when there are not that many.
QString seatIds(TykIBConn &conn, int seat)
{
    TykQuery q;
    TxA_CustAddr a(&conn);
    a.OpenQuery(q, QStringLiteral("SELECT FIRST %1 CustAddrID FROM A_CustAddr WHERE RecvMobile STARTING WITH ? "
                                  "ORDER BY CustAddrID")
                       .arg(kWaybills),
                QString(), {mobilePrefix(seat)}, QString());
    QStringList ids;
    for (int r = 0; r < q.RecordCount(); ++r)
        ids << q.Value(r, 0).toString();
    if (ids.size() != kWaybills) {
        std::fprintf(stderr, "bench_seats: seat %d has %d addresses to print, not %d\n", seat, int(ids.size()),
                     kWaybills);
        return QString();
    }
    return ids.join(QLatin1Char(','));
}

int countWhere(TykIBConn &conn, const QString &where, const QVariantList &params = {})
{
    TykQuery q;
    TxA_CustAddr a(&conn);
    a.OpenQuery(q, QStringLiteral("SELECT COUNT(*) FROM A_CustAddr WHERE ") + where, QString(), params, QString());
    return q.RecordCount() == 1 ? q.Value(0, 0).toInt() : -1;
}

bool expect(const char *what, int seat, int got, int want)
{
    if (got == want)
        return true;
    if (seat < 0)
        std::fprintf(stderr, "bench_seats: %s: %d, expected %d\n", what, got, want);
    else
        std::fprintf(stderr, "bench_seats: seat %d: %s: %d, expected %d\n", seat, what, got, want);
    return false;
}

// Runs `count` seats at once, each printing its own addresses or, with
// `overlap`, all of them seat 0's; false when a seat failed or a count is
// not what the run should have left.
bool runSeats(TFbTestServer &server, int count, bool overlap, qint64 &wallMs, QList<qint64> &seatMs)
{
    TykIBConn conn(server.ConnStr());
    if (!conn.ConnectDB(true)) {
        std::fprintf(stderr, "bench_seats: %s\n", qPrintable(conn.ErrMsg()));
        return false;
    }
    const int storedBefore = countWhere(conn, QStringLiteral("1 = 1"));
    const int printedBefore = countWhere(conn, QStringLiteral("ReportID = 1"));
    std::vector<std::unique_ptr<Seat>> seats;
    for (int i = 0; i < count; ++i) {
        auto s = std::make_unique<Seat>();
        s->index = i;
        s->printsOf = overlap ? 0 : i;
        writeCsv(*s);
        seats.push_back(std::move(s));
    }
    QElapsedTimer wall;
    wall.start();
    for (auto &s : seats) {
        s->clock.start();
        startProgram(*s, {QStringLiteral("--import-addresses"), s->csv});
    }
    int running = count;
    bool ok = true;
    auto finish = [&](Seat &s, bool failed) {
        s.failed = failed;
        ok = ok && !failed;
        s.step = 3;
        --running;
    };
    // A seat prints once the addresses it prints are all in.
    auto maybePrint = [&](Seat &s) {
        const Seat &owner = *seats[s.printsOf];
        if (owner.failed) {
            finish(s, true);
            return;
        }
        if (owner.step == 0)
            return;
        const QString ids = seatIds(conn, s.printsOf);
        if (ids.isEmpty()) {
            finish(s, true);
            return;
        }
        s.step = 2;
        startProgram(s, {QStringLiteral("--print-pdf"), s.home.filePath(QStringLiteral("seat.pdf")),
                         QStringLiteral("--template"), QStringLiteral("1"), QStringLiteral("--ids"), ids});
    };
    while (running > 0) {
        for (auto &s : seats) {
            if (s->step == 1) {
                maybePrint(*s);
                continue;
            }
            if (s->step == 3 || !s->proc.waitForFinished(5))
                continue;
            if (s->proc.exitStatus() != QProcess::NormalExit || s->proc.exitCode() != 0) {
                std::fprintf(stderr, "seat %d failed: %s\n", s->index, s->proc.readAllStandardError().constData());
                finish(*s, true);
                continue;
            }
            if (s->step == 0) {
                s->importMs = s->clock.elapsed();
                s->step = 1;
                maybePrint(*s);
            } else {
                s->totalMs = s->clock.elapsed();
                finish(*s, false);
            }
        }
    }
    wallMs = wall.elapsed();
    seatMs.clear();
    for (auto &s : seats) {
        seatMs << s->totalMs;
        std::printf("  seat %d: add %d in %.2f s, print %d (seat %d's) in %.2f s, total %.2f s\n", s->index,
                    kAddresses, s->importMs / 1000.0, kWaybills, s->printsOf, (s->totalMs - s->importMs) / 1000.0,
                    s->totalMs / 1000.0);
    }

    // What the run must have left: every seat's addresses, exactly, and the
    // print mark on exactly the rows printed (once each, however many seats
    // printed them).
    const int printedRows = overlap ? kWaybills : count * kWaybills;
    const int stored = countWhere(conn, QStringLiteral("1 = 1")) - storedBefore;
    const int printed = countWhere(conn, QStringLiteral("ReportID = 1")) - printedBefore;
    bool counts = expect("addresses stored", -1, stored, count * kAddresses);
    counts = expect("addresses marked printed", -1, printed, printedRows) && counts;
    for (auto &s : seats) {
        const QVariantList prefix{mobilePrefix(s->index)};
        const bool printedHere = overlap ? s->index == 0 : true;
        counts = expect("its addresses stored", s->index,
                        countWhere(conn, QStringLiteral("RecvMobile STARTING WITH ?"), prefix), kAddresses) &&
                 counts;
        counts = expect("its addresses marked printed", s->index,
                        countWhere(conn, QStringLiteral("ReportID = 1 AND RecvMobile STARTING WITH ?"), prefix),
                        printedHere ? kWaybills : 0) &&
                 counts;
    }
    std::printf("  stored %d addresses, %d marked printed: %s\n", stored, printed,
                counts ? "as expected" : "NOT as expected");
    return ok && counts;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    InitFirebirdEnvironment();
    const int count = argc > 1 ? std::clamp(atoi(argv[1]), 1, kMaxSeats) : 5;
    int rc = 0;
    struct Run {
        int seats;
        bool overlap;
    };
    for (const Run run : {Run{count, false}, Run{1, false}, Run{2, true}}) {
        const int seats = run.seats;
        TFbTestServer server;
        const QString why = server.Start();
        if (!why.isEmpty()) {
            std::fprintf(stderr, "bench_seats: %s\n", qPrintable(why));
            return 1;
        }
        const QTemporaryDir confDir;
        const QString confFile = confDir.filePath(QStringLiteral("Brivane.conf"));
        {
            QFile f(confFile);
            f.open(QIODevice::WriteOnly);
            f.write("[Settings]\n" + server.ConfLines().join(QLatin1Char('\n')).toUtf8() + '\n');
        }
        qputenv("BRIVANE_CONF", QFile::encodeName(confFile));
        std::printf("%d seat(s) at once, each adding %d addresses and printing %d waybills%s:\n", seats, kAddresses,
                    kWaybills, run.overlap ? ", all of them seat 0's" : "");
        qint64 wallMs = 0;
        QList<qint64> seatMs;
        if (!runSeats(server, seats, run.overlap, wallMs, seatMs))
            rc = 1;
        const qint64 slowest = *std::max_element(seatMs.begin(), seatMs.end());
        std::printf("  wall %.2f s: %.0f addresses/s, %.0f waybills/s; slowest seat %.2f s\n\n", wallMs / 1000.0,
                    seats * kAddresses * 1000.0 / wallMs, seats * kWaybills * 1000.0 / wallMs, slowest / 1000.0);
        std::fflush(stdout);
    }
    ShutdownFirebird();
    return rc;
}
