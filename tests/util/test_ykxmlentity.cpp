/*
 * Exercises TykXmlEntity, a list of records held as an XML document, through its public calls.
 * Typical tests fill fields of the current record, turn the entity into bytes with save, and read
 * them into a second entity with load, so a value has to survive both directions. Others hand over
 * ready-made or damaged input and check what the entity holds afterwards. Fields are reached
 * through the current record, so the item index decides which record a read or write touches. File
 * tests work in temporary folders, and one caps the file size to make a write fail.
 */
#include "tests/TestSupport.h"
#include "util/ykErrors.h"
#include "util/ykXmlEntity.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// The byte array is returned by value, so it outlives the buffer, which ends with this call.
QByteArray save(TykXmlEntity &e)
{
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    e.SaveToStream(buf);
    return buf.data();
}

// QBuffer accepts setData only while it is closed, so the bytes go in before open. Exceptions from
// LoadFromStream pass through, which the damaged-stream test depends on.
void load(TykXmlEntity &e, const QByteArray &bytes)
{
    QBuffer buf;
    buf.setData(bytes);
    buf.open(QIODevice::ReadOnly);
    e.LoadFromStream(buf);
}

// Control characters that are put into a value to check that they are gone after a load.
const QString kSep31 = QString(QChar(31));
const QString kSep29 = QString(QChar(29));

} // namespace

TEST(XmlEntity, NewEntityHasOneBlankRecordReadingAsNull)
{
    TykXmlEntity e(true);
    EXPECT_EQ(e.Count(), 1);
    EXPECT_EQ(e.ItemIndex(), 0);
    // An unset field reads as the zero value of the type asked for; AsVariant is the read that
    // reports null.
    EXPECT_TRUE(e.FieldByName(QStringLiteral("A")).AsVariant().isNull());
    EXPECT_EQ(e.FieldByName(QStringLiteral("B")).AsString(), QString());
    EXPECT_EQ(e.FieldByName(QStringLiteral("C")).AsInteger(), 0);
    EXPECT_EQ(e.FieldByName(QStringLiteral("D")).AsFloat(), 0.0);
    EXPECT_FALSE(e.FieldByName(QStringLiteral("E")).AsBoolean());
    EXPECT_EQ(e.ChildCount(), 5); // looking fields up creates their elements

    // Without the blank record there is no current record: the index is -1, and a write to a field
    // is dropped without an exception.
    TykXmlEntity bare(false);
    EXPECT_EQ(bare.Count(), 0);
    EXPECT_EQ(bare.ItemIndex(), -1);
    bare.FieldByName(QStringLiteral("A")).SetAsString(QStringLiteral("ignored"));
    EXPECT_TRUE(bare.FieldByName(QStringLiteral("A")).AsVariant().isNull());
}

