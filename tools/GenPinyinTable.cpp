// Writes addressbook/PinyinTable.cpp from Unicode's Unihan readings.
//
//   GenPinyinTable <Unihan_Readings.txt or .txt.bz2> <PinyinTable.cpp>
//
// Each GBK double-byte code is decoded exactly as the program decodes it
// (util/AnsiText), so the index agrees with the bytes GetPinyinCode sees at
// run time. A character's main reading is the first of kMandarin (the most
// customary one), then the frequency-ordered kHanyuPinlu, then the modern
// dictionaries; characters that commonly read otherwise as surnames keep
// that main reading. The other readings only contribute their initials.

#include "widgets/PinyinTable.h"
#include "util/AnsiText.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSaveFile>
#include <QStringList>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>

namespace {

// The regular syllables. lüe and nüe are absent on purpose: they fall to lv
// and nv among the extra readings, which keeps the count at 393 without
// dropping any initial.
const char *const kRegular[] = {
    "a", "ai", "an", "ang", "ao",
    "ba", "bai", "ban", "bang", "bao", "bei", "ben", "beng", "bi", "bian", "biao", "bie", "bin",
    "bing", "bo", "bu",
    "ca", "cai", "can", "cang", "cao", "ce", "ceng", "cha", "chai", "chan", "chang", "chao", "che",
    "chen", "cheng", "chi", "chong", "chou", "chu", "chuai", "chuan", "chuang", "chui", "chun",
    "chuo", "ci", "cong", "cou", "cu", "cuan", "cui", "cun", "cuo",
    "da", "dai", "dan", "dang", "dao", "de", "deng", "di", "dian", "diao", "die", "ding", "diu",
    "dong", "dou", "du", "duan", "dui", "dun", "duo",
    "e", "en", "er",
    "fa", "fan", "fang", "fei", "fen", "feng", "fo", "fou", "fu",
    "ga", "gai", "gan", "gang", "gao", "ge", "gei", "gen", "geng", "gong", "gou", "gu", "gua",
    "guai", "guan", "guang", "gui", "gun", "guo",
    "ha", "hai", "han", "hang", "hao", "he", "hei", "hen", "heng", "hong", "hou", "hu", "hua",
    "huai", "huan", "huang", "hui", "hun", "huo",
    "ji", "jia", "jian", "jiang", "jiao", "jie", "jin", "jing", "jiong", "jiu", "ju", "juan",
    "jue", "jun",
    "ka", "kai", "kan", "kang", "kao", "ke", "ken", "keng", "kong", "kou", "ku", "kua", "kuai",
    "kuan", "kuang", "kui", "kun", "kuo",
    "la", "lai", "lan", "lang", "lao", "le", "lei", "leng", "li", "lia", "lian", "liang", "liao",
    "lie", "lin", "ling", "liu", "long", "lou", "lu", "luan", "lun", "luo",
    "ma", "mai", "man", "mang", "mao", "me", "mei", "men", "meng", "mi", "mian", "miao", "mie",
    "min", "ming", "miu", "mo", "mou", "mu",
    "na", "nai", "nan", "nang", "nao", "ne", "nei", "nen", "neng", "ni", "nian", "niang", "niao",
    "nie", "nin", "ning", "niu", "nong", "nu", "nuan", "nuo",
    "o", "ou",
    "pa", "pai", "pan", "pang", "pao", "pei", "pen", "peng", "pi", "pian", "piao", "pie", "pin",
    "ping", "po", "pou", "pu",
    "qi", "qia", "qian", "qiang", "qiao", "qie", "qin", "qing", "qiong", "qiu", "qu", "quan",
    "que", "qun",
    "ran", "rang", "rao", "re", "ren", "reng", "ri", "rong", "rou", "ru", "ruan", "rui", "run",
    "ruo",
    "sa", "sai", "san", "sang", "sao", "se", "sen", "seng", "sha", "shai", "shan", "shang", "shao",
    "she", "shen", "sheng", "shi", "shou", "shu", "shua", "shuai", "shuan", "shuang", "shui",
    "shun", "shuo", "si", "song", "sou", "su", "suan", "sui", "sun", "suo",
    "ta", "tai", "tan", "tang", "tao", "te", "teng", "ti", "tian", "tiao", "tie", "ting", "tong",
    "tou", "tu", "tuan", "tui", "tun", "tuo",
    "wa", "wai", "wan", "wang", "wei", "wen", "weng", "wo", "wu",
    "xi", "xia", "xian", "xiang", "xiao", "xie", "xin", "xing", "xiong", "xiu", "xu", "xuan",
    "xue", "xun",
    "ya", "yan", "yang", "yao", "ye", "yi", "yin", "ying", "yo", "yong", "you", "yu", "yuan",
    "yue", "yun",
    "za", "zai", "zan", "zang", "zao", "ze", "zei", "zen", "zeng", "zha", "zhai", "zhan", "zhang",
    "zhao", "zhe", "zhen", "zheng", "zhi", "zhong", "zhou", "zhu", "zhua", "zhuai", "zhuan",
    "zhuang", "zhui", "zhun", "zhuo", "zi", "zong", "zou", "zu", "zuan", "zui", "zun", "zuo",
};
const char *const kExtra[] = {"ei", "m", "n", "dia", "cen", "nou", "jv", "qv", "xv", "lv", "nv"};

static_assert(std::size(kRegular) == PinyinTable::kRegularSyllableCount);
static_assert(std::size(kRegular) + 1 + std::size(kExtra) == PinyinTable::kSyllableCount);

struct Readings {
    // In the order they are trusted for the main reading.
    QStringList mandarin, pinlu, xhc, tghz, hanyu;
};

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "GenPinyinTable: %s\n", qPrintable(why));
    std::exit(1);
}

