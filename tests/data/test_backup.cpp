// Backups through the engine's services on a real database file that a
// connection keeps open, each proven by a real restore; and restores that
// must either bring the backup's data back or leave the file as it was.
#include "data/DbBackup.h"
#include "tests/data/DbFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <zlib.h>

namespace {

// gzip's own format, read with zlib directly.
QByteArray Gunzip(const QByteArray &in)
{
    // Value-initialising clears the allocator pointers and the input fields, which zlib reads
    // during inflateInit2.
    z_stream z{};
    // 15 asks for the largest window and the added 16 for a gzip header and trailer, so plain zlib
    // data or other bytes are refused.
    if (inflateInit2(&z, 15 + 16) != Z_OK)
        return {};
    QByteArray out;
    QByteArray chunk(256 * 1024, Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
    z.avail_in = uInt(in.size());
    int rc = Z_OK;
    // Input that ends early also ends this loop: once inflate can make no more progress it returns
    // Z_BUF_ERROR, not Z_OK.
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(chunk.data());
        z.avail_out = uInt(chunk.size());
        rc = inflate(&z, Z_NO_FLUSH);
        // avail_out is what inflate left unused: with 262144 offered and 200000 left, 62144 bytes
        // are new. The rest of the chunk is uninitialised or from an earlier round and must not be
        // appended.
        out.append(chunk.constData(), chunk.size() - qsizetype(z.avail_out));
    }
    inflateEnd(&z);
    // Z_STREAM_END comes only after the trailer's check sum and length have matched. Anything less
    // gives an empty array, so callers check for emptiness before they use the result.
    return rc == Z_STREAM_END ? out : QByteArray();
}

// Every test gets its own backup folder in a temporary directory, kept apart from the database's
// folder so that files left by a backup and files left by a restore can be checked separately.
class BackupTest : public DbFixture {
protected:
    void SetUp() override
    {
        DbFixture::SetUp();
        // Only the path is set here. Backup is expected to create the folder; a test that puts
        // files there first has to make it itself.
        folder = QDir(backupDir.path()).filePath(QStringLiteral("Backups"));
    }