TEST(XmlEntity, ValuesRoundTripThroughBothStreamForms)
{
    const QString chinese = QStringLiteral("北京市朝阳区 “引号” €");
    // Apart from the framing of the stream, the same expectations hold for the compressed and the
    // plain form.
    for (bool compress : {true, false}) {
        TykXmlEntity out(true);
        out.SetCompress(compress);
        out.FieldByName(QStringLiteral("Name")).SetAsString(chinese);
        // Mixed line breaks are unified on the way: after the load AsString gives CR LF for both,
        // and AsVariant gives a bare LF for both.
        out.FieldByName(QStringLiteral("Lines")).SetAsString(QStringLiteral("a\nb\r\nc"));
        out.FieldByName(QStringLiteral("Seps")).SetAsString(QStringLiteral("x") + kSep31 + QStringLiteral("y") + kSep29);
        // Holds characters that XML must escape, the end mark of a CDATA section, and character 1,
        // which XML 1.0 cannot carry. The loaded value ends at the tab, so character 1 is dropped
        // and the rest is kept.
        out.FieldByName(QStringLiteral("Markup")).SetAsString(QStringLiteral("<a>&amp; ]]> \"'\t") + QChar(1));
        out.FieldByName(QStringLiteral("Emoji")).SetAsString(QStringLiteral("😀 ok"));
        out.FieldByName(QStringLiteral("Int")).SetAsInteger(-42);
        out.FieldByName(QStringLiteral("Real")).SetAsFloat(0.1);
        out.FieldByName(QStringLiteral("Flag")).SetAsBoolean(true);
        // Append makes the new record current, so the next write to Name lands in record 1 and
        // leaves the long text in record 0.
        out.Append();
        out.FieldByName(QStringLiteral("Name")).SetAsString(QStringLiteral("b"));

        const QByteArray stream = save(out);
        if (compress) {
            const QByteArray doc = out.XmlBytes();
            // A compressed stream begins with the length of the uncompressed document, as four
            // little-endian bytes.
            EXPECT_EQ(qFromLittleEndian<quint32>(stream.constData()), quint32(doc.size()));
            EXPECT_EQ(UnzlibStream(stream), doc);
        } else {
            EXPECT_EQ(stream, out.XmlBytes());
        }
        EXPECT_TRUE(out.XmlBytes().startsWith("<?xml version=\"1.0\" encoding=\"gb2312\"?>"));
        EXPECT_TRUE(out.XmlBytes().contains(ToGb2312(QStringLiteral("北京市朝阳区"))));

        // Starts with a blank record of its own; the count of 2 after the load shows that loading
        // replaces the records and does not add to them.
        TykXmlEntity in(true);
        in.SetCompress(compress);
        load(in, stream);
        ASSERT_EQ(in.Count(), 2);
        EXPECT_EQ(in.ItemIndex(), 0);
        EXPECT_EQ(in.FieldByName(QStringLiteral("Name")).AsString(), chinese);
        EXPECT_EQ(in.FieldByName(QStringLiteral("Lines")).AsString(), QStringLiteral("a\r\nb\r\nc"));
        EXPECT_EQ(in.FieldByName(QStringLiteral("Lines")).AsVariant().toString(), QStringLiteral("a\nb\nc"));
        EXPECT_EQ(in.FieldByName(QStringLiteral("Seps")).AsString(), QStringLiteral("xy"));
        EXPECT_EQ(in.FieldByName(QStringLiteral("Markup")).AsString(), QStringLiteral("<a>&amp; ]]> \"'\t"));
        EXPECT_EQ(in.FieldByName(QStringLiteral("Emoji")).AsString(), QStringLiteral("😀 ok"));
        EXPECT_EQ(in.FieldByName(QStringLiteral("Int")).AsInteger(), -42);
        EXPECT_EQ(in.FieldByName(QStringLiteral("Real")).AsFloat(), 0.1);
        EXPECT_EQ(in.FieldByName(QStringLiteral("Real")).AsString(), QStringLiteral("0.1"));
        EXPECT_TRUE(in.FieldByName(QStringLiteral("Flag")).AsBoolean());
        in.SetItemIndex(1);
        EXPECT_EQ(in.FieldByName(QStringLiteral("Name")).AsString(), QStringLiteral("b"));
    }
}

TEST(XmlEntity, ReadsAGb2312DocumentWrittenElsewhere)
{
    // The line breaks between elements must not count as fields or records, while the one inside
    // Addr belongs to the value. TRUE in capitals has to read as true, and an element without
    // content as null.
    const QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n"
                                       "<XMLEntity>\r\n  <Item>\r\n    <RecvName>张三</RecvName>\r\n"
                                       "    <Addr>北京市\r\n朝阳区</Addr>\r\n    <Visible>TRUE</Visible>\r\n"
                                       "    <Left>12</Left>\r\n    <Empty/>\r\n  </Item>\r\n</XMLEntity>\r\n");
    const QByteArray bytes = ToGb2312(xml);
    // An empty result would mean the text could not be encoded, and the loads below would prove
    // nothing.
    ASSERT_FALSE(bytes.isEmpty());
    for (bool compress : {false, true}) {
        TykXmlEntity e(true);
        e.SetCompress(compress);
        load(e, compress ? ZlibStream(bytes) : bytes);
        EXPECT_EQ(e.Count(), 1);
        EXPECT_EQ(e.FieldByName(QStringLiteral("RecvName")).AsString(), QStringLiteral("张三"));
        EXPECT_EQ(e.FieldByName(QStringLiteral("Addr")).AsString(), QStringLiteral("北京市\r\n朝阳区"));
        EXPECT_TRUE(e.FieldByName(QStringLiteral("Visible")).AsBoolean());
        EXPECT_EQ(e.FieldByName(QStringLiteral("Left")).AsInteger(), 12);
        EXPECT_TRUE(e.FieldByName(QStringLiteral("Empty")).AsVariant().isNull());
    }
}

