// Outside documents nested or inflated far beyond ours are refused before
// any tree is built, with a message saying why.
#include "tests/TestSupport.h"
#include "util/DocumentBounds.h"
#include "util/ykErrors.h"
#include "util/ykXmlEntity.h"

#include <QBuffer>
#include <gtest/gtest.h>

namespace {

// depth elements, each the only child of the one before.
QByteArray nestedXml(int depth, const QByteArray &root = "XMLEntity")
{
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + root + ">";
    out.reserve(out.size() + qsizetype(depth) * 7);
    for (int i = 1; i < depth; ++i)
        out += "<a>";
    for (int i = 1; i < depth; ++i)
        out += "</a>";
    return out + "</" + root + ">";
}

QByteArray nestedJson(int depth, const QByteArray &inner = "1")
{
    QByteArray out;
    for (int i = 0; i < depth; ++i)
        out += i % 2 ? "[" : "{\"k\":";
    out += inner;
    for (int i = depth - 1; i >= 0; --i)
        out += i % 2 ? "]" : "}";
    return out;
}

void load(TykXmlEntity &e, const QByteArray &bytes)
{
    QBuffer buf;
    buf.setData(bytes);
    buf.open(QIODevice::ReadOnly);
    e.LoadFromStream(buf);
}

} // namespace

TEST(DocumentBounds, XmlAndJsonDepthIsCountedUpToTheBound)
{
    struct Case {
        const char *what;
        QByteArray text;
        bool json;
        bool within;
    };
    const Case cases[] = {
        {"xml at the bound", nestedXml(kMaxDocumentDepth), false, true},
        {"xml one deeper", nestedXml(kMaxDocumentDepth + 1), false, false},
        {"xml a million deep", nestedXml(1000000), false, false},
        {"xml not well-formed is left to the parser", "<a><b>", false, true},
        {"json at the bound", nestedJson(kMaxDocumentDepth), true, true},
        {"json one deeper", nestedJson(kMaxDocumentDepth + 1), true, false},
        {"json a million deep", QByteArray(1000000, '['), true, false},
        {"brackets in strings do not count", nestedJson(2, '"' + QByteArray(200, '[') + "\\\"{{{{\""), true,
         true},
        {"an escaped quote does not end the string", "[\"\\\"" + QByteArray(100, '{') + "\"]", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.json ? JsonDepthWithin(c.text) : XmlDepthWithin(c.text), c.within);
        if (!c.json) {
            EXPECT_EQ(XmlDepthWithin(QString::fromUtf8(c.text)), c.within);
        }
    }
}

// Ten thousand levels once overflowed the stack while the stream was
// checked; a million in a few kilobytes of zlib took the printing down.
TEST(XmlEntity, DeeplyNestedStreamsAreRefusedBeforeAnyTreeIsBuilt)
{
    struct Case {
        int depth;
        bool compressed;
        bool loads;
    };
    const Case cases[] = {
        {kMaxDocumentDepth, true, true},      {kMaxDocumentDepth + 1, true, false},
        {kMaxDocumentDepth + 1, false, false}, {10000, true, false},
        {100000, false, false},               {1000000, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.depth << (c.compressed ? " compressed" : " plain"));
        TykXmlEntity e(true);
        e.SetCompress(c.compressed);
        e.FieldByName(QStringLiteral("A")).SetAsString(QStringLiteral("kept"));
        const QByteArray xml = nestedXml(c.depth);
        const QByteArray bytes = c.compressed ? ZlibStream(xml) : xml;
        if (c.loads) {
            EXPECT_NO_THROW(load(e, bytes));
            continue;
        }
        try {
            load(e, bytes);
            ADD_FAILURE() << "loaded";
        } catch (const EStreamError &err) {
            EXPECT_TRUE(err.message().contains(DocumentTooDeepMessage())) << qPrintable(err.message());
        }
        EXPECT_EQ(e.FieldByName(QStringLiteral("A")).AsString(), QStringLiteral("kept"));

        TykXmlEntity fromText(true);
        fromText.SetXML(QString::fromUtf8(xml));
        EXPECT_EQ(fromText.Count(), 1); // the empty document with its blank record
        EXPECT_EQ(fromText.ChildCount(), 0);
    }
}

// A quarter of a megabyte of zlib may declare 256 MiB of empty elements;
// the parser took gigabytes for it.
TEST(XmlEntity, StreamsInflatingPastTheCapAreRefused)
{
    // A template's scanned background is Base64 in one field: well under
    // the cap it must load.
    const QByteArray background(20 * 1024 * 1024, 'A');
    const QByteArray fits = "<?xml version=\"1.0\"?><XMLEntity><Item><Bg>" + background + "</Bg></Item></XMLEntity>";
    QByteArray flood = "<?xml version=\"1.0\"?><XMLEntity>";
    const QByteArray empty = "<Item/>";
    flood.reserve(qsizetype(kMaxInflatedBytes) + 64);
    while (flood.size() <= kMaxInflatedBytes)
        flood += empty;
    flood += "</XMLEntity>";

    TykXmlEntity e(true);
    load(e, ZlibStream(fits));
    EXPECT_EQ(e.FieldByName(QStringLiteral("Bg")).AsString().size(), background.size());
    try {
        load(e, ZlibStream(flood));
        ADD_FAILURE() << "loaded";
    } catch (const EStreamError &err) {
        EXPECT_TRUE(err.message().contains(InflatedTooLargeMessage())) << qPrintable(err.message());
    }
    EXPECT_EQ(e.FieldByName(QStringLiteral("Bg")).AsString().size(), background.size());
}