    // Adds n addresses in one committed transaction of the fixture's connection.
    void addAddresses(TykIBConn &c, int n, const QString &name = QStringLiteral("收件人"), bool commit = true)
    {
        // One block inserts all rows in a single call. Keys go on from the highest one this
        // connection sees, or from 0 in an empty table: after 300 rows, the next 5 get 301 to 305,
        // and 301 gets the mobile 13800000301. The generator is not used.
        c.Database().ExecuteImmediate(
            QStringLiteral("EXECUTE BLOCK AS DECLARE i INTEGER = 0; DECLARE b INTEGER; BEGIN "
                           "SELECT COALESCE(MAX(CustAddrID), 0) FROM A_CustAddr INTO :b; "
                           "WHILE (i < %1) DO BEGIN "
                           "INSERT INTO A_CustAddr (CustAddrID, RecvName, RecvMobile, RecvProv, RecvCity, RecvAddr, CTime) "
                           "VALUES (:b + :i + 1, '%2', '138' || LPAD(:b + :i + 1, 8, '0'), '浙江省', '杭州市', "
                           "'西湖区文三路' || (:b + :i + 1) || '号', CURRENT_TIMESTAMP); i = i + 1; END END")
                .arg(n)
                .arg(name));
        // Without the commit the rows stay pending in c's transaction, visible to c alone, until
        // the test commits them.
        if (commit)
            c.Database().CommitRetaining();
    }
    static qint64 count(TykIBConn &c, const QString &table, const QString &where = QString())
    {
        // The table and the condition are joined into the SQL text, so they must be valid SQL as
        // they stand. -1 stands for no row fetched and can't be mistaken for a real count.
        FbStatement q(&c.Database());
        q.Prepare(QStringLiteral("SELECT COUNT(*) FROM ") + table + (where.isEmpty() ? QString() : " WHERE " + where));
        q.Execute();
        return q.Next() ? q.Value(0).toLongLong() : -1;
    }
    qint64 addresses() { return count(*conn, QStringLiteral("A_CustAddr")); }
    QStringList folderFiles() const
    {
        // Hidden files are listed too, or a leftover whose name starts with a dot would go
        // unnoticed. Sorting by name lets two listings be compared directly.
        return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    static QByteArray hashOf(const QString &file)
    {
        QFile f(file);
        // A file that can't be opened fails the test here but still yields a hash, that of no
        // data.
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }
    // The database's folder, apart from the database itself.
    QStringList besideDatabase() const
    {
        // A restore puts its files next to the database, so an empty list means that it left
        // nothing behind, hidden files included.
        QStringList names = QFileInfo(db.file).absoluteDir().entryList(QDir::Files | QDir::Hidden, QDir::Name);
        names.removeAll(QFileInfo(db.file).fileName());
        return names;
    }
    TBackupInfo goodBackup(TBackupKind kind = TBackupKind::Daily)
    {
        TDbBackup b;
        // The ASSERT macros need a void function, so failures here are only recorded and the
        // caller may get an empty TBackupInfo. Tests that build on the file check its name first.
        EXPECT_TRUE(b.Backup(db.file, folder, kind)) << b.ErrMsg().toStdString();
        const auto list = TDbBackup::List(folder);
        EXPECT_FALSE(list.isEmpty());
        // The list has the newest backup first, so this is the one just made.
        return list.isEmpty() ? TBackupInfo() : list.first();
    }

    QTemporaryDir backupDir;
    QString folder;
};

} // namespace

TEST_F(BackupTest, BackupOfLiveDatabaseVerifies)
{
    addAddresses(*conn, 300);
    const qint64 committed = addresses();
    // Another connection's work in progress is not in the backup's snapshot.
    auto second = openSecond();
    // These five rows stay uncommitted while the backup runs, so a verified count of committed + 5
    // would mean that pending work had got in.
    addAddresses(*second, 5, QStringLiteral("未提交"), false);

    QStringList lines;
    // The callback holds a reference to lines, which is declared first and so outlives b.
    TDbBackup b([&](const QString &line) { lines << line; });
    ASSERT_TRUE(b.Backup(db.file, folder, TBackupKind::Daily)) << b.ErrMsg().toStdString();
    EXPECT_FALSE(lines.isEmpty());
    // The keys are in upper case because the engine stores unquoted table names that way.
    EXPECT_EQ(b.VerifiedCounts().value(QStringLiteral("A_CUSTADDR")), committed);
    EXPECT_EQ(b.VerifiedCounts().value(QStringLiteral("A_PARAM")), count(*conn, QStringLiteral("A_Param")));

    const auto list = TDbBackup::List(folder);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].file, b.LastFile());
    EXPECT_EQ(list[0].kind, TBackupKind::Daily);
    EXPECT_EQ(list[0].addressCount, committed);
    EXPECT_GT(list[0].size, 0);
    EXPECT_TRUE(QFileInfo(list[0].file).fileName().contains(QRegularExpression(QStringLiteral("^UserData-\\d{8}-\\d{6}\\.fbk\\.gz$"))));
    // The backup and its sidecar, nothing else (no temporary copy).
    EXPECT_EQ(folderFiles().size(), 2) << folderFiles().join(QLatin1Char(' ')).toStdString();

    // The connections go on working on the file.
    second->Database().CommitRetaining();
    // The five rows count once they are committed, which also shows that they really were pending
    // during the backup.
    EXPECT_EQ(addresses(), committed + 5);
}

