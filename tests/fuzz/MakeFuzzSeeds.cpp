// Writes the binary seeds of the fuzz corpora (templates, XML tables,
// workbooks) with our own writers, so that the fuzzer starts from inputs
// that reach deep into each reader. Run by hand when a format changes:
//
//   MakeFuzzSeeds <corpus-folder>
//
// Text seeds are plain files in the corpus folders, written by hand.
#include "import/Workbook.h"
#include "templates/LabelTable.h"
#include "templates/TemplateData.h"
#include "tests/import/WorkbookFixtures.h"
#include "util/ykXmlEntity.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>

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

TTemplateData sampleTemplate(bool background)
{
    TTemplateData t;
    t.PageWidth = 795;
    t.PageHeight = 561;
    t.XOffset = -15;
    t.YOffset = 20;
    t.DataIDBarcode = true;
    int y = 10;
    for (const TLabelInfo &info : LabelTable()) {
        TTemplateLabel l;
        l.Name = info.Name;
        // Only a few visible: hidden ones are not checked, visible ones are.
        l.Visible = y < 200;
        l.TextRect = QRect(20, y, 150, 20);
        l.Font = {QStringLiteral("宋体"), 10 + y % 5, y % 3 == 0, y % 4 == 0, false};
        l.CharSpacing = y % 7;
        t.Labels << l;
        y += 24;
    }
    if (background) {
        QImage img(16, 8, QImage::Format_RGB32);
        img.fill(Qt::white);
        QBuffer png;
        png.open(QIODevice::WriteOnly);
        img.save(&png, "PNG");
        t.Background = png.data();
        t.BackFileExt = QStringLiteral(".png");
        t.ShowBackPicture = true;
    }
    return t;
}

// The same values under an older version suffix ("2" or none).
QByteArray olderTemplate(const QString &suffix)
{
    TykXmlEntity doc(true);
    auto f = [&doc](const QString &name) -> TykXmlField & { return doc.FieldByName(name); };
    f(QStringLiteral("PageWidth") + suffix).SetAsInteger(700);
    f(QStringLiteral("PageHeight") + suffix).SetAsInteger(400);
    f(QStringLiteral("Landscape")).SetAsBoolean(true);
    int y = 0;
    for (const TLabelInfo &info : LabelTable()) {
        const QString &n = info.Name;
        f(n + QStringLiteral("_Visible") + suffix).SetAsBoolean(y < 100);
        f(n + QStringLiteral("_Left") + suffix).SetAsInteger(30);
        f(n + QStringLiteral("_Top") + suffix).SetAsInteger(y);
        f(n + QStringLiteral("_Width")).SetAsInteger(120);
        f(n + QStringLiteral("_Height")).SetAsInteger(18);
        f(n + QStringLiteral("_FontName")).SetAsString(QStringLiteral("黑体"));
        f(n + QStringLiteral("_FontSize")).SetAsInteger(11);
        y += 25;
    }
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    doc.SaveToStream(out);
    return out.data();
}

void templates()
{
    const QByteArray v3 = sampleTemplate(false).Save();
    write(QStringLiteral("template_stream"), QStringLiteral("v3.prp"), v3);
    write(QStringLiteral("template_stream"), QStringLiteral("v3_background.prp"), sampleTemplate(true).Save());
    write(QStringLiteral("template_stream"), QStringLiteral("v2.prp"), olderTemplate(QStringLiteral("2")));
    write(QStringLiteral("template_stream"), QStringLiteral("v1.prp"), olderTemplate(QString()));
    write(QStringLiteral("template_stream"), QStringLiteral("broken_truncated.prp"), v3.left(v3.size() / 2));
    QByteArray badLength = v3;
    badLength[3] = char(0x7f);
    write(QStringLiteral("template_stream"), QStringLiteral("broken_length.prp"), badLength);
}

void xmlEntities()
{
    TykXmlEntity doc(false);
    for (int i = 0; i < 3; ++i) {
        doc.Append();
        doc.FieldByName(QStringLiteral("Name")).SetAsString(QStringLiteral("记录%1\r\n第二行").arg(i));
        doc.FieldByName(QStringLiteral("Count")).SetAsInteger(i * 7);
        doc.FieldByName(QStringLiteral("Price")).SetAsFloat(12.5 * i);
        doc.FieldByName(QStringLiteral("Flag")).SetAsBoolean(i % 2);
        QBuffer blob;
        blob.setData(QByteArray("\x00\x01\xff binary", 10));
        blob.open(QIODevice::ReadOnly);
        doc.FieldByName(QStringLiteral("Blob")).CDataLoadFromStream(blob);
    }
    QBuffer packed;
    packed.open(QIODevice::WriteOnly);
    doc.SaveToStream(packed);
    write(QStringLiteral("xml_entity"), QStringLiteral("records.bin"), packed.data());
    write(QStringLiteral("xml_entity"), QStringLiteral("records.xml"), doc.XmlBytes());
    write(QStringLiteral("xml_entity"), QStringLiteral("broken_truncated.bin"), packed.data().left(packed.data().size() - 9));
    write(QStringLiteral("xml_entity"), QStringLiteral("broken_not_xml.xml"), QByteArray("<XMLEntity><Item><a>1</b></Item>"));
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
    templates();
    xmlEntities();
    workbooks();
    return 0;
}
