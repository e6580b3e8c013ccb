// The entity layer against the raw Firebird interface on a database of
// 100,000 addresses: opening the address list (first 1,000 of the rows that
// match a condition, with the count of all matches) and single-row inserts
// with commit-retaining.

#include "data/Entities.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <firebird/Interface.h>

#include <cstdlib>
#include <memory>
#include <vector>

using namespace Firebird;

namespace {

// Two jobs, opening the address list and inserting one address, are each timed twice on the same
// database: once through TxA_CustAddr and once through Firebird's own calls, so the gap between
// the times is what the entity layer costs. Each benchmark first calls fixture(), which on first
// use copies the seed database, connects, registers the connection with TykEntityFB and fills the
// table. The raw versions borrow the attachment and transaction of that same connection. Inserted
// rows are committed and stay in the table for whatever runs later.
constexpr int kRows = 100000;

// The connection is declared after the directory, so it is destroyed first and the database file
// is closed before its directory is removed.
struct Fixture {
    QTemporaryDir dir;
    QString file;
    std::unique_ptr<TykIBConn> conn;

    Fixture()
    {
        file = dir.path() + QStringLiteral("/UserData.fdb");
        QFile::copy(QStringLiteral(BRIVANE_SEED_DB), file);
        // QFile::copy carries the permissions over, so a read-only seed would give a copy the
        // engine cannot write to.
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        conn = std::make_unique<TykIBConn>(TykIBConnString{QString(), file, QStringLiteral("sysdba"), QString()});
        if (!conn->ConnectDB(true)) {
            std::fprintf(stderr, "%s\n", qPrintable(conn->ErrMsg()));
            std::exit(1);
        }
        // Entities are created without a connection argument and use the one registered here, so
        // this must come before any of them touches the database.
        TykEntityFB::SetDBConn(conn.get());
        fill();
    }

