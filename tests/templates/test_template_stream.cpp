#include "templates/TemplateData.h"
#include "tests/templates/TemplateFixtures.h"
#include "util/ykEncode.h"
#include "util/ykErrors.h"

#include <QRegularExpression>
#include <algorithm>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

using Elements = QList<std::pair<QString, QString>>;

QString Q(const char *s)
{
    return QString::fromUtf8(s);
}

} // namespace

// A stream as another writer makes it: GB2312 with Chinese font names,
// values in mixed boolean spellings, elements in no particular order.
TEST(TemplateStream, HandMadeGb2312StreamLoads)
{
    const QByteArray picture = PictureBytes(40, 30, "PNG");
    const QByteArray stream = HandMadeStream(Elements{
        {Q("lbR_Name_FontName"), Q("宋体")},
        {Q("lbR_Name_Visible3"), Q("True")},
        {Q("lbR_Name_Left3"), Q("120")},
        {Q("lbR_Name_Top3"), Q("-8")},
        {Q("lbR_Name_Width"), Q("200")},
        {Q("lbR_Name_Height"), Q("24")},
        {Q("lbR_Name_FontSize"), Q("14")},
        {Q("lbR_Name_Bold"), Q("1")},
        {Q("lbR_Name_Italic"), Q("false")},
        {Q("lbR_Name_Underline"), Q("")},
        {Q("lbR_Name_CharSpacing"), Q("3")},
        {Q("lbS_Addr_Visible3"), Q("0")},
        {Q("lbS_Addr_FontName"), Q("黑体")},
        {Q("lbS_Addr_Underline"), Q("TRUE")},
        {Q("PageWidth3"), Q("794")},
        {Q("PageHeight3"), Q("559")},
        {Q("XOffset"), Q("-15")},
        {Q("YOffset"), Q("25")},
        {Q("Landscape"), Q("true")},
        {Q("ShowBackPicture"), Q("false")},
        {Q("BackFileExt"), Q(".PNG")},
        {Q("Background3"), Base64Encode(picture)},
    });

    const TTemplateData t = TTemplateData::Load(stream);
    EXPECT_EQ(t.Version, Q("3"));
    EXPECT_EQ(t.PageWidth, 794);
    EXPECT_EQ(t.PageHeight, 559);
    EXPECT_EQ(t.XOffset, -15);
    EXPECT_EQ(t.YOffset, 25);
    EXPECT_TRUE(t.Landscape);
    EXPECT_FALSE(t.ShowBackPicture);
    EXPECT_EQ(t.BackFileExt, Q(".PNG"));
    EXPECT_EQ(t.Background, picture);
    // The stream names only two labels, yet all 33 are present, so callers can look up any label
    // of the table.
    ASSERT_EQ(t.Labels.size(), 33);

    const TTemplateLabel *name = t.Label(Q("lbR_Name"));
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->Visible);
    // TextRect holds the stored numbers as they are, including the negative top; the 4-pixel
    // border is added only for the designer's labels.
    EXPECT_EQ(name->TextRect, QRect(120, -8, 200, 24));
    // The three flags are italic, bold and underline in that order. The stored "1" makes bold
    // true, while the empty underline reads as false.
    EXPECT_EQ(name->Font, (TTemplateFont{Q("宋体"), 14, false, true, false}));
    EXPECT_EQ(name->CharSpacing, 3);

    const TTemplateLabel *addr = t.Label(Q("lbS_Addr"));
    ASSERT_NE(addr, nullptr);
    EXPECT_FALSE(addr->Visible);
    EXPECT_EQ(addr->Font.Name, Q("黑体"));
    EXPECT_TRUE(addr->Font.Underline);

    // Absent elements read as nothing.
    const TTemplateLabel *check = t.Label(Q("lbCheck"));
    ASSERT_NE(check, nullptr);
    // A missing label is hidden, with an empty rectangle, a default font and no spacing, but it
    // still carries its name.
    EXPECT_EQ(*check, (TTemplateLabel{Q("lbCheck"), false, QRect(0, 0, 0, 0), {}, 0}));
}

