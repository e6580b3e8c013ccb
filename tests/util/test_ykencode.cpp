#include "util/AnsiText.h"
#include "util/ykDateUtils.h"
#include "util/ykEncode.h"
#include "util/ykErrors.h"
#include "util/ykRegExpr.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// The u8 literals are char8_t, which QByteArray does not accept, hence the cast. The length is
// found from the terminating zero, so text with an embedded zero would be cut short.
QByteArray utf8(const char8_t *s)
{
    return QByteArray(reinterpret_cast<const char *>(s));
}

QString text(const char8_t *s)
{
    return QString::fromUtf8(utf8(s));
}

} // namespace

TEST(UrlEncoding, EncodeKeepsOnlyTheSafeSetAndDecodeReverses)
{
    // Each row runs in both directions, so an encoded form must decode to exactly the bytes it
    // came from. The row of raw bytes gives its length because it starts with a zero byte.
    const struct {
        QByteArray plain, encoded;
    } cases[] = {
        {utf8(u8"中"), "%E4%B8%AD"},
        {"a b&c", "a+b%26c"},
        {"~", "%7E"},
        {"AZaz09*@._-$!'()", "AZaz09*@._-$!'()"},
        {QByteArray("\x00\x7F\x80\xFF", 4), "%00%7F%80%FF"},
        {"50%=/?", "50%25%3D%2F%3F"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(UrlEncode(c.plain), c.encoded) << c.plain.toHex().constData();
        EXPECT_EQ(UrlDecode(c.encoded), c.plain) << c.encoded.constData();
    }
    // Forms the encoder does not produce: a doubled percent sign stands for one, and the hex
    // digits may be lower case.
    EXPECT_EQ(UrlDecode("%%+%e4%b8%ad"), utf8(u8"% 中"));
}

TEST(UrlEncoding, DecodeErrorsNameThePositionFromZero)
{
    // Positions count characters of the encoded input, not of the decoded output. In "%41%4g" the
    // bad group starts at 3, though only one character has been decoded before it.
    const struct {
        QByteArray input;
        QString message;
    } cases[] = {
        {"ab%", "Error decoding URL style (%XX) encoded string at position 2"},
        {"%4", "Error decoding URL style (%XX) encoded string at position 0"},
        {"x%zz1", "Invalid URL encoded character (%zz) at position 1"},
        {"%41%4g", "Invalid URL encoded character (%4g) at position 3"},
    };
    for (const auto &c : cases) {
        try {
            UrlDecode(c.input);
            // Reached only when no error was raised. It records the failure and lets the remaining
            // rows run.
            ADD_FAILURE() << "no error for " << c.input.constData();
        } catch (const EConvertError &e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

TEST(Base64, EncodePadsAndDecodeHandlesFillAndTrailingGroups)
{
    // The last row leaves one byte over after a full group: FC gives 111111 ("/") and 00 padded to
    // 000000 ("A"), then two fill characters.
    const struct {
        QByteArray bytes;
        QString encoded;
    } cases[] = {
        {"", ""},
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {QByteArray("\xFF\xFE\xFD\xFC", 4), "//79/A=="},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Base64Encode(c.bytes), c.encoded);
        EXPECT_EQ(Base64Decode(c.encoded), c.bytes) << qPrintable(c.encoded);
    }
    // An incomplete last group is ignored, line breaks are skipped, and a
    // fill character ends only its own group.
    EXPECT_EQ(Base64Decode(QStringLiteral("YWJjZA")), QByteArray("abc"));
    EXPECT_EQ(Base64Decode(QStringLiteral("YW\r\nJj")), QByteArray("abc"));
    // The first group gives "a" and the second "ab", so decoding carries on after the fill.
    EXPECT_EQ(Base64Decode(QStringLiteral("YQ==YWI=")), QByteArray("aab"));
}

TEST(Base64, StreamsFromTheStartAndReplaceOlderLongerContents)
{
    QBuffer source;
    source.open(QIODevice::ReadWrite);
    EXPECT_EQ(StreamToBase64(source), QString());
    source.write("abc");
    EXPECT_EQ(StreamToBase64(source), QStringLiteral("YWJj")); // position was at the end

    QBuffer target;
    target.open(QIODevice::ReadWrite);
    target.write("an older and much longer content");
    // The target stands at its end and holds more than the result, so the helper has to go back to
    // the start and also cut off the old remainder.
    Base64ToStream(QStringLiteral("YWI="), target);
    EXPECT_EQ(target.data(), QByteArray("ab"));
}

TEST(Hex, BothWaysWithBadPairsAndTheCountLimit)
{
    const unsigned char bytes[] = {0x00, 0xAB, 0xFF};
    EXPECT_EQ(BytesToHex(bytes, 3), QStringLiteral("00ABFF"));

    unsigned char buf[4] = {9, 9, 9, 9};
    // Three pairs for a count of four: the call succeeds, and the byte without a pair is cleared
    // from 9 to 0.
    EXPECT_TRUE(HexToBytes(QStringLiteral("00abFF"), buf, 4));
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(buf), 4), QByteArray("\x00\xAB\xFF\x00", 4));

    std::fill(std::begin(buf), std::end(buf), 9);
    // The bad pair ends the decoding. Its byte and the rest of the count become 0, so the valid
    // "34" is not stored, while the fourth byte lies beyond the count and keeps its 9.
    EXPECT_FALSE(HexToBytes(QStringLiteral("12zz34"), buf, 3));
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(buf), 4), QByteArray("\x12\x00\x00\x09", 4));

    // 32766 is the largest count accepted; one more raises the assertion.
    std::vector<unsigned char> big(32767);
    EXPECT_NO_THROW(BytesToHex(big.data(), 32766));
    try {
        BytesToHex(big.data(), 32767);
        ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("Public\\Utils\\ykEncode")));
    }
    // The limit applies to the count itself, even when there is no text to decode.
    EXPECT_THROW(HexToBytes(QString(), big.data(), 32767), EAssertionFailed);
}