TEST(XmlEntity, TextThatIsNotXmlFallsBackToTheEmptyDocument)
{
    // The constructor flag also decides what a failed parse leaves behind: one blank record at
    // index 0, or no record and index -1.
    for (bool blank : {true, false}) {
        TykXmlEntity e(blank);
        e.FieldByName(QStringLiteral("A")).SetAsString(QStringLiteral("old"));
        e.SetXML(QStringLiteral("<XMLEntity><Item>unclosed"));
        EXPECT_EQ(e.Count(), blank ? 1 : 0);
        EXPECT_EQ(e.ItemIndex(), blank ? 0 : -1);
        EXPECT_TRUE(e.XML().contains(QStringLiteral("encoding=\"gb2312\"")));
        EXPECT_TRUE(e.XML().contains(QStringLiteral("<XMLEntity")));
    }

    // Well-formed text is accepted without an XML declaration, and the first of its records
    // becomes current, so A reads 1 and not 2.
    TykXmlEntity e(true);
    e.SetXML(QStringLiteral("<XMLEntity><Item><A>1</A></Item><Item><A>2</A></Item></XMLEntity>"));
    EXPECT_EQ(e.Count(), 2);
    EXPECT_EQ(e.FieldByName(QStringLiteral("A")).AsInteger(), 1);
}

TEST(XmlEntity, DamagedStreamsRaiseAndLeaveTheEntityAlone)
{
    const QByteArray doc = ToGb2312(QStringLiteral("<?xml version=\"1.0\" encoding=\"gb2312\"?><XMLEntity/>"));
    QByteArray badZlib = ZlibStream(doc);
    // Bytes 0 to 3 are the length and 4 to 5 the zlib header, so byte 6 is the first of the
    // deflate data. XOR with a non-zero value is certain to change it.
    badZlib[6] = char(badZlib[6] ^ 0x55);
    QByteArray longerThanData = ZlibStream(doc);
    // The document has 51 bytes, but the prefix now promises 61, so inflating ends too early.
    qToLittleEndian<quint32>(quint32(doc.size() + 10), longerThanData.data());
    QByteArray hugeLength = ZlibStream(doc);
    // Promises almost 4 GiB for the same 51 bytes.
    qToLittleEndian<quint32>(0xFFFFFFF0u, hugeLength.data());

    // Read, this one could never be saved: code page 936 has no emoji, and
    // a name cannot hold a character reference.
    const QByteArray unsavableName =
        ZlibStream(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><XMLEntity><Item><名\U0001F600>1"
                                  "</名\U0001F600></Item></XMLEntity>")
                       .toUtf8());

    // The first case needs its explicit length, since the literal contains a null byte; two bytes
    // are too few for the length prefix. The text that is not a document inflates correctly and
    // fails as XML, which raises here, whereas SetXML falls back quietly.
    const QByteArray cases[] = {QByteArray("\x05\x00", 2), badZlib, longerThanData, hugeLength,
                                ZlibStream("not a document"), unsavableName};
    for (const QByteArray &bytes : cases) {
        // The value set before the load must still be there after the exception, so a load may
        // replace the document only once the new one has been accepted.
        TykXmlEntity e(true);
        e.FieldByName(QStringLiteral("A")).SetAsString(QStringLiteral("kept"));
        EXPECT_THROW(load(e, bytes), EStreamError) << bytes.toHex().constData();
        EXPECT_EQ(e.FieldByName(QStringLiteral("A")).AsString(), QStringLiteral("kept"));
    }
}