// What another reader relies on: a GB2312 declaration, one Item, only
// version-3 names, booleans as words, Base64 in one line, text as given.
TEST(TemplateStream, WriterProducesTheStoredLayout)
{
    // YOffset and Landscape are not set here, and the checks below expect them written as 0 and
    // false rather than left out.
    TTemplateData t;
    t.PageWidth = 600;
    t.PageHeight = 400;
    t.XOffset = -7;
    t.ShowBackPicture = true;
    t.BackFileExt = Q(".Jpg");
    t.Background = PictureBytes(200, 150, "JPG"); // long enough for a Base64 line break
    t.Labels.append(TTemplateLabel{Q("lbR_Addr"), true, QRect(30, 40, 250, 48), {Q("黑体"), 11, true, false, true}, 2});
    t.Labels.append(TTemplateLabel{Q("lbCheck"), false, QRect(5, 6, 7, 8), {Q("Arial"), 12, false, true, false}, 0});

    const QByteArray stream = t.Save();
    ASSERT_GE(stream.size(), 4);
    const QMap<QString, QString> e = StreamElements(stream);
    EXPECT_TRUE(StreamDeclaration(stream).contains(Q("encoding=\"gb2312\""), Qt::CaseInsensitive));

    EXPECT_EQ(e.value(Q("PageWidth3")), Q("600"));
    EXPECT_EQ(e.value(Q("PageHeight3")), Q("400"));
    EXPECT_EQ(e.value(Q("XOffset")), Q("-7"));
    EXPECT_EQ(e.value(Q("YOffset")), Q("0"));
    EXPECT_EQ(e.value(Q("Landscape")), Q("false"));
    EXPECT_EQ(e.value(Q("ShowBackPicture")), Q("true"));
    EXPECT_EQ(e.value(Q("BackFileExt")), Q(".Jpg"));
    // Base64 encoders may wrap long output, so any whitespace at all fails, not just line feeds.
    EXPECT_FALSE(e.value(Q("Background3")).contains(QRegularExpression(Q("\\s"))));
    EXPECT_EQ(QByteArray::fromBase64(e.value(Q("Background3")).toLatin1()), t.Background);

    EXPECT_EQ(e.value(Q("lbR_Addr_Visible3")), Q("true"));
    EXPECT_EQ(e.value(Q("lbR_Addr_Left3")), Q("30"));
    EXPECT_EQ(e.value(Q("lbR_Addr_Top3")), Q("40"));
    EXPECT_EQ(e.value(Q("lbR_Addr_Width")), Q("250"));
    EXPECT_EQ(e.value(Q("lbR_Addr_Height")), Q("48"));
    EXPECT_EQ(e.value(Q("lbR_Addr_FontName")), Q("黑体"));
    EXPECT_EQ(e.value(Q("lbR_Addr_FontSize")), Q("11"));
    // The font above was built with italic true, bold false and underline true, so writing italic
    // and bold in swapped places would fail here.
    EXPECT_EQ(e.value(Q("lbR_Addr_Italic")), Q("true"));
    EXPECT_EQ(e.value(Q("lbR_Addr_Bold")), Q("false"));
    EXPECT_EQ(e.value(Q("lbR_Addr_Underline")), Q("true"));
    EXPECT_EQ(e.value(Q("lbR_Addr_CharSpacing")), Q("2"));
    // Hidden labels are written with their geometry and font too.
    EXPECT_EQ(e.value(Q("lbCheck_Visible3")), Q("false"));
    EXPECT_EQ(e.value(Q("lbCheck_Height")), Q("8"));
    EXPECT_EQ(e.value(Q("lbCheck_Bold")), Q("true"));

    // No version-3 element name ends in 2, so such a key could only be a leftover of the older
    // naming.
    for (auto it = e.cbegin(); it != e.cend(); ++it)
        EXPECT_FALSE(it.key().endsWith(QLatin1Char('2'))) << it.key().toStdString();

    EXPECT_EQ(TTemplateData::Load(stream).Labels.size(), 33); // every field of the table, stored or not
    // Whole-struct equality covers name, visibility, rectangle, font and spacing in one step.
    EXPECT_EQ(*TTemplateData::Load(stream).Label(Q("lbR_Addr")), t.Labels.front());
}

// Font names are the stream's free text. What the GB2312 document cannot
// hold, 𠮷 (beyond the Basic Multilingual Plane) or 䶮 and 㐀 (in it, but not
// in code page 936), goes in as a character reference and comes back whole,
// and the characters around it keep their places.
TEST(TemplateStream, CharactersOutsideTheCodePageTravelAsReferences)
{
    TTemplateData t;
    t.PageWidth = 600;
    t.PageHeight = 400;
    const QString face = Q("吉𠮷祥䶮㐀体");
    t.Labels.append(TTemplateLabel{Q("lbR_Name"), true, QRect(30, 40, 250, 48), {face, 11, false, false, false}, 0});

    const QByteArray stream = t.Save();
    const QByteArray doc = UnzlibStream(stream);
    EXPECT_TRUE(doc.contains(QByteArray("\xBC\xAA&#134071;\xCF\xE9&#19886;&#13312;\xCC\xE5"))) << doc.constData();
    EXPECT_EQ(StreamElements(stream).value(Q("lbR_Name_FontName")), face);
    EXPECT_EQ(TTemplateData::Load(stream).Label(Q("lbR_Name"))->Font.Name, face);
}