TEST_F(BackupTest, FailedBackupLeavesTheLastGoodOne)
{
    addAddresses(*conn, 3000);
    // This backup is the reference for all cases below: its name, its content and the folder's
    // listing must survive each failure.
    const TBackupInfo good = goodBackup();
    ASSERT_FALSE(good.file.isEmpty());
    const QByteArray goodHash = hashOf(good.file);
    const QStringList before = folderFiles();

    struct Case {
        const char *name;
        std::function<bool(TDbBackup &)> run;
    };
    // Nothing is reset between the cases. Each one has to leave the folder just as it found it,
    // because all are compared with the same listing.
    const Case cases[] = {
        // The engine's writes to the backup file fail half-way, as on a full disk.
        {"cut off half-way",
         [&](TDbBackup &b) {
             // The limit comes from the size of the good backup, so it still falls inside the file
             // when the schema or the rows change. It is local to the lambda and gone before the
             // checks below run.
             FileSizeLimit limit(good.size / 2);
             return b.Backup(db.file, folder, TBackupKind::Daily);
         }},
        // A folder where no one may make files, not even the superuser.
        {"folder that cannot be written",
         [&](TDbBackup &b) { return b.Backup(db.file, QStringLiteral("/proc/self"), TBackupKind::Daily); }},
        {"database missing",
         [&](TDbBackup &b) { return b.Backup(db.file + QStringLiteral(".gone"), folder, TBackupKind::Daily); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TDbBackup b;
        EXPECT_FALSE(c.run(b));
        EXPECT_FALSE(b.ErrMsg().isEmpty());
        // A failed run must not name a file, or a caller could take it for a usable backup.
        EXPECT_TRUE(b.LastFile().isEmpty());
        EXPECT_EQ(folderFiles(), before);
        const auto list = TDbBackup::List(folder);
        ASSERT_EQ(list.size(), 1);
        EXPECT_EQ(list[0].file, good.file);
        // The name alone would not show a good backup that had been overwritten in place, so its
        // content is compared too.
        EXPECT_EQ(hashOf(good.file), goodHash);
    }
    // The database is still whole and in use.
    addAddresses(*conn, 1);
    EXPECT_EQ(addresses(), good.addressCount + 1);
}

TEST_F(BackupTest, LeftoversOfAKilledBackupAreNeitherListedNorKept)
{
    QDir().mkpath(folder);
    // One leftover for each stage a backup can be killed in: while it is written, before it is
    // verified, and during the trial restore.
    const QStringList leftovers{QStringLiteral("UserData-20200101-000000.fbk.part"),
                                QStringLiteral("UserData-20200102-000000.fbk"), // never verified: no sidecar
                                QStringLiteral(".verify-UserData-20200101-000000.fdb")};
    for (const QString &n : leftovers) {
        QFile f(QDir(folder).filePath(n));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("cut off");
    }
    EXPECT_TRUE(TDbBackup::List(folder).isEmpty());
    const TBackupInfo good = goodBackup();
    // Exactly one entry: the old .fbk without a sidecar stays unlisted even after a successful
    // backup. Whether that file is deleted is not checked; the partial file and the trial database
    // must be gone.
    EXPECT_EQ(TDbBackup::List(folder).size(), 1);
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(leftovers[0])));
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(leftovers[2])));
}

TEST_F(BackupTest, RotationKeepsTheCountOfEachKind)
{
    const TBackupKind kinds[] = {TBackupKind::Daily, TBackupKind::Weekly, TBackupKind::BeforeOperation};
    for (const TBackupKind kind : kinds) {
        SCOPED_TRACE(TDbBackup::KindName(kind).toStdString());
        // The checks below need a count of at least 2, since the two backups made during the test
        // must both be kept.
        const int keep = TDbBackup::KeepCount(kind);
        // Older copies of this kind, more than are kept, made from a real one.
        const TBackupInfo real = goodBackup(kind);
        ASSERT_FALSE(real.file.isEmpty());
        const QString suffix = QStringLiteral(".fbk.gz");
        ASSERT_TRUE(real.file.endsWith(suffix));
        // The sidecar has the backup's name with .json in place of .fbk.gz.
        QFile side(real.file.left(real.file.size() - suffix.size()) + QStringLiteral(".json"));
        ASSERT_TRUE(side.open(QIODevice::ReadOnly));
        QJsonObject o = QJsonDocument::fromJson(side.readAll()).object();
        side.close();
        const int kindIndex = int(kind);
        QStringList older;
        // With a count of 7, this makes 8 older copies. Together with the real backup and the one
        // made below there are 10 of the kind, so 3 have to go.
        for (int i = 1; i <= keep + 1; ++i) {
            // Each kind uses a month of its own, so that the copies of one kind don't take the
            // file names of another. With kindIndex 0, the first copy is dated 2 January 2020.
            const QDateTime t = QDateTime(QDate(2020, 1 + kindIndex, 1), QTime(0, 0)).addDays(i);
            const QString name = QDir(folder).filePath(QStringLiteral("UserData-") + t.toString("yyyyMMdd-HHmmss"));
            ASSERT_TRUE(QFile::copy(real.file, name + suffix));
            // Only the time is changed, to the one in the file name. Both give the same order, and
            // the other sidecar fields stay those of a real backup.
            o.insert(QStringLiteral("time"), t.toString(Qt::ISODateWithMs));
            QFile out(name + QStringLiteral(".json"));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(QJsonDocument(o).toJson());
            older.prepend(name + suffix); // newest first
        }
        TDbBackup b;
        // The backup itself triggers the rotation; the test makes no separate call for it.
        ASSERT_TRUE(b.Backup(db.file, folder, kind)) << b.ErrMsg().toStdString();

        QStringList ofKind;
        for (const TBackupInfo &i : TDbBackup::List(folder))
            if (i.kind == kind)
                ofKind << i.file;
        ASSERT_EQ(ofKind.size(), keep);
        // The two just made and the newest of the older ones.
        EXPECT_EQ(ofKind[0], b.LastFile());
        EXPECT_EQ(ofKind[1], real.file);
        // With a count of 7, the 5 newest copies stay beside the two recent backups, and the loop
        // below expects the other 3 to be gone along with their sidecars.
        EXPECT_EQ(ofKind.mid(2), older.mid(0, keep - 2));
        for (const QString &gone : older.mid(keep - 2)) {
            EXPECT_FALSE(QFileInfo::exists(gone));
            EXPECT_FALSE(QFileInfo::exists(gone.left(gone.size() - suffix.size()) + QStringLiteral(".json")));
        }
    }
    // Each kind kept its own, whatever the others did.
    int total = 0;
    // Counted again after all kinds have run, since rotating a later kind could have removed
    // backups of an earlier one.
    for (const TBackupKind kind : kinds) {
        int n = 0;
        for (const TBackupInfo &i : TDbBackup::List(folder))
            n += i.kind == kind;
        EXPECT_EQ(n, TDbBackup::KeepCount(kind));
        total += n;
    }
    // Two files for each backup: a sidecar left without its backup, or the reverse, would break
    // this sum.
    EXPECT_EQ(folderFiles().size(), 2 * total);
}