// "zhòng" -> "zhong", "lǘ" -> "lv", "ê̄" -> "e"; empty for anything that is
// not a plain syllable.
QString normalizeSyllable(const QString &reading)
{
    const QString d = reading.toLower().normalized(QString::NormalizationForm_D);
    QString out;
    for (qsizetype i = 0; i < d.size(); ++i) {
        const QChar c = d.at(i);
        if (c == u'u' && i + 1 < d.size() && d.at(i + 1) == QChar(0x0308)) {
            out += u'v';
            ++i;
        } else if (c.category() == QChar::Mark_NonSpacing) {
            continue;
        } else if (c >= u'a' && c <= u'z') {
            out += c;
        } else {
            return {};
        }
    }
    return out;
}

// The field forms: "zhòng chóng", "xíng(2943) háng(218)",
// "0442.080:háng 0443.050:hàng", "63680.020:zhòng,chóng,tóng".
QStringList parseReadings(const QString &value)
{
    QStringList out;
    for (const QString &token : value.split(u' ', Qt::SkipEmptyParts)) {
        QString r = token.mid(token.lastIndexOf(u':') + 1);
        const qsizetype paren = r.indexOf(u'(');
        if (paren >= 0)
            r.truncate(paren);
        for (const QString &one : r.split(u',', Qt::SkipEmptyParts)) {
            const QString s = normalizeSyllable(one);
            if (!s.isEmpty() && !out.contains(s))
                out << s;
        }
    }
    return out;
}

QByteArray readInput(const QString &path)
{
    if (path.endsWith(QLatin1String(".bz2"))) {
        QProcess p;
        p.start(QStringLiteral("bzip2"), {QStringLiteral("-dc"), path});
        if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            fail(QStringLiteral("cannot decompress %1").arg(path));
        return p.readAllStandardOutput();
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1").arg(path));
    return f.readAll();
}

struct Unihan {
    QString version;
    QHash<char32_t, Readings> chars;
};

Unihan parseUnihan(const QByteArray &data)
{
    Unihan u;
    for (const QByteArray &raw : data.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'#')) {
            static const QString versionTag = QStringLiteral("# Unicode version:");
            if (line.startsWith(versionTag))
                u.version = line.mid(versionTag.size()).trimmed();
            continue;
        }
        const QStringList f = line.split(u'\t');
        if (f.size() != 3 || !f[0].startsWith(QLatin1String("U+")))
            continue;
        bool ok = false;
        const char32_t cp = f[0].mid(2).toUInt(&ok, 16);
        if (!ok)
            continue;
        static const QStringList fields{QStringLiteral("kMandarin"), QStringLiteral("kHanyuPinlu"),
                                        QStringLiteral("kXHC1983"), QStringLiteral("kTGHZ2013"),
                                        QStringLiteral("kHanyuPinyin")};
        const qsizetype which = fields.indexOf(f[1]);
        if (which < 0)
            continue;
        Readings &r = u.chars[cp];
        QStringList *slots[] = {&r.mandarin, &r.pinlu, &r.xhc, &r.tghz, &r.hanyu};
        *slots[which] = parseReadings(f[2]);
    }
    if (u.chars.isEmpty())
        fail(QStringLiteral("no Unihan readings in the input"));
    return u;
}

