/*
 * Converts text and bytes between encodings (URL form, Base64, hexadecimal, UTF-8 to the ANSI code
 * page) and splits, quotes, trims and fills in strings. The functions are free-standing and keep
 * no state of their own between calls. StreamToBase64 and Utf8StreamToAnsi read a device whole,
 * and replaceContents puts converted bytes back into one. Splitting comes in two kinds:
 * SplitByChar scans by hand and respects quotes, while SplitByChars builds a character class with
 * QuoteRegExpr and leaves the work to a regular expression object. ExtractIntegers builds on
 * ExtractNumbers, and both FormatPlaceholders overloads share one scanner.
 */
#include "util/ykEncode.h"
#include "util/AnsiText.h"
#include "util/ykErrors.h"
#include "util/ykRegExpr.h"

#include <QBuffer>
#include <QClipboard>
#include <QFileDevice>
#include <QGuiApplication>
#include <QMimeData>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr int kMaxHexCount = 32766;
const char kHexDigits[] = "0123456789ABCDEF";

// Gives 0 to 15 for a digit of either case and -1 for anything else. UrlDecode and HexToBytes test
// for the negative value before they shift, so a bad digit does not reach the output.
int hexValue(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A null pointer passes only together with a count of 0. BytesToHex and HexToBytes call this
// first, before they touch memory.
void checkHexCount(const void *data, int count)
{
    // The limit is part of the helpers' contract, kept so that callers
    // written against it behave the same.
    if (count < 0 || count > kMaxHexCount || (count > 0 && !data))
        throw EAssertionFailed(QStringLiteral("Assertion failed: byte count %1 out of range (Public\\Utils\\ykEncode)")
                                   .arg(count));
}

// A sequential device cannot seek, so it is read from wherever it stands. Any other device has to
// reach position 0; on false the callers leave it alone.
bool readsFromStart(QIODevice &stream)
{
    return stream.isSequential() || stream.seek(0);
}

// Makes data the whole contents of the device. Devices that can shrink are
// cut to the new length, so no stale tail of older, longer contents stays.
void replaceContents(QIODevice &stream, const QByteArray &data)
{
    if (!stream.isSequential())
        stream.seek(0);
    const qint64 written = stream.write(data);
    // A short write throws before the cut below, so the length changes only after the write has
    // taken all bytes.
    if (written != data.size())
        throw EInOutError(QStringLiteral("Stream write error: %1").arg(stream.errorString()));
    if (auto *buffer = qobject_cast<QBuffer *>(&stream)) {
        buffer->buffer().truncate(data.size());
    } else if (auto *file = qobject_cast<QFileDevice *>(&stream)) {
        file->flush();
        file->resize(data.size());
    }
}

bool isTrimChar(QChar c)
{
    return c.unicode() <= 32 || c.unicode() == 0x3000 || c.unicode() == '?';
}

int base64Value(char16_t c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Scans once and copies whatever is not a usable placeholder as it stands. With the single value
// "a", "{0}-{1}" gives "a-{1}" because index 1 is not below count. value is called only with an
// index from 0 to count - 1, so the callers' lambdas can use at() without a check.
QString formatPlaceholders(const QString &pattern, qsizetype count, const std::function<QString(qsizetype)> &value)
{
    QString out;
    out.reserve(pattern.size());
    const qsizetype n = pattern.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('{')) {
            qsizetype j = i + 1;
            while (j < n && pattern.at(j).unicode() >= '0' && pattern.at(j).unicode() <= '9')
                ++j;
            const qsizetype digits = j - i - 1;
            // "{n}" with n written as a plain decimal: no sign, no leading zero.
            if (digits > 0 && j < n && pattern.at(j) == QLatin1Char('}') &&
                (digits == 1 || pattern.at(i + 1) != QLatin1Char('0'))) {
                bool ok = false;
                const qsizetype index = pattern.mid(i + 1, digits).toLongLong(&ok);
                // ok is false when the digits overflow a 64-bit integer; the text then stays
                // literal.
                if (ok && index < count) {
                    out += value(index);
                    i = j + 1;
                    continue;
                }
            }
        }
        // After a failed attempt only this one character is copied and the scan resumes right
        // behind it, so "{{0}" still yields "{" followed by the first value.
        out += c;
        ++i;
    }
    return out;
}

} // namespace

QByteArray UrlEncode(const QByteArray &bytes)
{
    static const QByteArray kKept = QByteArrayLiteral("*@._-$!'()");
    QByteArray out;
    out.reserve(bytes.size() * 3);
    for (char ch : bytes) {
        // Through unsigned char the byte 0xE9 gives the table indexes 14 and 9; a signed char
        // could be negative and index outside kHexDigits.
        const auto b = static_cast<unsigned char>(ch);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || kKept.contains(ch)) {
            out.append(ch);
        } else if (b == ' ') {
            out.append('+');
        } else {
            out.append('%');
            out.append(kHexDigits[b >> 4]);
            out.append(kHexDigits[b & 0x0F]);
        }
    }
    return out;
}