TEST_F(BackupTest, RestoreBringsBackADeletedAddress)
{
    addAddresses(*conn, 1, QStringLiteral("张三"));
    const qint64 all = addresses();
    const TBackupInfo good = goodBackup();
    // Deleted and committed after the backup, so from here on only the backup holds the row.
    conn->Database().ExecuteImmediate(QStringLiteral("DELETE FROM A_CustAddr WHERE RecvName = '张三'"));
    conn->Database().CommitRetaining();
    ASSERT_EQ(count(*conn, QStringLiteral("A_CustAddr"), QStringLiteral("RecvName = '张三'")), 0);

    // Not while a connection has the file open: the file stays as it is.
    TDbBackup b;
    EXPECT_TRUE(TDbBackup::InUse(db.file));
    // The refusal must come before any file is written, which is why the database's folder is
    // checked for extra files straight after.
    EXPECT_FALSE(b.Restore(good.file, db.file));
    EXPECT_TRUE(b.ErrMsg().contains(QStringLiteral("正在被使用")));
    EXPECT_TRUE(besideDatabase().isEmpty()) << besideDatabase().join(' ').toStdString();

    conn->Disconnect();
    EXPECT_FALSE(TDbBackup::InUse(db.file));
    ASSERT_TRUE(b.Restore(good.file, db.file)) << b.ErrMsg().toStdString();
    EXPECT_TRUE(QFileInfo(b.ReplacedFile()).fileName().startsWith(QStringLiteral("UserData-before-restore-")));
    // Exactly one new file: the former database under its new name, with no working copy left
    // over.
    EXPECT_EQ(besideDatabase(), QStringList{QFileInfo(b.ReplacedFile()).fileName()});

    ASSERT_TRUE(conn->ConnectDB(true)) << conn->ErrMsg().toStdString();
    EXPECT_EQ(count(*conn, QStringLiteral("A_CustAddr"), QStringLiteral("RecvName = '张三'")), 1);
    EXPECT_EQ(addresses(), all);

    // The file it replaced still holds what was there before.
    TykIBConn replaced(TykIBConnString{QString(), b.ReplacedFile(), QStringLiteral("sysdba"), QString()});
    ASSERT_TRUE(replaced.ConnectDB(true)) << replaced.ErrMsg().toStdString();
    EXPECT_EQ(count(replaced, QStringLiteral("A_CustAddr"), QStringLiteral("RecvName = '张三'")), 0);
}

