/*
 * Describes the rows of a test database in memory and then writes them to a new Firebird file.
 * StandardTarnwellFixture fills the lists, taking its template blobs from TarnwellTemplateStream
 * and, for the second generation, its sender values from TarnwellDeliverDocument;
 * WriteTarnwellDatabase then creates the file, runs the statements of schema() and inserts the
 * lists in the order they have. Texts stay Unicode in the fixture and become GBK only at the
 * insert, while blobs are finished bytes from the start. The generation number picks the columns
 * in schema() and again in each INSERT, so a column change has to be made in both places.
 */
#include "tools/MakeTarnwell/TarnwellFixture.h"

#include "data/FbClient.h"
#include "util/AppConf.h"
#include "util/ykXmlEntity.h"

#include <QBuffer>
#include <QFile>

#include <cerrno>
#include <iterator>
#include <iconv.h>

namespace {

// Any number but 1 picks the second text. The INSERT statements in WriteTarnwellDatabase split the
// same way, which keeps the table and the parameters in step.
QString fieldsText(int generation, const char *first, const char *second)
{
    return QString::fromUtf8(generation == 1 ? first : second);
}

// The statements come in the order they must run: a default character set applies only to columns
// created after it, so the ALTER has to stay ahead of the tables.
QStringList schema(int generation, bool withAddresses)
{
    QStringList ddl{
        // Texts of the older product carry no character set.
        QStringLiteral("ALTER DATABASE SET DEFAULT CHARACTER SET NONE"),
        QStringLiteral("CREATE TABLE S_Param (ParamID INTEGER NOT NULL PRIMARY KEY, ParamCode VARCHAR(50),"
                       " ValueChar VARCHAR(255), ValueFloat DOUBLE PRECISION, ValueBlob BLOB SUB_TYPE TEXT)"),
        fieldsText(generation,
                   "CREATE TABLE S_Report (ReportID INTEGER NOT NULL PRIMARY KEY, AType INTEGER,"
                   " ReportName VARCHAR(100), CDate TIMESTAMP, AContent BLOB SUB_TYPE TEXT)",
                   "CREATE TABLE S_Report (ReportID INTEGER NOT NULL PRIMARY KEY, AType INTEGER,"
                   " ReportName VARCHAR(100), CDate TIMESTAMP, ASort INTEGER, AContent BLOB SUB_TYPE TEXT)"),
    };
    // WriteTarnwellDatabase tests the same flag before it inserts addresses; without the table
    // that INSERT could not be prepared.
    if (withAddresses)
        ddl << fieldsText(generation,
                          "CREATE TABLE G_DeliverAddr (DeliverAddrID INTEGER NOT NULL PRIMARY KEY, CustID INTEGER,"
                          " AddrName VARCHAR(100), RecvMan VARCHAR(100), Mobile VARCHAR(50), Tel VARCHAR(50),"
                          " Postcode VARCHAR(20), RecvAddr VARCHAR(500), CDate TIMESTAMP)",
                          "CREATE TABLE G_DeliverAddr (DeliverAddrID INTEGER NOT NULL PRIMARY KEY, CustID INTEGER,"
                          " AddrName VARCHAR(100), CorpName VARCHAR(200), RecvMan VARCHAR(100), Mobile VARCHAR(50),"
                          " Tel VARCHAR(50), Postcode VARCHAR(20), RecvAddr VARCHAR(500),"
                          " F1 VARCHAR(300), F2 VARCHAR(300), F3 VARCHAR(300), F4 VARCHAR(300),"
                          " F5 VARCHAR(300), F6 VARCHAR(300), CDate TIMESTAMP)");
    return ddl;
}

// Keeps NULL and the empty text apart: a null variant stays null, while "" comes back from
// TarnwellGbk as an empty array that is not null. The special address rows depend on this
// difference.
QVariant gbk(const QVariant &text)
{
    if (!text.isValid() || text.isNull())
        return QVariant();
    return TarnwellGbk(text.toString());
}

// An invalid QDateTime wrapped as it is would still be a variant of date type; the plain
// QVariant() is the one form of NULL the inserts use.
QVariant date(const QDateTime &dt)
{
    return dt.isValid() ? QVariant(dt) : QVariant();
}

// Tests isNull, not isEmpty, so a blob of zero length is still passed as a value.
QVariant blob(const QByteArray &bytes)
{
    return bytes.isNull() ? QVariant() : QVariant(bytes);
}

// The bytes are read with QString::fromUtf8, so this source must stay UTF-8. 镕, 堃, 喆 and 昇 are in
// GBK but not in GB2312: a reader that decodes strictly as GB2312 stumbles on these names.
const char *const kSurnames[] = {"王", "李", "张", "刘", "陈", "杨", "赵", "黄", "周", "吴", "徐", "孙", "镕"};
const char *const kGiven[] = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋", "堃", "喆", "昇"};
const char *const kCities[] = {"北京市朝阳区建国路", "上海市徐汇区漕溪北路", "广东省深圳市南山区科技园",
                               "浙江省杭州市余杭区文一西路", "四川省成都市武侯区人民南路", "湖北省武汉市洪山区珞喻路"};

} // namespace

