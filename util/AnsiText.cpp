#include "util/AnsiText.h"

#include <QtEndian>

#include <cerrno>
#include <iconv.h>

namespace {

// iconv descriptors cost a file lookup to open; keep one per thread and
// direction. GB18030 is stateless, so no reset is needed between calls.
class IconvHandle
{
public:
    IconvHandle(const char *to, const char *from) : m_cd(iconv_open(to, from)) {}
    ~IconvHandle()
    {
        if (valid())
            iconv_close(m_cd);
    }
    IconvHandle(const IconvHandle &) = delete;
    IconvHandle &operator=(const IconvHandle &) = delete;
    bool valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return m_cd; }

private:
    iconv_t m_cd;
};

constexpr const char *kUtf16Host = Q_BYTE_ORDER == Q_BIG_ENDIAN ? "UTF-16BE" : "UTF-16LE";
constexpr const char *kUtf32Host = Q_BYTE_ORDER == Q_BIG_ENDIAN ? "UTF-32BE" : "UTF-32LE";
constexpr char32_t kEuro = 0x20AC;
constexpr char kEuroByte = '\x80';

iconv_t decoder()
{
    thread_local IconvHandle h(kUtf16Host, "GB18030");
    return h.valid() ? h.get() : nullptr;
}

iconv_t encoder()
{
    thread_local IconvHandle h("GB18030", kUtf32Host);
    return h.valid() ? h.get() : nullptr;
}

// Code page 936 proper. GB18030 also puts characters into double-byte codes
// that code page 936 leaves empty (刘䶮's 䶮 at FE9F, the radicals of FE50
// and on, ideographic description characters, vertical forms, and six of
// Extension B); a reader that knows only code page 936 would not get them
// back, so they are unmappable here.
iconv_t gbkEncoder()
{
    thread_local IconvHandle h("GBK", kUtf32Host);
    return h.valid() ? h.get() : nullptr;
}

bool isPrivateUse(char32_t ch)
{
    return ch >= 0xE000 && ch <= 0xF8FF;
}

bool isAscii(const QByteArray &bytes)
{
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Appends the code page 936 bytes of one non-ASCII character; false when it
// has none.
bool encodeOne(char32_t ch, QByteArray &out)
{
    if (ch == kEuro) {
        out.append(kEuroByte);
        return true;
    }
    if (ch >= 0xD800 && ch <= 0xDFFF)
        return false;
    // The user-defined areas (characters made by the user, at private-use
    // code points) are the same in both; GBK's converter lacks them.
    iconv_t cd = isPrivateUse(ch) ? encoder() : gbkEncoder();
    if (!cd)
        return false;
    char32_t in = ch;
    char buf[8];
    char *ip = reinterpret_cast<char *>(&in);
    size_t il = sizeof in;
    char *op = buf;
    size_t ol = sizeof buf;
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1))
        return false;
    const size_t n = sizeof buf - ol;
    if (n != 2) // four-byte GB18030 forms do not exist in code page 936
        return false;
    out.append(buf, 2);
    return true;
}

} // namespace

QString AnsiToQString(const QByteArray &bytes)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    iconv_t cd = decoder();
    // No input byte yields more than one UTF-16 unit, except a four-byte
    // sequence, which yields at most two.
    QString out(bytes.size(), Qt::Uninitialized);
    char *ip = const_cast<char *>(bytes.constData());
    size_t il = size_t(bytes.size());
    char *const obase = reinterpret_cast<char *>(out.data());
    char *op = obase;
    size_t ol = size_t(out.size()) * sizeof(char16_t);
    auto put = [&](char16_t u) {
        *reinterpret_cast<char16_t *>(op) = u;
        op += sizeof(char16_t);
        ol -= sizeof(char16_t);
    };
    while (il > 0) {
        if (cd && iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1))
            break;
        if (cd && errno == E2BIG)
            break; // cannot happen given the size above; stop rather than loop
        // An invalid or truncated sequence: one replacement per offending byte.
        put(static_cast<unsigned char>(*ip) == 0x80 ? char16_t(kEuro) : char16_t(0xFFFD));
        ++ip;
        --il;
    }
    out.truncate(int((op - obase) / qsizetype(sizeof(char16_t))));
    return out;
}

QByteArray QStringToAnsi(const QString &text, AnsiUnmappable unmappable)
{
    QByteArray out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text.at(i).unicode();
        if (u < 0x80) {
            out.append(char(u));
            continue;
        }
        char32_t ch = u;
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            ch = QChar::surrogateToUcs4(u, text.at(i + 1).unicode());
            ++i;
        }
        if (encodeOne(ch, out))
            continue;
        if (unmappable == AnsiUnmappable::XmlCharRef && !(ch >= 0xD800 && ch <= 0xDFFF))
            out.append("&#").append(QByteArray::number(uint(ch))).append(';');
        else
            out.append('?');
    }
    return out;
}
