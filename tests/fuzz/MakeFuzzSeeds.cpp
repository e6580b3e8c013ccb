// Writes the workbook seeds of the fuzz corpora (.xls in both storages,
// .xlsx zip files) with the test suite's own writers, so that the fuzzer
// starts from inputs that reach deep into each reader. Run by hand when the
// writers change:
//
//   MakeFuzzSeeds <corpus-folder>
//
// The other seeds are small files in the corpus folders, written by hand
// from the formats our own code writes.
#include "tests/import/WorkbookFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

QString gRoot;

void write(const QString &target, const QString &name, const QByteArray &bytes)
{
    QDir().mkpath(gRoot + QLatin1Char('/') + target);
    QFile f(gRoot + QLatin1Char('/') + target + QLatin1Char('/') + name);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(f.fileName()));
        std::exit(1);
    }
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void workbooks()
{
    const QVector<TFixtureSheet> sheets{AddressSheet(QStringLiteral("地址"), 3),
                                        {QStringLiteral("其他"),
                                         {{QStringLiteral("日期"), QStringLiteral("金额")},
                                          {QDate(2026, 3, 1), 12.5},
                                          {QDateTime(QDate(2026, 3, 2), QTime(8, 30)), qint64(13800001111)},
                                          {QVariant(), QStringLiteral("末行")}}}};
    const QString tmp = QDir::tempPath() + QStringLiteral("/fuzz-seed-%1").arg(QCoreApplication::applicationPid());
    struct Xls {
        const char *name;
        TXlsStorage storage;
    };
    for (const Xls &x : {Xls{"regular.xls", TXlsStorage::Regular}, Xls{"mini_stream.xls", TXlsStorage::MiniStream}}) {
        WriteFixtureXls(tmp, sheets, x.storage);
        write(QStringLiteral("workbook_xls"), QLatin1String(x.name), readFile(tmp));
    }
    const QByteArray xls = readFile(tmp);
    write(QStringLiteral("workbook_xls"), QStringLiteral("broken_truncated.xls"), xls.left(xls.size() * 2 / 3));
    for (bool inlineStrings : {false, true}) {
        WriteFixtureXlsx(tmp, sheets, inlineStrings);
        write(QStringLiteral("workbook_xlsx"), inlineStrings ? QStringLiteral("inline.xlsx") : QStringLiteral("shared.xlsx"),
              readFile(tmp));
    }
    const QByteArray xlsx = readFile(tmp);
    write(QStringLiteral("workbook_xlsx"), QStringLiteral("broken_truncated.xlsx"), xlsx.left(xlsx.size() - 40));
    QFile::remove(tmp);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: MakeFuzzSeeds <corpus-folder>\n");
        return 2;
    }
    gRoot = QString::fromLocal8Bit(argv[1]);
    workbooks();
    return 0;
}