// A null result means failure: no converter, or a character that GBK lacks, which fails the whole
// text and not just that character.
QByteArray TarnwellGbk(const QString &text)
{
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == iconv_t(-1))
        return QByteArray();
    QByteArray in = text.toUtf8();
    // GBK never needs more bytes than UTF-8 for the same character, so the output cannot run out
    // of room; the 16 extra bytes give even an empty text a real buffer. For 王伟, 6 bytes in give a
    // buffer of 28, of which 4 are used.
    QByteArray out(in.size() * 2 + 16, '\0');
    char *src = in.data();
    size_t srcLeft = size_t(in.size());
    char *dst = out.data();
    size_t dstLeft = size_t(out.size());
    const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    // Closed before the result is looked at, so that the failure path frees the descriptor too.
    iconv_close(cd);
    if (rc == size_t(-1))
        return QByteArray();
    // iconv counts dstLeft down as it writes, so the difference is the length used: 28 - 24 = 4
    // for 王伟.
    out.resize(out.size() - int(dstLeft));
    // Null is taken as the sign of failure, so an empty text must come back as an array that is
    // not null.
    return out.isNull() ? QByteArray("") : out;
}

QByteArray TarnwellDeliverDocument(const QList<QPair<QString, QString>> &fields)
{
    // The declaration says gb2312, but the bytes are GBK, its superset: a value such as 赵堃 needs
    // the wider set.
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<XMLEntity><Item>");
    for (const auto &[name, value] : fields) {
        QString v = value;
        // The ampersand goes first; the other way round, the one in a fresh "&lt;" would be
        // escaped again. "a<b&c" becomes "a&lt;b&amp;c". Field names are not escaped and must be
        // valid element names.
        v.replace(QLatin1Char('&'), QLatin1String("&amp;")).replace(QLatin1Char('<'), QLatin1String("&lt;"));
        // The two-string form of arg fills both markers in one pass, so a "%1" inside a value
        // stays as it is. Chained calls would replace it.
        xml += QStringLiteral("<%1>%2</%1>").arg(name, v);
    }
    xml += QStringLiteral("</Item></XMLEntity>\r\n");
    return TarnwellGbk(xml);
}

// Only the page size and the _Visible, _Left and _Top fields carry the version suffix. With "2"
// there is a PageWidth2 and a lbR_Name_Left2, but still a plain lbR_Name_Width and XOffset.
QByteArray TarnwellTemplateStream(const QString &version, int pageWidth, int pageHeight)
{
    TykXmlEntity doc(true);
    // The reference return type is needed: a lambda with a deduced type would return a copy, and
    // the Set calls would not reach the document.
    auto f = [&doc](const QString &name) -> TykXmlField & { return doc.FieldByName(name); };
    f(QStringLiteral("PageWidth") + version).SetAsInteger(pageWidth);
    f(QStringLiteral("PageHeight") + version).SetAsInteger(pageHeight);
    f(QStringLiteral("XOffset")).SetAsInteger(5);
    f(QStringLiteral("YOffset")).SetAsInteger(-3);
    const char *const labels[] = {"lbR_Name", "lbR_Mobile", "lbR_Addr", "lbS_Name"};
    // The labels stand at 40, 80, 120 and 160; with a height of 24 they do not overlap.
    int top = 40;
    for (const char *l : labels) {
        const QString n = QString::fromLatin1(l);
        f(n + QStringLiteral("_Visible") + version).SetAsBoolean(true);
        f(n + QStringLiteral("_Left") + version).SetAsInteger(60);
        f(n + QStringLiteral("_Top") + version).SetAsInteger(top);
        f(n + QStringLiteral("_Width")).SetAsInteger(200);
        f(n + QStringLiteral("_Height")).SetAsInteger(24);
        f(n + QStringLiteral("_FontName")).SetAsString(QStringLiteral("宋体"));
        f(n + QStringLiteral("_FontSize")).SetAsInteger(12);
        top += 40;
    }
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    doc.SaveToStream(buf);
    return buf.data();
}