// The barcode switch is an element of our own: older streams lack it, and
// a reader that does not know it skips it like any unknown element.
TEST(TemplateStream, DataIdBarcodeIsAnOptionalBoolean)
{
    // A null pointer means the element is left out altogether, while the empty string means it is
    // present without text. Both must read as false.
    const std::pair<const char *, bool> stored[] = {
        {nullptr, false}, {"", false}, {"false", false}, {"0", false}, {"true", true}, {"True", true}, {"1", true},
    };
    for (const auto &[value, expected] : stored) {
        SCOPED_TRACE(value ? value : "(absent)");
        Elements e{{Q("PageWidth3"), Q("600")}, {Q("PageHeight3"), Q("400")}, {Q("lbDataID_Visible3"), Q("true")},
                   {Q("lbDataID_Left3"), Q("50")},  {Q("lbDataID_Top3"), Q("60")},     {Q("lbDataID_Width"), Q("150")},
                   {Q("lbDataID_Height"), Q("40")}, {Q("lbDataID_FontSize"), Q("9")}};
        if (value)
            e.append({Q("DataIDBarcode"), Q(value)});
        const TTemplateData t = TTemplateData::Load(HandMadeStream(e));
        EXPECT_EQ(t.DataIDBarcode, expected);
        // The label's geometry must come through unchanged whether or not the barcode element is
        // present.
        EXPECT_EQ(t.Label(Q("lbDataID"))->TextRect, QRect(50, 60, 150, 40));

        // Written on every save, as the other Booleans are.
        const QMap<QString, QString> written = StreamElements(t.Save());
        // Saving normalizes the spelling, so "1" and "True" both come back as "true", and an
        // absent flag is written as "false".
        EXPECT_EQ(written.value(Q("DataIDBarcode")), expected ? Q("true") : Q("false"));
        EXPECT_EQ(TTemplateData::Load(t.Save()).DataIDBarcode, expected);
    }
}

TEST(TemplateStream, DamagedStreamsRaiseAClearError)
{
    const QByteArray good = HandMadeStream(Elements{{Q("PageWidth3"), Q("100")}});
    // Keeps the 4-byte length field whole and half of what follows: of 204 bytes, the first 4 +
    // 100 remain.
    QByteArray truncated = good.left(4 + (good.size() - 4) / 2);
    QByteArray longer = good;
    // Raises the stored length by 50 and leaves the data alone. Calling data() detaches the copy,
    // so good keeps its own bytes for the next cases.
    qToLittleEndian<quint32>(qFromLittleEndian<quint32>(good.constData()) + 50, longer.data());
    QByteArray absurd = good;
    // Claims 4294967280 bytes, so the length has to be rejected as damage, not by running out of
    // memory.
    qToLittleEndian<quint32>(0xFFFFFFF0u, absurd.data());
    // The explicit size is needed because the literal contains zero bytes, at which the array
    // would otherwise end. The field reads as 64, followed by 60 bytes that are no zlib data.
    QByteArray garbage("\x40\x00\x00\x00", 4);
    garbage += QByteArray(60, '\x5A');

    struct Case {
        const char *what;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"empty", QByteArray()},
        {"shorter than the length field", QByteArray("\x10\x00\x00", 3)},
        {"length field only", QByteArray("\x10\x00\x00\x00", 4)},
        {"not zlib", garbage},
        {"zlib cut short", truncated},
        {"length larger than the data", longer},
        {"absurd length", absurd},
        {"not XML", ZlibStream("this is no document <")},
    };
    for (const Case &c : cases) {
        // A try block is used instead of EXPECT_THROW so that the message can be checked as well.
        // An exception of another type is not caught here and fails the test.
        try {
            TTemplateData::Load(c.bytes);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const EStreamError &e) {
            EXPECT_TRUE(e.message().startsWith(Q("模板数据已损坏"))) << c.what << ": " << e.what();
        }
    }
}