TEST_F(BackupTest, RestoreOfADamagedBackupChangesNothing)
{
    addAddresses(*conn, 2000);
    const TBackupInfo good = goodBackup();
    QFile src(good.file);
    ASSERT_TRUE(src.open(QIODevice::ReadOnly));
    const QByteArray gz = src.readAll();
    const QByteArray plain = Gunzip(gz);
    ASSERT_FALSE(plain.isEmpty());
    // Disconnected first, so that a refusal below is due to the damage and not to the file being
    // in use, and so that the hash is taken of a file nobody writes to.
    conn->Disconnect();
    const QByteArray dbHash = hashOf(db.file);

    // The engine pads a backup to whole blocks; its data ends where the
    // padding starts (with an end mark the engine can do without).
    qsizetype last = plain.size() - 1;
    // Stops at the index of the last byte that isn't zero.
    while (last > 0 && plain.at(last) == '\0')
        --last;
    QByteArray flipped = gz;
    // XOR with a value other than 0 changes whatever byte is there, for example 0x00 to 0x5a,
    // while the length stays the same.
    flipped[flipped.size() / 2] = char(flipped.at(flipped.size() / 2) ^ 0x5a);
    struct Case {
        const char *name;
        QByteArray content;
    };
    // The last 8 bytes of a gzip file are its check sum and length, so that case has all its data
    // but no proof of it. In the plain cut, a last index of 50000 keeps 49000 bytes, which loses
    // real data and not just padding.
    const Case cases[] = {
        {"compressed, cut to half", gz.left(gz.size() / 2)},
        {"compressed, without its check sum", gz.left(gz.size() - 8)},
        {"compressed, one byte changed", flipped},
        {"plain, cut to half", plain.left(plain.size() / 2)},
        {"plain, cut in its last kilobyte", plain.left(last - 1000)},
        {"only its first bytes", gz.left(100)},
        {"empty", QByteArray()},
        {"not a backup", QByteArray(gz.size(), 'x')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString damaged = QDir(backupDir.path()).filePath(QStringLiteral("damaged.fbk.gz"));
        QFile f(damaged);
        // The same file is used for every case; truncating keeps the tail of a longer one from
        // staying behind a shorter one.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.content);
        f.close();
        TDbBackup b;
        EXPECT_FALSE(b.Restore(damaged, db.file));
        EXPECT_TRUE(b.ErrMsg().contains(QStringLiteral("没有改动"))) << b.ErrMsg().toStdString();
        // An equal hash means that not a byte of the database changed, which is stricter than
        // finding the same rows in it.
        EXPECT_EQ(hashOf(db.file), dbHash);
        EXPECT_TRUE(besideDatabase().isEmpty()) << besideDatabase().join(' ').toStdString();
    }
    ASSERT_TRUE(conn->ConnectDB(true)) << conn->ErrMsg().toStdString();
    EXPECT_EQ(addresses(), good.addressCount);
}

TEST_F(BackupTest, RestoreTakesAPlainBackupToo)
{
    addAddresses(*conn, 10, QStringLiteral("李四"));
    const TBackupInfo good = goodBackup();
    QFile src(good.file);
    ASSERT_TRUE(src.open(QIODevice::ReadOnly));
    const QString plainFile = QDir(backupDir.path()).filePath(QStringLiteral("UserData-copy.fbk"));
    QFile plain(plainFile);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    // Unpacked, this is the engine's own backup format. The copy has no sidecar and no time in its
    // name, so the restore has to manage without both.
    plain.write(Gunzip(src.readAll()));
    plain.close();
    conn->Database().ExecuteImmediate(QStringLiteral("DELETE FROM A_CustAddr WHERE RecvName = '李四'"));
    conn->Database().CommitRetaining();
    // Restore refuses a database that is in use, so the connection has to be closed first.
    conn->Disconnect();

    TDbBackup b;
    ASSERT_TRUE(b.Restore(plainFile, db.file)) << b.ErrMsg().toStdString();
    ASSERT_TRUE(conn->ConnectDB(true)) << conn->ErrMsg().toStdString();
    EXPECT_EQ(count(*conn, QStringLiteral("A_CustAddr"), QStringLiteral("RecvName = '李四'")), 10);
}