// Uses neither the clock nor random numbers: the same arguments give the same rows, so a test can
// work out what it expects from a key.
TTarnwellFixture StandardTarnwellFixture(int generation, int addressCount)
{
    TTarnwellFixture f;
    f.Generation = generation;
    const QDateTime base(QDate(2009, 3, 1), QTime(9, 30, 0));

    if (generation == 1) {
        const QList<QPair<QString, QString>> values{
            {QStringLiteral("GoodsType_0"), QStringLiteral("服装")},
            {QStringLiteral("SendName"), QStringLiteral("王小镕")},
            {QStringLiteral("CompanyName"), QStringLiteral("丹江口武当贸易有限公司")},
            {QStringLiteral("SendAddr"), QStringLiteral("湖北省十堰市丹江口市太和路 18 号")},
            {QStringLiteral("Postcode"), QStringLiteral("442714")},
            {QStringLiteral("DeliverTel"), QStringLiteral("0719-5665888")},
            {QStringLiteral("DeliverMobile"), QStringLiteral("13800001111")},
            {QStringLiteral("SignName"), QStringLiteral("小镕")},
            {QStringLiteral("BackupPath"), QStringLiteral("D:\\备份")},
        };
        // The keys 1 to 9 follow the order of the list, so a value put in the middle renumbers
        // those after it.
        int id = 1;
        for (const auto &[code, value] : values)
            f.Params << TTarnwellParam{id++, code, value, QByteArray()};
        // Stored out of key order; kinds other than 1 are not waybills.
        f.Reports << TTarnwellReport{7, 1, QStringLiteral("圆通速递"), base.addDays(7), {}, {}}
                  << TTarnwellReport{3, 1, QStringLiteral("申通快递"), base.addDays(3), {}, {}}
                  << TTarnwellReport{5, 2, QStringLiteral("发货清单"), base.addDays(5), {}, {}}
                  << TTarnwellReport{9, 1, QStringLiteral("中通快递（镕）"), base.addDays(9), {}, {}}
                  << TTarnwellReport{4, 0, QStringLiteral("系统报表"), base.addDays(4), {}, {}};
    } else {
        // The Deliver row leaves ValueChar null and holds its text in the blob, already in GBK.
        // Among the reports of kind 1, ASort gives the order 2, 4, 1; report 3 has the lowest
        // ASort but is of kind 2, so it would come first if kinds were not told apart.
        f.Params << TTarnwellParam{1, QStringLiteral("GoodsType_0"), QStringLiteral("数码配件"), QByteArray()}
                 << TTarnwellParam{2, QStringLiteral("Deliver"), QVariant(),
                                   TarnwellDeliverDocument({
                                       {QStringLiteral("SendName"), QStringLiteral("赵堃")},
                                       {QStringLiteral("CompanyName"), QStringLiteral("杭州西子数码有限公司")},
                                       {QStringLiteral("SendAddr"),
                                        QStringLiteral("浙江省杭州市西湖区文三路 90 号\n东部软件园 2 号楼")},
                                       {QStringLiteral("Postcode"), QStringLiteral("310012")},
                                       {QStringLiteral("DeliverTel"), QStringLiteral("0571-88886666")},
                                       {QStringLiteral("DeliverMobile"), QStringLiteral("13900002222")},
                                       {QStringLiteral("SignName"), QStringLiteral("小赵")},
                                       {QStringLiteral("UserCustom"), QStringLiteral("易碎品，请轻拿轻放")},
                                   })}
                 << TTarnwellParam{3, QStringLiteral("LastOrderDate"), QStringLiteral("2011-06-30"), QByteArray()};
        // The menu order (ASort) differs from the key order.
        f.Reports << TTarnwellReport{1, 1, QStringLiteral("顺丰速运"), base.addDays(1), 30, {}}
                  << TTarnwellReport{2, 1, QStringLiteral("EMS 经济快递"), base.addDays(2), 10, {}}
                  << TTarnwellReport{3, 2, QStringLiteral("拣货单"), base.addDays(3), 5, {}}
                  << TTarnwellReport{4, 1, QStringLiteral("韵达快递（堃）"), base.addDays(4), 20, {}};
    }
    const QString version = generation == 1 ? QString() : QStringLiteral("2");
    // Runs after both branches, by reference, so that the stored reports get the content. The page
    // size holds the key: report 7 gets 807 by 507, and a template that ends up under the wrong
    // report can be told by its size.
    for (TTarnwellReport &r : f.Reports)
        r.Content = TarnwellTemplateStream(version, 800 + r.Id, 500 + r.Id);

    // Generated addresses, written in an order other than their keys'.
    const int nSur = int(std::size(kSurnames));
    const int nGiven = int(std::size(kGiven));
    const int nCity = int(std::size(kCities));
    QList<TTarnwellAddr> generated;
    for (int i = 1; i <= addressCount; ++i) {
        TTarnwellAddr a;
        a.Id = i;
        a.CustId = 1000 + i;
        a.AddrName = QStringLiteral("地址%1").arg(i);
        // The surname and last character step with each row, the middle one every 13 rows: row 1
        // is 李伟芳, row 14 is 李芳芳. Names repeat after 169 rows, so only the key identifies a row.
        a.RecvMan = QString::fromUtf8(kSurnames[i % nSur]) + QString::fromUtf8(kGiven[(i / nSur) % nGiven]) +
                    QString::fromUtf8(kGiven[i % nGiven]);
        // Padded to eight digits, row 14 gives 13900000014, the full eleven digits.
        a.Mobile = QStringLiteral("139%1").arg(i, 8, 10, QLatin1Char('0'));
        // Every third row has no telephone and, below, every fourth no company; row 12 lacks both.
        a.Tel = i % 3 == 0 ? QVariant() : QVariant(QStringLiteral("010-6%1").arg(i, 7, 10, QLatin1Char('0')));
        a.Postcode = QStringLiteral("1000%1").arg(i % 100, 2, 10, QLatin1Char('0'));
        a.RecvAddr = QString::fromUtf8(kCities[i % nCity]) + QStringLiteral(" %1 号").arg(i);
        if (generation == 2) {
            a.CorpName = i % 4 == 0 ? QVariant() : QVariant(QStringLiteral("第%1商贸公司").arg(i));
            for (int k = 0; k < 6; ++k)
                a.F[k] = QStringLiteral("附加%1-%2").arg(k + 1).arg(i);
        }
        // One hour per row: row 24 is dated 2009-03-02 09:30. The cast comes before the
        // multiplication, so the product is computed in 64 bits.
        a.CDate = base.addSecs(qint64(i) * 3600);
        generated << a;
    }
    // Two passes from the end, each taking every second row: five addresses are stored as 5, 3, 1,
    // 4, 2. The order is neither rising nor falling, so a reader that relies on storage order
    // shows itself.
    for (int i = 0; i < generated.size(); i += 2)
        f.Addrs << generated[generated.size() - 1 - i];
    for (int i = 1; i < generated.size(); i += 2)
        f.Addrs << generated[generated.size() - 1 - i];

    // Recipient and address: one of them given is enough; empty and NULL
    // count alike.
    int nextId = addressCount + 1;
    // Keys go on after the generated ones, one per call through the captured nextId: 301 to 306
    // for 300 addresses.
    auto special = [&](const QVariant &recvMan, const QVariant &recvAddr) {
        TTarnwellAddr a;
        a.Id = nextId++;
        a.CustId = 0;
        a.RecvMan = recvMan;
        a.RecvAddr = recvAddr;
        a.Mobile = QStringLiteral("13700000000");
        a.CDate = base;
        f.Addrs << a;
    };
    // By the rule above, the first two rows (address only) and the last (recipient only) count as
    // given; the three between have neither, in different mixes of empty and NULL.
    special(QStringLiteral(""), QStringLiteral("上海市浦东新区世纪大道 100 号"));
    special(QVariant(), QStringLiteral("广州市天河区体育西路 1 号"));
    special(QStringLiteral(""), QStringLiteral(""));
    special(QVariant(), QVariant());
    special(QStringLiteral(""), QVariant());
    special(QStringLiteral("钱镕"), QStringLiteral(""));
    return f;
}