// The character that the program's decoder makes of a GBK code, only when
// the program's encoder gives the same code back (otherwise the code never
// reaches the lookup).
std::optional<char32_t> gbkChar(int lead, int trail)
{
    const char pair[2] = {char(lead), char(trail)};
    const QByteArray bytes(pair, 2);
    const QString s = AnsiToQString(bytes);
    const QList<uint> ucs = s.toUcs4();
    if (ucs.size() != 1 || ucs[0] == 0xFFFD || QStringToAnsi(s) != bytes)
        return std::nullopt;
    return char32_t(ucs[0]);
}

const Readings *readingsOf(const Unihan &u, char32_t cp)
{
    auto it = u.chars.constFind(cp);
    if (it != u.chars.cend())
        return &*it;
    // Compatibility ideographs carry no readings; their unified form does.
    const QString nfc = QString::fromUcs4(&cp, 1).normalized(QString::NormalizationForm_C);
    const QList<uint> ucs = nfc.toUcs4();
    if (ucs.size() == 1 && ucs[0] != cp) {
        it = u.chars.constFind(char32_t(ucs[0]));
        if (it != u.chars.cend())
            return &*it;
    }
    return nullptr;
}

class Generator
{
public:
    Generator()
    {
        int n = 0;
        m_syllables << QString();
        for (const char *s : kRegular)
            m_syllables << QLatin1String(s);
        m_syllables << QString(); // 394 stays empty
        for (const char *s : kExtra)
            m_syllables << QLatin1String(s);
        for (const QString &s : std::as_const(m_syllables)) {
            if (!s.isEmpty())
                m_number.insert(s, n);
            ++n;
        }
    }

    void run(const Unihan &u)
    {
        m_index.assign(PinyinTable::kLeadCount * PinyinTable::kTrailCount, 0);
        for (int lead = PinyinTable::kLeadFirst; lead <= PinyinTable::kLeadLast; ++lead) {
            for (int trail = PinyinTable::kTrailFirst; trail <= PinyinTable::kTrailLast; ++trail) {
                const auto cp = gbkChar(lead, trail);
                const Readings *r = cp ? readingsOf(u, *cp) : nullptr;
                if (!r)
                    continue;
                const int syllable = mainSyllable(*r, *cp);
                if (syllable == 0)
                    continue;
                m_index[(lead - PinyinTable::kLeadFirst) * PinyinTable::kTrailCount
                        + (trail - PinyinTable::kTrailFirst)] = quint16(syllable);
                const quint32 alt = altInitials(*r, m_syllables[syllable].at(0));
                if (alt)
                    m_alt[quint16(lead << 8 | trail)] = alt;
            }
        }
    }

    QString source(const QString &version) const
    {
        QString out;
        QTextStream ts(&out);
        ts << "// Generated by tools/GenPinyinTable.cpp from Unihan_Readings.txt of Unicode "
           << version << ". Do not edit.\n"
           << "// To regenerate (needs the Debian package unicode-data):\n"
           << "//   cmake --build <build dir> --target regen_pinyin_table\n\n"
           << "#include \"addressbook/PinyinTable.h\"\n\n"
           << "namespace PinyinTable {\n\n";

        ts << "const char *const kSyllables[kSyllableCount + 1] = {";
        for (int i = 0; i < m_syllables.size(); ++i)
            ts << (i % 10 == 0 ? "\n    " : " ") << '"' << m_syllables[i] << "\",";
        ts << "\n};\n\n";

        ts << "const std::uint16_t kGbkIndex[kLeadCount * kTrailCount] = {\n";
        for (int lead = 0; lead < PinyinTable::kLeadCount; ++lead) {
            ts << "    // 0x" << QString::number(lead + PinyinTable::kLeadFirst, 16).toUpper();
            for (int trail = 0; trail < PinyinTable::kTrailCount; ++trail) {
                // Trail bytes start at 0x40, so each line holds one column of 16.
                ts << (trail % 16 == 0 ? "\n    " : " ")
                   << m_index[lead * PinyinTable::kTrailCount + trail] << ',';
            }
            ts << '\n';
        }
        ts << "};\n\n";

        ts << "const AltInitials kAltInitials[] = {";
        int n = 0;
        for (const auto &[code, letters] : m_alt) {
            ts << (n++ % 4 == 0 ? "\n    " : " ") << "{0x" << QString::number(code, 16).toUpper()
               << ", 0x" << QString::number(letters, 16).toUpper().rightJustified(7, u'0') << "},";
        }
        ts << "\n};\nconst int kAltInitialsCount = int(sizeof kAltInitials / sizeof kAltInitials[0]);\n\n"
           << "} // namespace PinyinTable\n";
        return out;
    }