TEST(AnsiText, CodePage936BothWays)
{
    // 中 and 文 are D6D0 and CEC4 in code page 936; the euro sign is 0x80.
    EXPECT_EQ(QStringToAnsi(text(u8"a中文€")), QByteArray("a\xD6\xD0\xCE\xC4\x80"));
    EXPECT_EQ(AnsiToQString(QByteArray("a\xD6\xD0\xCE\xC4\x80")), text(u8"a中文€"));
    // Characters outside the code page, a lone surrogate, invalid bytes.
    EXPECT_EQ(QStringToAnsi(text(u8"x😀y")), QByteArray("x?y"));
    // The emoji is two UTF-16 units but one character, U+1F600, which is 128512 in decimal. It
    // must give one reference, just as it gives one question mark above.
    EXPECT_EQ(QStringToAnsi(text(u8"x😀y"), AnsiUnmappable::XmlCharRef), QByteArray("x&#128512;y"));
    // Half of a surrogate pair is no character, yet it still leaves a mark in the output.
    EXPECT_EQ(QStringToAnsi(QString(QChar(0xD800))), QByteArray("?"));
    // FF starts no character here, and the final D6 lacks its second byte; each becomes U+FFFD.
    // The literal is split because "b" would otherwise be read as a further hex digit of the
    // escape.
    EXPECT_EQ(AnsiToQString(QByteArray("a\xFF" "b\xD6")), QStringLiteral("a\uFFFDb\uFFFD"));
}