void WriteTarnwellDatabase(const QString &file, const TTarnwellFixture &f)
{
    // Must stay outside the try block: the handler there deletes the file, and would otherwise
    // delete one that was here before.
    if (QFile::exists(file))
        throw EDatabaseError(QStringLiteral("%1 exists already").arg(file));
    FbConnectParams p;
    p.fileName = file;
    p.userName = QStringLiteral("SYSDBA");
    p.password = AppConfValue(QStringLiteral("DatabasePassword"));
    p.utf8 = false;
    try {
        FbDatabase db;
        db.Create(p);
        for (const QString &ddl : schema(f.Generation, f.WithAddressTable)) {
            db.ExecuteImmediate(ddl);
            // Firebird carries out DDL at commit, so each table must be committed before an INSERT
            // into it can be prepared.
            db.CommitRetaining();
        }
        FbStatement st(&db);
        st.Prepare(QStringLiteral("INSERT INTO S_Param (ParamID, ParamCode, ValueChar, ValueBlob) VALUES (?, ?, ?, ?)"));
        for (const TTarnwellParam &r : f.Params) {
            st.ClearParams();
            st.SetParam(0, r.Id);
            st.SetParam(1, TarnwellGbk(r.Code));
            st.SetParam(2, gbk(r.ValueChar));
            st.SetParam(3, blob(r.ValueBlob));
            st.Execute();
        }
        st.Prepare(f.Generation == 1
                       ? QStringLiteral("INSERT INTO S_Report (ReportID, AType, ReportName, CDate, AContent)"
                                        " VALUES (?, ?, ?, ?, ?)")
                       : QStringLiteral("INSERT INTO S_Report (ReportID, AType, ReportName, CDate, AContent, ASort)"
                                        " VALUES (?, ?, ?, ?, ?, ?)"));
        for (const TTarnwellReport &r : f.Reports) {
            st.ClearParams();
            st.SetParam(0, r.Id);
            st.SetParam(1, r.AType);
            st.SetParam(2, TarnwellGbk(r.Name));
            st.SetParam(3, date(r.CDate));
            st.SetParam(4, blob(r.Content));
            // ASort is the last column of the list, so parameters 0 to 4 mean the same in both
            // generations.
            if (f.Generation != 1)
                st.SetParam(5, r.ASort);
            st.Execute();
        }
        if (f.WithAddressTable) {
            st.Prepare(f.Generation == 1
                           ? QStringLiteral("INSERT INTO G_DeliverAddr (DeliverAddrID, CustID, AddrName, RecvMan,"
                                            " Mobile, Tel, Postcode, RecvAddr, CDate) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
                           : QStringLiteral("INSERT INTO G_DeliverAddr (DeliverAddrID, CustID, AddrName, RecvMan,"
                                            " Mobile, Tel, Postcode, RecvAddr, CDate, CorpName, F1, F2, F3, F4, F5, F6)"
                                            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            for (const TTarnwellAddr &a : f.Addrs) {
                st.ClearParams();
                // The place in this list is the parameter number, so the order must follow the
                // column list of both INSERT statements.
                const QVariantList v{a.Id, a.CustId, gbk(a.AddrName), gbk(a.RecvMan), gbk(a.Mobile),
                                     gbk(a.Tel), gbk(a.Postcode), gbk(a.RecvAddr), date(a.CDate)};
                for (int i = 0; i < v.size(); ++i)
                    st.SetParam(i, v[i]);
                // The second generation adds its columns after the nine shared ones: CorpName is
                // parameter 9, F1 to F6 are 10 to 15.
                if (f.Generation != 1) {
                    st.SetParam(9, gbk(a.CorpName));
                    for (int k = 0; k < 6; ++k)
                        st.SetParam(10 + k, gbk(a.F[k]));
                }
                st.Execute();
            }
        }
        st.Unprepare();
        db.Commit();
    } catch (const EDatabaseError &) {
        // The database and statement objects belong to the try block and are already destroyed
        // here, so the file is removed after they are gone. The rethrow hands the caller the first
        // error.
        QFile::remove(file);
        throw;
    }
}