TEST(XmlEntity, RecordsNavigationAndDelete)
{
    // Starting without a blank record makes the three appends give exactly the indexes 0 to 2.
    TykXmlEntity e(false);
    for (int i = 0; i < 3; ++i) {
        e.Append();
        e.FieldByName(QStringLiteral("N")).SetAsInteger(i);
    }
    QList<int> seen;
    // The loop ends by setting the index to 3, one past the last record. That position is allowed,
    // makes Eof true and leaves no current record.
    for (e.SetItemIndex(0); !e.Eof(); e.SetItemIndex(e.ItemIndex() + 1))
        seen << e.FieldByName(QStringLiteral("N")).AsInteger();
    EXPECT_EQ(seen, (QList<int>{0, 1, 2}));
    EXPECT_TRUE(e.FieldByName(QStringLiteral("N")).AsVariant().isNull()); // no current record

    e.SetItemIndex(1);
    // Adds a second element to record 1, so ChildCount goes from 1 to 2. Delete takes a field
    // name, not a record, and brings it back to 1.
    e.FieldByName(QStringLiteral("M")).SetAsString(QStringLiteral("m"));
    EXPECT_EQ(e.ChildCount(), 2);
    e.Delete(QStringLiteral("N"));
    EXPECT_EQ(e.ChildCount(), 1);
    e.Clear();
    EXPECT_EQ(e.Count(), 0);
}

TEST(XmlEntity, BinaryBlockSurvivesBase64AndASaveLoadRoundTrip)
{
    QByteArray bytes;
    // As 7 is odd, the low byte of i * 7 takes all 256 values in each run of 256 steps, so null
    // bytes and line breaks are in the block too.
    for (int i = 0; i < 1000; ++i)
        bytes.append(char(i * 7));
    QBuffer source(&bytes);
    source.open(QIODevice::ReadOnly);

    TykXmlEntity e(true);
    e.FieldByName(QStringLiteral("Background3")).CDataLoadFromStream(source);
    TykXmlEntity copy(true);
    load(copy, save(e));

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("picture.bin"));
    copy.FieldByName(QStringLiteral("Background3")).CDataSaveToFile(file);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), bytes);

    QBuffer target;
    target.open(QIODevice::ReadWrite);
    copy.FieldByName(QStringLiteral("Background3")).CDataSaveToStream(target);
    EXPECT_EQ(target.data(), bytes);
}

TEST(XmlEntity, FailedFileSaveKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("template.prp"));
    TykXmlEntity small(true);
    small.FieldByName(QStringLiteral("Name")).SetAsString(QStringLiteral("旧"));
    small.SaveToFile(file);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray old = f.readAll();
    // Closed so that the later open reads the file afresh from its start.
    f.close();

    // A document far larger than the disk allows (incompressible text).
    TykXmlEntity big(true);
    // Pseudo-random bytes from a generator that wraps modulo 2^32. In base64 they take 266668
    // characters, and compression cannot bring them anywhere near the limit of 16384 bytes.
    QByteArray noise(200000, '\0');
    quint32 x = 12345;
    for (char &c : noise) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    QBuffer source(&noise);
    source.open(QIODevice::ReadOnly);
    big.FieldByName(QStringLiteral("Background3")).CDataLoadFromStream(source);
    const QString picture = dir.filePath(QStringLiteral("picture.bin"));
    {
        QFile p(picture);
        ASSERT_TRUE(p.open(QIODevice::WriteOnly));
        p.write("old picture");
    }
    {
        // The enclosing block bounds the life of the limit object, so it is gone before the files
        // are checked.
        FileSizeLimit limit(16 * 1024);
        try {
            big.SaveToFile(file);
            ADD_FAILURE() << "a write beyond the limit succeeded";
        } catch (const EInOutError &e) {
            // The message has to name the file the caller asked for, not a temporary one.
            EXPECT_TRUE(e.message().contains(file)) << e.what();
        }
        // The raw picture has 200000 bytes, so this save passes the limit as well.
        EXPECT_THROW(big.FieldByName(QStringLiteral("Background3")).CDataSaveToFile(picture), EInOutError);
    }
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), old);
    QFile p(picture);
    ASSERT_TRUE(p.open(QIODevice::ReadOnly));
    EXPECT_EQ(p.readAll(), QByteArray("old picture"));
    // No temporary file is left beside them.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}