    // Fills the table through one prepared statement and commits once after the loop, which keeps
    // the setup short compared with a commit for each row.
    void fill()
    {
        static const char *const provs[] = {"广东省", "浙江省", "江苏省", "上海", "北京"};
        FbStatement ins(&conn->Database());
        ins.Prepare(QStringLiteral(
            "INSERT INTO A_CustAddr (CustAddrID, ALabel, CustCode, RecvName, RecvMobile, RecvProv, RecvCity, "
            "RecvDistrict, RecvAddr, CTime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        const QDateTime now = QDateTime::currentDateTime();
        for (int i = 1; i <= kRows; ++i) {
            ins.SetParam(0, i);
            // Every third row gets label 1, so 33,333 of the 100,000 rows match the condition, and
            // the first 1,000 of them have the keys 3, 6 and so on up to 3000.
            ins.SetParam(1, i % 3 == 0 ? 1 : 0);
            ins.SetParam(2, QStringLiteral("buyer%1").arg(i));
            ins.SetParam(3, QStringLiteral("收件人%1").arg(i));
            ins.SetParam(4, QStringLiteral("138%1").arg(i, 8, 10, QLatin1Char('0')));
            ins.SetParam(5, QString::fromUtf8(provs[i % 5]));
            ins.SetParam(6, QStringLiteral("城市%1").arg(i % 50));
            ins.SetParam(7, QStringLiteral("区%1").arg(i % 20));
            ins.SetParam(8, QStringLiteral("人民路%1号 %2室").arg(i % 999).arg(i % 40));
            ins.SetParam(9, now);
            ins.Execute();
        }
        // The keys above were given explicitly and did not advance the generator. Set to 100000,
        // it hands out 100001 next; otherwise the insert benchmarks would draw keys already in
        // use.
        conn->Database().ExecuteImmediate(QStringLiteral("SET GENERATOR Gen_CustAddrID TO %1").arg(kRows));
        conn->CommitRetaining();
    }
};

// Built on the first call and kept for the rest of the run. The benchmarks call it ahead of their
// timing loop, so filling the table is not measured.
Fixture &fixture()
{
    static Fixture f;
    return f;
}

const char *kCondition = "ALabel = ?";

void BM_OpenDataSet_Entity(benchmark::State &state)
{
    Fixture &f = fixture();
    TxA_CustAddr a;
    TykDataSet ds;
    for (auto _ : state) {
        // The limit, the sort field and the value 1 for the question mark must stay in step with
        // the SQL text of the raw version, or the two no longer do the same work.
        if (!a.OpenDataSet(ds, QString(), 1000, QStringLiteral("CustAddrID"), {1}, QString::fromLatin1(kCondition)))
            state.SkipWithError(qPrintable(a.ErrMsg()));
        benchmark::DoNotOptimize(ds.RecordCount());
        // The count is taken on the first read of the tag: read it here so
        // that it is part of the work, as in the raw version.
        benchmark::DoNotOptimize(ds.Tag());
    }
    state.counters["rows"] = ds.RecordCount();
    state.counters["matching"] = ds.Tag();
    (void)f;
}

// The same work through the raw interface: count, then fetch the first 1,000
// rows of all columns into memory.
void BM_OpenDataSet_Raw(benchmark::State &state)
{
    Fixture &f = fixture();
    IMaster *master = fb_get_master_interface();
    // With this wrapper a failing call throws, which is why the calls below do not test the
    // status.
    ThrowStatusWrapper st(master->getStatus());
    IAttachment *att = f.conn->Database().Handle();
    ITransaction *tra = f.conn->Database().Trans();
    struct Param {
        short null;
        int value;
    };
    IMetadataBuilder *mb = master->getMetadataBuilder(&st, 1);
    // The added 1 sets the low bit of the type, which marks the parameter as nullable.
    mb->setType(&st, 0, SQL_LONG + 1);
    mb->setLength(&st, 0, sizeof(int));
    IMessageMetadata *inMeta = mb->getMetadata(&st);
    mb->release();
    // Laid out by the engine: value at its offset, null indicator at its own.
    std::vector<unsigned char> inBuf(inMeta->getMessageLength(&st));
    *reinterpret_cast<int *>(inBuf.data() + inMeta->getOffset(&st, 0)) = 1;
    *reinterpret_cast<short *>(inBuf.data() + inMeta->getNullOffset(&st, 0)) = 0;

    // Never loaded with a row; it only supplies the field list, so that the raw query reads the
    // same columns as the entity.
    const TxA_CustAddr shape;
    const std::string countSql = "SELECT COUNT(CustAddrID) FROM A_CustAddr WHERE ALabel = ?";
    const std::string selectSql = "SELECT FIRST 1000 " + shape.FieldList().join(QLatin1Char(',')).toStdString() +
                                  " FROM A_CustAddr WHERE ALabel = ? ORDER BY CustAddrID";
    size_t rows = 0;
    for (auto _ : state) {
        // Both statements are prepared anew in every iteration, so parsing and planning are part
        // of the measured time.
        IStatement *cnt = att->prepare(&st, tra, 0, countSql.c_str(), SQL_DIALECT_V6, 0);
        IMessageMetadata *cntOut = cnt->getOutputMetadata(&st);
        std::vector<unsigned char> cntBuf(cntOut->getMessageLength(&st));
        // A count returns exactly one row, so execute can write it straight into the buffer
        // without a cursor.
        cnt->execute(&st, tra, inMeta, inBuf.data(), cntOut, cntBuf.data());
        benchmark::DoNotOptimize(cntBuf.data());
        cntOut->release();
        // A successful free also releases the statement, so no release follows; closing the cursor
        // below works the same way.
        cnt->free(&st);

        IStatement *sel = att->prepare(&st, tra, 0, selectSql.c_str(), SQL_DIALECT_V6,
                                       IStatement::PREPARE_PREFETCH_METADATA);
        IMessageMetadata *out = sel->getOutputMetadata(&st);
        const unsigned len = out->getMessageLength(&st);
        std::vector<std::vector<unsigned char>> data;
        std::vector<unsigned char> buf(len);
        IResultSet *rs = sel->openCursor(&st, tra, inMeta, inBuf.data(), out, 0);
        // The buffer is overwritten by each fetch, so every row is copied out. Rows stay in the
        // engine's layout and no column is converted.
        while (rs->fetchNext(&st, buf.data()) == IStatus::RESULT_OK)
            data.push_back(buf);
        rs->close(&st);
        out->release();
        sel->free(&st);
        rows = data.size();
    }
    state.counters["rows"] = double(rows);
    inMeta->release();
    st.dispose();
}

void BM_Insert_Entity(benchmark::State &state)
{
    // Called for its effect alone: Insert below needs the registered connection.
    fixture();
    TxA_CustAddr a;
    for (auto _ : state) {
        a.Clear();
        a.SetRecvName(QStringLiteral("新收件人"));
        a.SetRecvMobile(QStringLiteral("13800000000"));
        a.SetRecvAddr(QStringLiteral("测试路1号"));
        if (!a.Insert())
            state.SkipWithError(qPrintable(a.ErrMsg()));
    }
}

// The same through the raw interface: key from the generator, insert of all
// 28 columns, commit-retaining.
void BM_Insert_Raw(benchmark::State &state)
{
    Fixture &f = fixture();
    IMaster *master = fb_get_master_interface();
    ThrowStatusWrapper st(master->getStatus());
    IAttachment *att = f.conn->Database().Handle();
    ITransaction *tra = f.conn->Database().Trans();
    const TxA_CustAddr shape;
    QStringList marks;
    // One mark for each field, so three fields would give ?,?,?.
    for (int i = 0; i < shape.FieldList().size(); ++i)
        marks << QStringLiteral("?");
    const std::string insSql = ("INSERT INTO A_CustAddr (" + shape.FieldList().join(QLatin1Char(',')) + ") VALUES (" +
                                marks.join(QLatin1Char(',')) + ")")
                                   .toStdString();
    // Both statements are prepared once, outside the loop; an iteration only runs them.
    IStatement *gen = att->prepare(&st, tra, 0, "SELECT GEN_ID(Gen_CustAddrID, 1) FROM RDB$DATABASE", SQL_DIALECT_V6, 0);
    IMessageMetadata *genOut = gen->getOutputMetadata(&st);
    std::vector<unsigned char> genBuf(genOut->getMessageLength(&st));
    IStatement *ins = att->prepare(&st, tra, 0, insSql.c_str(), SQL_DIALECT_V6, 0);
    IMessageMetadata *in = ins->getInputMetadata(&st);
    std::vector<unsigned char> inBuf(in->getMessageLength(&st));
    const unsigned n = in->getCount(&st);
    const QByteArray name = QStringLiteral("新收件人").toUtf8();
    const QByteArray mobile = QByteArrayLiteral("13800000000");
    const QByteArray addr = QStringLiteral("测试路1号").toUtf8();
    // Writes a VARCHAR value: two bytes of length, then the text, without a terminator. The mobile
    // number becomes the length 11 and 11 bytes. The length is in bytes, so the four-character
    // name counts as 12. The value must fit the column, since nothing here checks it.
    auto putText = [&](unsigned i, const QByteArray &v) {
        unsigned char *p = inBuf.data() + in->getOffset(&st, i);
        const unsigned short l = (unsigned short)v.size();
        memcpy(p, &l, 2);
        memcpy(p + 2, v.constData(), size_t(v.size()));
        *reinterpret_cast<short *>(inBuf.data() + in->getNullOffset(&st, i)) = 0;
    };
    for (auto _ : state) {
        // Opening the cursor again runs the query again, so each iteration draws a new key.
        IResultSet *rs = gen->openCursor(&st, tra, nullptr, nullptr, genOut, 0);
        rs->fetchNext(&st, genBuf.data());
        rs->close(&st);
        const int64_t key = *reinterpret_cast<int64_t *>(genBuf.data() + genOut->getOffset(&st, 0));
        // Starts with every column null (-1); the four written below reset their own indicator to
        // 0.
        for (unsigned i = 0; i < n; ++i)
            *reinterpret_cast<short *>(inBuf.data() + in->getNullOffset(&st, i)) = -1;
        *reinterpret_cast<int *>(inBuf.data() + in->getOffset(&st, 0)) = int(key);
        *reinterpret_cast<short *>(inBuf.data() + in->getNullOffset(&st, 0)) = 0;
        // Positions in the field list, counted from 0, for the name, mobile and address that the
        // entity version sets. They must follow any change in the order of the fields.
        putText(5, name);
        putText(6, mobile);
        putText(13, addr);
        ins->execute(&st, tra, in, inBuf.data(), nullptr, nullptr);
        // Retaining keeps the transaction handle valid, so the next iteration can go on with it
        // and the prepared statements.
        tra->commitRetaining(&st);
    }
    in->release();
    ins->free(&st);
    genOut->release();
    gen->free(&st);
    st.dispose();
}

} // namespace

// Benchmarks run in the order of registration by default, so the opens see the table before the
// inserts make it grow.
BENCHMARK(BM_OpenDataSet_Entity)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OpenDataSet_Raw)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Insert_Entity)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Insert_Raw)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    InitFirebirdEnvironment();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The fixture owns the connection, so the entity layer's pointer to it is dropped before
    // Firebird is shut down.
    TykEntityFB::SetDBConn(nullptr);
    ShutdownFirebird();
    return 0;
}
