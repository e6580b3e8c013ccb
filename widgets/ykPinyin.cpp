#include "widgets/ykPinyin.h"

#include "widgets/PinyinTable.h"
#include "util/AnsiText.h"

#include <algorithm>

namespace {

constexpr char16_t kEuro = 0x20AC;

// GB2312 row 2 holds numbered symbols (ⅰ, ⒈, ⑴, ①, ㈠, Ⅰ ...) in runs
// that each count from 1; the code shows the number in two columns.
void appendRow2Number(uchar trail, QString &out)
{
    struct Run {
        uchar first, count;
    };
    static constexpr Run runs[] = {
        {0xA1, 10}, // ⅰ..ⅹ
        {0xB1, 20}, // ⒈..⒛
        {0xC5, 20}, // ⑴..⒇
        {0xD9, 10}, // ①..⑩
        {0xE5, 10}, // ㈠..㈩
        {0xF1, 12}, // Ⅰ..Ⅻ
    };
    for (const Run &r : runs) {
        if (trail >= r.first && trail < r.first + r.count) {
            const int n = trail - r.first + 1;
            if (n < 10) {
                out += QChar(u'0' + n);
                out += u' ';
            } else {
                out += QString::number(n);
            }
            return;
        }
    }
    out += QLatin1String("  ");
}

// Capitals at 0xA1..0xB8, small letters at 0xC1..0xD8, both in this order.
void appendGreek(uchar trail, QString &out)
{
    static const char *const names[24] = {"A ", "B ", "G ", "D ", "E ", "Z ", "E ", "TH",
                                          "I ", "K ", "L ", "M ", "N ", "X ", "O ", "P ",
                                          "R ", "S ", "T ", "U ", "PH", "KH", "PS", "O "};
    if (trail >= 0xA1 && trail <= 0xB8)
        out += QLatin1String(names[trail - 0xA1]);
    else if (trail >= 0xC1 && trail <= 0xD8)
        out += QLatin1String(names[trail - 0xC1]);
}

quint32 altInitials(uchar lead, uchar trail)
{
    using namespace PinyinTable;
    const quint16 code = quint16(lead << 8 | trail);
    const AltInitials *end = kAltInitials + kAltInitialsCount;
    const AltInitials *it = std::lower_bound(
        kAltInitials, end, code, [](const AltInitials &a, quint16 c) { return a.code < c; });
    return it != end && it->code == code ? it->letters : 0;
}

// The code of a text and, when alt is given, one entry per code character
// with the other initials it may read as.
QString buildCode(const QString &text, int maxLength, std::vector<quint32> *alt)
{
    using namespace PinyinTable;
    // The encoder gives one "?" for each character code page 936 lacks (a
    // surrogate pair is one character), so walking the text and its bytes
    // side by side tells such a character from a "?" typed as one.
    const QByteArray bytes = QStringToAnsi(text);
    QString code;
    code.reserve(bytes.size());
    // Keeps alt at one entry per code character; only a syllable's initial
    // carries letters.
    auto track = [&](quint32 letters) {
        if (!alt)
            return;
        alt->resize(code.size(), 0);
        if (letters)
            alt->back() = letters;
    };
    const qsizetype n = bytes.size();
    const qsizetype units = text.size();
    qsizetype i = 0;
    for (qsizetype u = 0; u < units && i < n; ++u) {
        const char16_t ch = text.at(u).unicode();
        if (QChar::isHighSurrogate(ch) && u + 1 < units && QChar::isLowSurrogate(text.at(u + 1).unicode()))
            ++u;
        const uchar b = uchar(bytes[i]);
        if (ch < 0x80) {
            code += QChar(b).toUpper();
            ++i;
            track(0);
            continue;
        }
        if (b == '?') {
            // Beyond the code page (𠮷, CJK extensions, a lone surrogate): no
            // reading is known, so the character is left out like ☆.
            ++i;
            continue;
        }
        if (b < 0x81 || i + 1 >= n || uchar(bytes[i + 1]) < 0x40) {
            if (b == 0x80)
                code += QChar(kEuro);
            // A lead byte without its trail never comes out of the encoder.
            ++i;
            track(0);
            continue;
        }
        const uchar lead = b;
        const uchar trail = uchar(bytes[i + 1]);
        i += 2;
        if (lead == 0xA2) {
            if (trail >= 0xA1)
                appendRow2Number(trail, code);
        } else if (lead == 0xA3) {
            // Full-width ASCII; codes below 0xA1 are user-defined, not ASCII.
            if (trail >= 0xA1)
                code += QChar(trail - 0x80);
        } else if (lead == 0xA6) {
            appendGreek(trail, code);
        } else if (trail <= kTrailLast) {
            const quint16 syllable = kGbkIndex[(lead - kLeadFirst) * kTrailCount + (trail - kTrailFirst)];
            const char *name = kSyllables[syllable];
            if (name[0]) {
                code += QChar(name[0]).toUpper();
                track(altInitials(lead, trail));
                continue;
            }
        }
        track(0);
    }
    maxLength = std::max(maxLength, 0);
    if (code.size() > maxLength)
        code.truncate(maxLength);
    if (alt) {
        alt->resize(code.size());
        if (std::all_of(alt->begin(), alt->end(), [](quint32 m) { return m == 0; }))
            alt->clear();
    }
    return code;
}

} // namespace