// Rare name characters: 𠮷 and 𡒄 need GB18030's four-byte form, 㐀 too,
// though it is one UTF-16 unit; 䶮 and 𠂇 have double-byte GB18030 codes
// (FE9F, FE51) that code page 936 leaves empty. None is held by the code
// page: each becomes one "?" (one for the whole surrogate pair, so the text
// after it stays in place) or one character reference, which reads back.
TEST(AnsiText, CharactersTheCodePageLacksAreMarkedNeverDropped)
{
    const struct {
        const char8_t *in;
        QByteArray marked, referenced;
    } cases[] = {
        {u8"吉𠮷祥", "\xBC\xAA?\xCF\xE9", "\xBC\xAA&#134071;\xCF\xE9"},
        {u8"张𡒄三", "\xD5\xC5?\xC8\xFD", "\xD5\xC5&#136324;\xC8\xFD"},
        {u8"吉㐀祥", "\xBC\xAA?\xCF\xE9", "\xBC\xAA&#13312;\xCF\xE9"},
        {u8"刘䶮", "\xC1\xF5?", "\xC1\xF5&#19886;"},
        {u8"𠂇a", "?a", "&#131207;a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(text(c.in).toStdString());
        EXPECT_EQ(QStringToAnsi(text(c.in)), c.marked);
        EXPECT_EQ(QStringToAnsi(text(c.in), AnsiUnmappable::XmlCharRef), c.referenced);
    }
    // What code page 936 does hold still goes out as before: its own double
    // bytes, and a character made by the user at its user-defined code.
    EXPECT_EQ(QStringToAnsi(QString(QChar(0xE000))), QByteArray("\xAA\xA1"));
    EXPECT_EQ(AnsiToQString(QByteArray("\xAA\xA1")), QString(QChar(0xE000)));
}

TEST(AnsiText, Utf8StreamBecomesAnsiWithoutByteOrderMark)
{
    QBuffer buf;
    buf.open(QIODevice::ReadWrite);
    // The mark and text take 11 bytes and the result only 4, so the buffer must shrink as well as
    // be overwritten.
    buf.write(QByteArray("\xEF\xBB\xBF") + utf8(u8"中😀x"));
    Utf8StreamToAnsi(buf);
    EXPECT_EQ(buf.data(), QByteArray("\xD6\xD0?x"));
}

TEST(TextHelpers, StripQuoteAndTrim)
{
    // Characters 31 and 29 are removed, but 30 stays.
    EXPECT_EQ(StripSeparators(QStringLiteral("a") + QChar(31) + QStringLiteral("b") + QChar(29) + QChar(30)),
              QStringLiteral("ab") + QChar(30));
    // The hyphen is left unescaped, and the zero character is written as a backslash and "0".
    EXPECT_EQ(QuoteRegExpr(QStringLiteral("$()*+.?[\\]^{|}-a") + QChar(0)),
              QStringLiteral("\\$\\(\\)\\*\\+\\.\\?\\[\\\\\\]\\^\\{\\|\\}-a\\0"));

    // Question marks go along with ordinary and full-width spaces, tabs and line breaks, but only
    // at the ends. Text made up of nothing else becomes empty.
    const struct {
        QString in, out;
    } trims[] = {
        {QStringLiteral("?a?b?"), QStringLiteral("a?b")},
        {text(u8"\u3000\t 中 ?\r\n\u3000"), text(u8"中")},
        {text(u8" ?\u3000? "), QString()},
        {QStringLiteral("a"), QStringLiteral("a")},
    };
    for (const auto &t : trims)
        EXPECT_EQ(TrimWide(t.in), t.out) << qPrintable(t.in);
}

TEST(TextHelpers, SplitByCharRespectsQuotesAndLineBreaks)
{
    // The old item must disappear. Empty pieces, between the two commas and after the last one,
    // are dropped; a line break separates items like the comma does; quoted parts keep both their
    // commas and their quotes.
    QStringList list{QStringLiteral("stale")};
    EXPECT_EQ(SplitByChar(QStringLiteral("a,,b\r\nc,'d,e',\"f,g\","), QLatin1Char(','), list), 5);
    EXPECT_EQ(list, (QStringList{"a", "b", "c", "'d,e'", "\"f,g\""}));

    // Anything after the second piece is lost, and a leading separator does not give an empty
    // first piece: "=k" puts "k" first.
    EXPECT_EQ(SplitPair(QStringLiteral("k=v=w"), QLatin1Char('=')), std::make_pair(QString("k"), QString("v")));
    EXPECT_EQ(SplitPair(QStringLiteral("=k"), QLatin1Char('=')), std::make_pair(QString("k"), QString()));
}

TEST(TextHelpers, SplitByCharsTreatsHyphenAsACharacterNotARange)
{
    QStringList list;
    // A null expression object is allowed.
    EXPECT_EQ(SplitByChars(nullptr, QStringLiteral("1,2-3;4"), QStringLiteral(",;"), list), 3);
    EXPECT_EQ(list, (QStringList{"1", "2-3", "4"}));

    TykPerlRegEx re;
    // Unescaped, "[+-;]" would be the range from "+" to ";", digits included.
    EXPECT_EQ(SplitByChars(&re, QStringLiteral("a1b-c;d"), QStringLiteral("+-;"), list), 3);
    // With the range, the digit would split too and the result would be the four items a, b, c and
    // d.
    EXPECT_EQ(list, (QStringList{"a1b", "c", "d"}));
}

TEST(TextHelpers, ExtractNumbersAndIntegers)
{
    using N = std::array<double, 3>;
    // A word such as "abc" takes no slot, and slots left over are 0.
    EXPECT_EQ(ExtractNumbers(QStringLiteral("-1.5 abc 2.25"), false, false), (N{-1.5, 2.25, 0}));
    // Unlike "abc" it does use up a slot, so 5 lands in the second one.
    EXPECT_EQ(ExtractNumbers(QStringLiteral("1-2 5"), false, false), (N{0, 5, 0})); // "1-2" is no number
    EXPECT_EQ(ExtractNumbers(QStringLiteral("x"), true, true), (N{0, 0, 0}));

    using I = std::array<qint64, 3>;
    // With the flag set, a hyphen separates numbers; without it, a hyphen is a minus sign. Numbers
    // after the third are dropped, as the 7 of "build 7" shows.
    const struct {
        QString text;
        bool hyphen;
        I expected;
    } cases[] = {
        {QStringLiteral("1.2.15"), true, {1, 2, 15}},
        {QStringLiteral("V2011.05.31 build 7"), true, {2011, 5, 31}},
        {QStringLiteral("1.2"), true, {1, 2, 0}},
        {QStringLiteral("1-2-3"), true, {1, 2, 3}},
        {QStringLiteral("-4 7"), false, {-4, 7, 0}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ExtractIntegers(c.text, c.hyphen), c.expected) << qPrintable(c.text);
}

TEST(TextHelpers, FormatPlaceholdersInOnePass)
{
    EXPECT_EQ(FormatPlaceholders(QStringLiteral("{0}-{1}-{0}"), QStringList{"a", "b"}), QStringLiteral("a-b-a"));
    // A value containing a placeholder is inserted as it is.
    EXPECT_EQ(FormatPlaceholders(QStringLiteral("{1}{0}"), QVariantList{QStringLiteral("{1}"), 7}),
              QStringLiteral("7{1}"));
    // No value exists for {2}, and the others are not well-formed placeholders, so all of them
    // stay as they are.
    EXPECT_EQ(FormatPlaceholders(QStringLiteral("{2}{01}{x}{"), QStringList{"a", "b"}),
              QStringLiteral("{2}{01}{x}{"));
}

TEST(Clipboard, HtmlLowerCasedFromTheHtmlTag)
{
    auto *data = new QMimeData;
    // The header before the tag is cut off. Lower-casing covers the visible text as well as the
    // tags, including letters outside ASCII.
    data->setHtml(QStringLiteral("Version:0.9\r\nStartHTML:42\r\n<HTML><Body>ÄB</Body></HTML>"));
    // The clipboard takes ownership of the data object, so the test must not delete it.
    QGuiApplication::clipboard()->setMimeData(data);
    EXPECT_EQ(GetClipboardHtml(), QStringLiteral("<html><body>äb</body></html>"));

    QGuiApplication::clipboard()->setText(QStringLiteral("plain"));
    EXPECT_EQ(GetClipboardHtml(), QString());
}

TEST(DateUtils, StrToDateTimeFmtParsesOrRaises)
{
    const QString fmt = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    EXPECT_EQ(StrToDateTimeFmt(QStringLiteral("2011-03-15 14:23:11"), fmt),
              QDateTime(QDate(2011, 3, 15), QTime(14, 23, 11)));
    // Single digits are accepted for month, day and hour, and missing seconds count as 0. Below, a
    // missing time means midnight.
    EXPECT_EQ(StrToDateTimeFmt(QStringLiteral("2011-3-5 4:05"), fmt), QDateTime(QDate(2011, 3, 5), QTime(4, 5)));
    EXPECT_EQ(StrToDateTimeFmt(QStringLiteral("2011-03-15"), fmt), QDateTime(QDate(2011, 3, 15), QTime(0, 0)));
    EXPECT_EQ(StrToDateTimeFmt(QStringLiteral("15/03/2011 01:02:03"), QStringLiteral("dd/MM/yyyy hh:nn:ss")),
              QDateTime(QDate(2011, 3, 15), QTime(1, 2, 3)));
    // Nothing is repaired or rolled over: February 30, hour 24 and trailing text are errors, not
    // neighbouring dates.
    for (const char *bad : {"", "2011/03/15 10:00:00", "2011-02-30 10:00:00", "2011-03-15 24:00:00",
                            "2011-03-15 10:00:00 x", "abc"})
        EXPECT_THROW(StrToDateTimeFmt(QString::fromLatin1(bad), fmt), EConvertError) << bad;
}

TEST(DateUtils, UnixTimeUsesTheStandardOffsetOnly)
{
    const QByteArray oldTz = qgetenv("TZ");
    // qgetenv gives the same empty result for an unset and an empty variable, so this flag decides
    // how the zone is restored.
    const bool hadTz = qEnvironmentVariableIsSet("TZ");
    auto setTz = [](const char *tz) {
        setenv("TZ", tz, 1);
        // The C library takes over a changed TZ value only through this call.
        tzset();
    };

    setTz("CST-8"); // eight hours east of UTC
    EXPECT_EQ(LocalToUnixTime(QDateTime(QDate(1970, 1, 1), QTime(8, 0))), 0);
    // 1.5 seconds after the epoch gives 2: fractions are rounded, not cut off.
    EXPECT_EQ(LocalToUnixTime(QDateTime(QDate(1970, 1, 1), QTime(8, 0, 1, 500))), 2);
    EXPECT_EQ(LocalToUnixTime(QDateTime(QDate(2011, 3, 15), QTime(14, 23, 11))), 1300170191);
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const qint64 now = NowUnixTime();
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    EXPECT_GE(now, before);
    // Rounding up can put the result one second ahead of the clock.
    EXPECT_LE(now, after + 1);

    // In summer the zone runs an hour ahead; the standard offset ignores that.
    setTz("EST5EDT,M3.2.0,M11.1.0");
    // Midnight plus the standard five hours is 05:00 UTC. The summer offset of four hours would
    // give 1625112000, 3600 less.
    EXPECT_EQ(LocalToUnixTime(QDateTime(QDate(2021, 7, 1), QTime(0, 0))), 1625115600);

    if (hadTz)
        setenv("TZ", oldTz.constData(), 1);
    else
        unsetenv("TZ");
    tzset();
}