QByteArray UrlDecode(const QByteArray &bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = bytes.at(i);
        if (c == '+') {
            out.append(' ');
        } else if (c != '%') {
            out.append(c);
        } else if (i + 1 < n && bytes.at(i + 1) == '%') {
            // This case stands before the length check, so "%%" is accepted even as the last two
            // characters.
            out.append('%');
            ++i;
        } else if (i + 2 >= n) {
            throw EConvertError(
                QStringLiteral("Error decoding URL style (%XX) encoded string at position %1").arg(i));
        } else {
            const int hi = hexValue(static_cast<unsigned char>(bytes.at(i + 1)));
            const int lo = hexValue(static_cast<unsigned char>(bytes.at(i + 2)));
            if (hi < 0 || lo < 0)
                throw EConvertError(QStringLiteral("Invalid URL encoded character (%1) at position %2")
                                        .arg(QString::fromLatin1(bytes.mid(i, 3)))
                                        .arg(i));
            // "%4a" has hi 4 and lo 10, which join to 0x4A. The loop's own ++i completes the step
            // over the three characters.
            out.append(char(hi << 4 | lo));
            i += 2;
        }
    }
    return out;
}

QString Base64Encode(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// Collects four 6-bit values, packs them into 24 bits and takes up to three bytes from the top.
// For "TQ==" the values are 19, 16, 0, 0 and dataChars is 2, so only the first byte comes out: 19
// << 2 | 16 >> 4 = 77, the letter M.
QByteArray Base64Decode(const QString &text)
{
    QByteArray out;
    out.reserve(text.size() / 4 * 3);
    int group[4];
    int filled = 0;     // characters of the current group, "=" included
    int dataChars = -1; // characters before the first "=" of the group, -1 for none
    for (QChar qc : text) {
        const char16_t c = qc.unicode();
        int v;
        if (c == '=') {
            v = 0;
            if (dataChars < 0)
                dataChars = filled;
        } else {
            v = base64Value(c);
            if (v < 0)
                continue;
            if (dataChars >= 0)
                v = 0; // nothing after a fill character of the group counts
        }
        group[filled++] = v;
        if (filled < 4)
            continue;
        // Two characters carry 12 bits and so one whole byte, three carry two bytes, four carry
        // three. With fewer than two there is no whole byte and the group gives nothing.
        const int used = dataChars < 0 ? 4 : dataChars;
        const quint32 bits = quint32(group[0]) << 18 | quint32(group[1]) << 12 | quint32(group[2]) << 6 | quint32(group[3]);
        if (used >= 2)
            out.append(char(bits >> 16));
        if (used >= 3)
            out.append(char(bits >> 8));
        if (used >= 4)
            out.append(char(bits));
        filled = 0;
        dataChars = -1;
    }
    return out;
}

QString StreamToBase64(QIODevice &stream)
{
    // A device that cannot be read or rewound gives the same empty string as an empty one.
    if (!stream.isReadable() || !readsFromStart(stream))
        return QString();
    return Base64Encode(stream.readAll());
}

void Base64ToStream(const QString &text, QIODevice &stream)
{
    replaceContents(stream, Base64Decode(text));
}

QString BytesToHex(const void *bytes, int count)
{
    checkHexCount(bytes, count);
    QString out(count * 2, Qt::Uninitialized);
    const auto *p = static_cast<const unsigned char *>(bytes);
    for (int i = 0; i < count; ++i) {
        out[2 * i] = QLatin1Char(kHexDigits[p[i] >> 4]);
        out[2 * i + 1] = QLatin1Char(kHexDigits[p[i] & 0x0F]);
    }
    return out;
}

// "0aFF7" read into four bytes takes two pairs, ignores the odd last digit and leaves 0A FF 00 00
// with the result true. True therefore does not mean that the text filled the whole buffer.
bool HexToBytes(const QString &text, void *buffer, int count)
{
    checkHexCount(buffer, count);
    auto *p = static_cast<unsigned char *>(buffer);
    // A count of 0 may come with a null pointer, which memset must not get.
    if (count > 0)
        std::memset(p, 0, size_t(count));
    const qsizetype n = qMin<qsizetype>(count, text.size() / 2);
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t a = text.at(2 * i).unicode();
        const char16_t b = text.at(2 * i + 1).unicode();
        const int hi = a < 128 ? hexValue(a) : -1;
        const int lo = b < 128 ? hexValue(b) : -1;
        if (hi < 0 || lo < 0)
            return false;
        p[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

void Utf8StreamToAnsi(QIODevice &stream)
{
    if (!readsFromStart(stream))
        return;
    // The device is both source and target, so its contents are taken into memory before anything
    // is written back.
    QByteArray bytes = stream.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    replaceContents(stream, QStringToAnsi(QString::fromUtf8(bytes)));
}

QString StripSeparators(const QString &text)
{
    QString out = text;
    out.remove(QChar(31));
    out.remove(QChar(29));
    return out;
}

// Makes text match itself inside a pattern: "a.b" becomes "a\.b". The hyphen is not escaped here;
// SplitByChars adds that for its character class.
QString QuoteRegExpr(const QString &text)
{
    static const QString kSpecial = QStringLiteral("$()*+.?[\\]^{|}");
    QString out;
    out.reserve(text.size() * 2);
    for (QChar c : text) {
        if (c.unicode() == 0) {
            out += QStringLiteral("\\0");
            continue;
        }
        if (kSpecial.contains(c))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

QString TrimWide(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimChar(text.at(begin)))
        ++begin;
    while (end > begin && isTrimChar(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// Inside quotes only the same quote character ends the quoting, so the other kind is ordinary text
// there, and a quote that is never closed keeps the rest of the text in one piece. With a comma as
// sep, a,"b,c",,d gives a, "b,c" and d.
int SplitByChar(const QString &text, QChar sep, QStringList &list)
{
    list.clear();
    QString piece;
    QChar quote; // the open quote character, null outside quotes
    auto flush = [&] {
        if (!piece.isEmpty())
            list.append(piece);
        piece.clear();
    };
    for (QChar c : text) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            piece += c;
        } else if (c == sep || c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            flush();
        } else {
            if (c == QLatin1Char('"') || c == QLatin1Char('\''))
                quote = c;
            piece += c;
        }
    }
    // The last piece has no separator behind it to trigger the flush.
    flush();
    return int(list.size());
}

// Because empty pieces are dropped, "=x" split at "=" gives "x" as the first half and an empty
// second one. Pieces after the second are ignored.
std::pair<QString, QString> SplitPair(const QString &text, QChar sep)
{
    QStringList list;
    SplitByChar(text, sep, list);
    return {list.value(0), list.value(1)};
}

// An re that keeps its compiled pattern, as TykPerlRegEx does, saves compiling when chars stays
// the same between calls. With TykPerlRegEx, unlike in SplitByChar, quotes have no effect and
// empty pieces stay: "a,,b" gives "a", "" and "b".
int SplitByChars(IykRegExpr *re, const QString &text, const QString &chars, QStringList &list)
{
    // Inside a character class a hyphen would form a range ("[,-;]" holds
    // the digits), so it is escaped on top of the usual quoting.
    QString pattern = QStringLiteral("[") + QuoteRegExpr(chars).replace(QLatin1Char('-'), QStringLiteral("\\-")) +
                      QStringLiteral("]");
    if (re) {
        re->Split(text, pattern, list);
    } else {
        TykPerlRegEx temp;
        temp.Split(text, pattern, list);
    }
    return int(list.size());
}

// Unwanted characters become blanks, and each piece between blanks must convert as a whole. "12-5"
// gives 12 and 5 when the hyphen separates, but one piece that fails and counts as 0 when it does
// not. A failed piece keeps its place in the result, so later numbers do not move up.
std::array<double, 3> ExtractNumbers(const QString &text, bool dotIsSeparator, bool hyphenIsSeparator)
{
    QString cleaned = text;
    for (QChar &c : cleaned) {
        const char16_t u = c.unicode();
        const bool keep = (u >= '0' && u <= '9') || (u == '.' && !dotIsSeparator) || (u == '-' && !hyphenIsSeparator);
        if (!keep)
            c = QLatin1Char(' ');
    }
    const QStringList pieces = cleaned.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    std::array<double, 3> result{0.0, 0.0, 0.0};
    for (qsizetype i = 0; i < 3 && i < pieces.size(); ++i) {
        bool ok = false;
        const double v = pieces.at(i).toDouble(&ok);
        result[size_t(i)] = ok ? v : 0.0;
    }
    return result;
}

std::array<qint64, 3> ExtractIntegers(const QString &text, bool hyphenIsSeparator)
{
    const std::array<double, 3> numbers = ExtractNumbers(text, true, hyphenIsSeparator);
    std::array<qint64, 3> result{};
    constexpr double kLimit = 9.2e18; // within qint64, so rounding is defined
    for (size_t i = 0; i < 3; ++i) {
        const double v = numbers[i];
        // Values beyond the limit are clamped instead of rounded: 9999999999999999999 gives the
        // largest qint64.
        result[i] = v >= kLimit    ? std::numeric_limits<qint64>::max()
                    : v <= -kLimit ? std::numeric_limits<qint64>::min()
                                   : qint64(std::llround(v));
    }
    return result;
}

QString FormatPlaceholders(const QString &pattern, const QVariantList &values)
{
    return formatPlaceholders(pattern, values.size(), [&](qsizetype i) { return values.at(i).toString(); });
}

QString FormatPlaceholders(const QString &pattern, const QStringList &values)
{
    return formatPlaceholders(pattern, values.size(), [&](qsizetype i) { return values.at(i); });
}

QString GetClipboardHtml()
{
    // The clipboard needs a QGuiApplication; a program running without one gets an empty string.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return QString();
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasHtml())
        return QString();
    QString html = data->html();
    const qsizetype zero = html.indexOf(QChar(0));
    if (zero >= 0)
        html.truncate(zero);
    // Lower case lets one search find "<HTML" too.
    html = html.toLower();
    const qsizetype start = html.indexOf(QStringLiteral("<html"));
    // Both -1 (no tag) and 0 (tag already in front) return the text whole.
    return start > 0 ? html.mid(start) : html;
}