// Values no template can hold are refused as damage when the stream is read;
// values that are merely unusual load as they stand.
TEST(TemplateStream, ImpossibleValuesAreRefusedAndUnusualOnesLoad)
{
    // The baseline is a stream that loads, so each case below can blame its one changed value. The
    // order matters, because the hidden-label part at the end changes entries by index.
    const Elements visible{{Q("PageWidth3"), Q("800")},         {Q("PageHeight3"), Q("500")},
                           {Q("lbR_Name_Visible3"), Q("true")}, {Q("lbR_Name_Left3"), Q("10")},
                           {Q("lbR_Name_Top3"), Q("10")},       {Q("lbR_Name_Width"), Q("100")},
                           {Q("lbR_Name_Height"), Q("20")},     {Q("lbR_Name_FontSize"), Q("12")},
                           {Q("lbR_Name_CharSpacing"), Q("0")}};
    auto with = [&](const QString &name, const QString &value) {
        Elements e = visible;
        for (auto &p : e)
            if (p.first == name)
                p.second = value;
        // XOffset and YOffset are not in the baseline, so they are appended. Without this step
        // their cases would test the unchanged stream.
        if (std::none_of(e.begin(), e.end(), [&](const auto &p) { return p.first == name; }))
            e.append({name, value});
        return HandMadeStream(e);
    };
    struct Case {
        const char *name;
        const char *value;
        bool loads;
    };
    // The refused values fall into two groups. Some fit an int but lie outside the accepted range,
    // such as a page width of 12385; others, like 99999999999, do not fit 32 bits and must be
    // refused rather than wrapped into a plausible number. The accepted neighbours, such as 12384,
    // keep the limits from being drawn too tightly.
    const Case cases[] = {
        // the paper
        {"PageWidth3", "0", true}, // no size stored: the page is empty, not damaged
        {"PageWidth3", "12384", true},
        {"PageWidth3", "12385", false}, // beyond 3276.7 mm
        {"PageWidth3", "-1", false},
        {"PageHeight3", "-800", false},
        {"PageHeight3", "99999999999", false},
        {"XOffset", "-32767", true},
        {"XOffset", "40000", false},
        {"YOffset", "-2147483648", false},
        // a visible label: off the paper is fine, beyond any paper is not
        {"lbR_Name_Left3", "-5000", true},
        {"lbR_Name_Top3", "20000", true},
        {"lbR_Name_Width", "-3", true}, // a label narrower than its frame
        {"lbR_Name_Left3", "2147483647", false},
        {"lbR_Name_Width", "2147483000", false},
        {"lbR_Name_Height", "-100001", false},
        {"lbR_Name_FontSize", "1638", true},
        {"lbR_Name_FontSize", "0", false},
        {"lbR_Name_FontSize", "-9", false},
        {"lbR_Name_FontSize", "100000", false},
        {"lbR_Name_CharSpacing", "-40", true},
        {"lbR_Name_CharSpacing", "2000000000", false},
    };
    for (const Case &c : cases) {
        const QByteArray stream = with(Q(c.name), Q(c.value));
        try {
            const TTemplateData t = TTemplateData::Load(stream);
            // Reaching this line means the load succeeded, which is a failure when the case
            // expected a refusal; the catch block checks the opposite.
            EXPECT_TRUE(c.loads) << c.name << "=" << c.value << ": loaded";
            // Loading a saved stream and saving it again must give identical bytes. The hand-made
            // stream is no yardstick, since it lacks most of the elements a save writes.
            EXPECT_EQ(t.Save(), TTemplateData::Load(t.Save()).Save()) << c.name << "=" << c.value;
        } catch (const EStreamError &e) {
            EXPECT_FALSE(c.loads) << c.name << "=" << c.value << ": " << e.what();
            EXPECT_TRUE(e.message().startsWith(Q("模板数据已损坏"))) << e.what();
        }
    }

    // A hidden label keeps whatever it holds, however absurd.
    Elements hidden = visible;
    // Indexes follow the baseline: 2 is visibility, 3 left, 5 width, 7 font size and 8 character
    // spacing. The same left, width 2147483000 and font size 0 are refused on a visible label, so
    // only the visibility flag makes this stream load.
    hidden[2].second = Q("false");
    hidden[3].second = Q("2147483647");
    hidden[5].second = Q("2147483647");
    hidden[7].second = Q("0");
    hidden[8].second = Q("-2147483648");
    const TTemplateData t = TTemplateData::Load(HandMadeStream(hidden));
    const TTemplateLabel *l = t.Label(Q("lbR_Name"));
    ASSERT_NE(l, nullptr);
    EXPECT_FALSE(l->Visible);
    // The values must arrive exactly as stored, neither clamped nor replaced by defaults.
    EXPECT_EQ(l->TextRect.left(), 2147483647);
    EXPECT_EQ(l->Font.Size, 0);
}