    int substitutions() const { return m_substitutions; }

    // Guards against a truncated or reshaped input file.
    void selfCheck() const
    {
        const struct {
            const char16_t *ch;
            const char *syllable;
        } known[] = {{u"张", "zhang"}, {u"王", "wang"}, {u"中", "zhong"},
                     {u"广", "guang"}, {u"州", "zhou"}, {u"区", "qu"}};
        for (const auto &k : known) {
            const QByteArray b = QStringToAnsi(QString::fromUtf16(k.ch));
            const int at = (uchar(b[0]) - PinyinTable::kLeadFirst) * PinyinTable::kTrailCount
                           + (uchar(b[1]) - PinyinTable::kTrailFirst);
            if (m_syllables[m_index[at]] != QLatin1String(k.syllable))
                fail(QStringLiteral("%1 does not read %2").arg(QString::fromUtf16(k.ch), k.syllable));
        }
        if (m_alt.empty())
            fail(QStringLiteral("no character with several readings"));
    }

private:
    int mainSyllable(const Readings &r, char32_t cp)
    {
        QStringList ordered;
        for (const QStringList *l : {&r.mandarin, &r.pinlu, &r.xhc, &r.tghz, &r.hanyu})
            for (const QString &s : *l)
                if (!ordered.contains(s))
                    ordered << s;
        if (ordered.isEmpty())
            return 0;
        const QString &first = ordered.first();
        if (m_number.contains(first))
            return m_number.value(first);
        // A reading outside the table (an interjection, a dialect word):
        // another reading of the same initial, else the table syllable that
        // shares the longest beginning. Either way the initial survives.
        ++m_substitutions;
        for (const QString &s : std::as_const(ordered))
            if (s.at(0) == first.at(0) && m_number.contains(s))
                return report(cp, first, s);
        QString best;
        for (const QString &s : std::as_const(m_syllables)) {
            if (s.isEmpty() || s.at(0) != first.at(0))
                continue;
            if (commonPrefix(s, first) > commonPrefix(best, first))
                best = s;
        }
        if (best.isEmpty())
            fail(QStringLiteral("no syllable with the initial of %1").arg(first));
        return report(cp, first, best);
    }

    int report(char32_t cp, const QString &reading, const QString &stored)
    {
        std::fprintf(stderr, "U+%04X %s stored as %s\n", uint(cp), qPrintable(reading),
                     qPrintable(stored));
        return m_number.value(stored);
    }

    static int commonPrefix(const QString &a, const QString &b)
    {
        int n = 0;
        while (n < a.size() && n < b.size() && a.at(n) == b.at(n))
            ++n;
        return n;
    }

    // Initials of the readings in present-day use. kHanyuPinyin lists
    // classical readings as well, so it counts only for characters the
    // modern dictionaries do not cover.
    static quint32 altInitials(const Readings &r, QChar mainInitial)
    {
        QList<const QStringList *> sources{&r.mandarin, &r.pinlu, &r.xhc, &r.tghz};
        if (r.xhc.isEmpty() && r.tghz.isEmpty())
            sources << &r.hanyu;
        quint32 mask = 0;
        for (const QStringList *l : sources)
            for (const QString &s : *l)
                if (s.at(0) != mainInitial)
                    mask |= 1u << (s.at(0).unicode() - u'a');
        return mask;
    }

    QStringList m_syllables;
    QHash<QString, int> m_number;
    std::vector<quint16> m_index;
    std::map<quint16, quint32> m_alt;
    int m_substitutions = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: GenPinyinTable <Unihan_Readings.txt[.bz2]> <PinyinTable.cpp>\n");
        return 2;
    }
    const Unihan unihan = parseUnihan(readInput(args[1]));
    Generator gen;
    gen.run(unihan);
    gen.selfCheck();

    QSaveFile out(args[2]);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text))
        fail(QStringLiteral("cannot write %1").arg(args[2]));
    out.write(gen.source(unihan.version.isEmpty() ? QStringLiteral("(unknown)") : unihan.version).toUtf8());
    if (!out.commit())
        fail(QStringLiteral("cannot write %1").arg(args[2]));
    std::fprintf(stderr, "GenPinyinTable: %d readings stored under another syllable\n", gen.substitutions());
    return 0;
}