QString GetPinyinCode(const QString &text, int maxLength)
{
    return buildCode(text, maxLength, nullptr);
}

QStringList GetPinyinCodeAlt(const QString &text, int maxCodes, int maxLength)
{
    std::vector<quint32> alt;
    const QString code = buildCode(text, maxLength, &alt);
    QStringList out;
    if (alt.empty() || maxCodes <= 0)
        return out;

    // Choices per varying position, the main letter first; counting through
    // them like an odometer lists the combinations without building them all.
    struct Slot {
        qsizetype pos;
        QString letters;
        qsizetype at = 0;
    };
    std::vector<Slot> slots;
    for (qsizetype i = 0; i < code.size(); ++i) {
        if (!alt[i])
            continue;
        Slot s{i, QString(code.at(i))};
        for (int b = 0; b < 26; ++b)
            if (alt[i] & (1u << b))
                s.letters += QChar(u'A' + b);
        slots.push_back(s);
    }
    QString current = code;
    while (out.size() < maxCodes) {
        qsizetype k = qsizetype(slots.size()) - 1;
        while (k >= 0 && slots[k].at + 1 == slots[k].letters.size()) {
            slots[k].at = 0;
            current[slots[k].pos] = slots[k].letters.at(0);
            --k;
        }
        if (k < 0)
            break;
        ++slots[k].at;
        current[slots[k].pos] = slots[k].letters.at(slots[k].at);
        out << current;
    }
    return out;
}

TPinyinKey::TPinyinKey(const QString &text, int maxLength) : FText(text)
{
    FCode = buildCode(text, maxLength, &FAltLetters);
    FFoldedCode = FCode.toUpper();
}

bool TPinyinKey::Matches(QStringView typed) const
{
    if (typed.isEmpty() || FText.contains(typed, Qt::CaseInsensitive))
        return true;
    return codeMatches(typed);
}

bool TPinyinKey::codeMatches(QStringView typed) const
{
    const qsizetype n = FFoldedCode.size();
    const qsizetype m = typed.size();
    if (m > n)
        return false;
    const QChar *code = FFoldedCode.constData();
    // Each code position accepts its own character or one of its other
    // initials; try every start (codes are a few characters long).
    for (qsizetype start = 0; start + m <= n; ++start) {
        qsizetype k = 0;
        for (; k < m; ++k) {
            const QChar c = typed[k].toUpper();
            if (code[start + k] == c)
                continue;
            const char16_t u = c.unicode();
            if (FAltLetters.empty() || u < u'A' || u > u'Z'
                || !(FAltLetters[size_t(start + k)] & (1u << (u - u'A'))))
                break;
        }
        if (k == m)
            return true;
    }
    return false;
}

bool PinyinMatches(const QString &text, const QString &typed)
{
    if (typed.isEmpty() || text.contains(typed, Qt::CaseInsensitive))
        return true;
    return TPinyinKey(text).Matches(typed);
}
