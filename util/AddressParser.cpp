#include "util/AddressParser.h"
#include "util/DivisionTable.h"

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QVarLengthArray>

#include <algorithm>
#include <functional>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace {

using namespace DivisionTable;

// Where numbers were taken out: a boundary as firm as a comma.
constexpr QChar kCut = QChar(0x01);

// ------------------------------------------------------------ division index

enum Level { lvProvince, lvCity, lvDistrict };

struct Entry {
    int index;
    bool isShort;
};

// Names are a few characters long and looked up very often: a plain
// multiplicative hash does better here than Qt's keyed one.
struct ViewHash {
    size_t operator()(QStringView v) const noexcept
    {
        size_t h = 14695981039346656037ull;
        for (QChar c : v)
            h = (h ^ c.unicode()) * 1099511628211ull;
        return h;
    }
};

struct Index {
    QHash<QString, QList<Entry>> names[3];
    int maxLength = 0;
    // The first two characters of every name, with the longest name they
    // begin: most text does not start with a division, and the rest need
    // not try every length.
    QHash<QString, int> heads;
    // The same, looked up by a view into the text: the search tries many
    // lengths at many places, and a copy for each try was most of its cost.
    // The views point into the keys above, which never change once built.
    std::unordered_map<QStringView, const QList<Entry> *, ViewHash> byView[3];
    std::unordered_map<QStringView, int, ViewHash> headByView;

    Index()
    {
        auto add = [this](int level, const char *full, const char *shortName, int i) {
            const QString f = QString::fromUtf8(full);
            names[level][f].append({i, false});
            maxLength = std::max(maxLength, int(f.size()));
            if (*shortName) {
                names[level][QString::fromUtf8(shortName)].append({i, true});
                // Prefectures are spoken of as "红河州".
                if (f.endsWith(QStringLiteral("自治州")))
                    names[level][QString::fromUtf8(shortName) + QStringLiteral("州")].append({i, true});
            }
        };
        for (int i = 0; i < kProvinceCount; ++i)
            add(lvProvince, kProvinces[i].name, kProvinces[i].shortName, i);
        for (int i = 0; i < kCityCount; ++i)
            add(lvCity, kCities[i].name, kCities[i].shortName, i);
        for (int i = 0; i < kDistrictCount; ++i) {
            add(lvDistrict, kDistricts[i].name, kDistricts[i].shortName, i);
            // Zones named after their city are written without it under
            // the city: "苏州市工业园区".
            const QString full = QString::fromUtf8(kDistricts[i].name);
            const QString city = QString::fromUtf8(kCities[kDistricts[i].city].shortName);
            if (!city.isEmpty() && full.startsWith(city)) {
                QString rest = full.mid(city.size());
                if (rest.startsWith(QStringLiteral("市")))
                    rest.remove(0, 1);
                if (rest.size() >= 4 && rest.endsWith(QStringLiteral("区")))
                    names[lvDistrict][rest].append({i, true});
            }
        }
        for (const auto &level : names)
            for (auto it = level.cbegin(); it != level.cend(); ++it) {
                int &longest = heads[it.key().left(2)];
                longest = std::max(longest, int(it.key().size()));
            }
        for (int level = 0; level < 3; ++level) {
            byView[level].reserve(size_t(names[level].size()));
            for (auto it = names[level].cbegin(); it != names[level].cend(); ++it)
                byView[level].emplace(QStringView(it.key()), &it.value());
        }
        headByView.reserve(size_t(heads.size()));
        for (auto it = heads.cbegin(); it != heads.cend(); ++it)
            headByView.emplace(QStringView(it.key()), it.value());
    }

    // The longest name beginning with the two characters at `pos`, 0 when
    // none does.
    int longestAt(QStringView s, qsizetype pos) const
    {
        if (pos + 2 > s.size())
            return 0;
        const auto it = headByView.find(s.mid(pos, 2));
        return it == headByView.end() ? 0 : it->second;
    }

    const QList<Entry> *find(Level level, QStringView name) const
    {
        const auto it = byView[level].find(name);
        return it == byView[level].end() ? nullptr : it->second;
    }
};

const Index &index()
{
    static const Index idx;
    return idx;
}

int provinceOfCity(int city)
{
    return kCities[city].province;
}

int cityOfDistrict(int district)
{
    return kDistricts[district].city;
}

// A short name followed by one of these is the start of a street's name:
// "南京路", "西湖大道", "中山北路".
bool streetFollows(const QString &s, int pos)
{
    static const QString kStreetHeads = QStringLiteral("路街道大巷弄胡桥里");
    static const QString kQuarters = QStringLiteral("东南西北中");
    if (pos >= s.size())
        return false;
    if (kStreetHeads.contains(s[pos]))
        return true;
    return kQuarters.contains(s[pos]) && pos + 1 < s.size() && QStringLiteral("路街大").contains(s[pos + 1]);
}

struct Hit {
    Level level;
    int index = -1;      // -1 with ambiguous: a district name of several cities
    int length = 0;
    bool ambiguous = false;
    // A short name that a street's name could go on from ("西湖大道"):
    // taken only when a further division name follows ("哈尔滨道里区").
    bool streetLike = false;
};

struct Context {
    int province = -1;
    int city = -1;
};

// The names of `level` at `pos` that fit the context, longest first.
using Hits = QVarLengthArray<Hit, 16>;

void findAt(const QString &s, int pos, Level level, const Context &ctx, Hits &hits)
{
    const Index &idx = index();
    const int longest = idx.longestAt(s, pos);
    for (int len = std::min(longest, int(s.size()) - pos); len >= 2; --len) {
        const QList<Entry> *it = idx.find(level, QStringView(s).mid(pos, len));
        if (!it)
            continue;
        QVarLengthArray<int, 8> found;
        bool streetLike = false;
        for (const Entry &e : *it) {
            if (e.isShort) {
                // Short district names only under a known city.
                if (level == lvDistrict && ctx.city < 0)
                    continue;
                if (streetFollows(s, pos + len))
                    streetLike = true;
            }
            int province = -1, city = -1;
            if (level == lvCity) {
                city = e.index;
                province = provinceOfCity(city);
            } else if (level == lvDistrict) {
                city = cityOfDistrict(e.index);
                province = provinceOfCity(city);
            }
            if (ctx.city >= 0 && city != ctx.city)
                continue;
            if (ctx.province >= 0 && province != ctx.province)
                continue;
            if (level == lvDistrict && ctx.province < 0) {
                // A district alone: a full name of three characters or
                // more, and on the mainland.
                if (len < 3 || kProvinces[province].outside)
                    continue;
            }
            if (!found.contains(e.index))
                found.append(e.index);
        }
        if (found.isEmpty())
            continue;
        // Several provinces or cities of one name do not exist; several
        // districts do ("朝阳区"), and then only the name is known.
        if (found.size() > 1 && level != lvDistrict)
            continue;
        hits.append(Hit{level, found.size() == 1 ? found.first() : -1, int(len), found.size() > 1, streetLike});
    }
}

struct Divisions {
    int province = -1;
    int city = -1;
    int district = -1;
    QString districtName; // also when the district's city is unknown
    int levels = 0;       // names found in the text
    int end = 0;          // where the street begins
};

bool isBlank(QChar c)
{
    return c.isSpace() || c == kCut;
}

int skipBlanks(const QString &s, int pos)
{
    while (pos < s.size() && (isBlank(s[pos]) || s[pos] == QLatin1Char('-') || s[pos] == QLatin1Char('/')))
        ++pos;
    return pos;
}

// Every way of reading names from `pos` on, keeping the one that reads the
// most: "青岛市南区" is 青岛 + 市南区, not 青岛市 + "南区…".
Divisions readFrom(const QString &s, int pos, const Divisions &d, bool districtDone)
{
    Divisions best = d;
    best.end = pos;
    if (districtDone)
        return best;
    const Context ctx{d.province, d.city};
    Hits hits;
    if (d.province < 0 && d.city < 0)
        findAt(s, pos, lvProvince, ctx, hits);
    if (d.city < 0)
        findAt(s, pos, lvCity, ctx, hits);
    findAt(s, pos, lvDistrict, ctx, hits);
    // Longest first; on a tie the higher level ("吉林" is the province).
    std::stable_sort(hits.begin(), hits.end(), [](const Hit &x, const Hit &y) {
        return x.length != y.length ? x.length > y.length : x.level < y.level;
    });
    for (const Hit &h : hits) {
        Divisions next = d;
        switch (h.level) {
        case lvProvince:
            next.province = h.index;
            break;
        case lvCity:
            next.city = h.index;
            next.province = provinceOfCity(h.index);
            break;
        case lvDistrict:
            next.districtName = s.mid(pos, h.length);
            if (h.index >= 0) {
                next.district = h.index;
                next.districtName = QString::fromUtf8(kDistricts[h.index].name);
                next.city = cityOfDistrict(h.index);
                next.province = provinceOfCity(next.city);
            }
            break;
        }
        ++next.levels;
        int after = skipBlanks(s, pos + h.length);
        // The statistical pseudo-city, as some shops copy it out.
        if (h.level != lvDistrict && QStringView(s).mid(after, 3) == u"市辖区")
            after = skipBlanks(s, after + 3);
        const Divisions r = readFrom(s, after, next, h.level == lvDistrict);
        if (h.streetLike && r.levels == next.levels)
            continue;
        if (r.levels > best.levels)
            best = r;
    }
    return best;
}

// Reads province, city and district names from `pos` on, each optional,
// each in its full or short form.
Divisions readDivisions(const QString &s, int pos)
{
    Divisions d = readFrom(s, skipBlanks(s, pos), Divisions{}, false);
    // A municipality is its own city.
    if (d.province >= 0 && d.city < 0) {
        int only = -1, count = 0;
        for (int i = 0; i < kCityCount; ++i)
            if (kCities[i].province == d.province) {
                only = i;
                ++count;
            }
        if (count == 1 && QString::fromUtf8(kCities[only].name) == QString::fromUtf8(kProvinces[d.province].name))
            d.city = only;
    }
    return d;
}

// ------------------------------------------------------------ text pieces

// Rare name characters (𠮷, 𡒄: Extensions B to H) lie in the ideographic
// planes 2 and 3 and take two UTF-16 units each, so names are measured and
// tested by character, never by unit.
bool isHan(char32_t u)
{
    return (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3400 && u <= 0x4DBF) || (u >= 0x20000 && u <= 0x3FFFF);
}

// The character at `i` and how many units it takes; a lone half of a pair
// is a character of its own, and no Han one.
std::pair<char32_t, int> charAt(QStringView s, qsizetype i)
{
    const char16_t u = s[i].unicode();
    if (QChar::isHighSurrogate(u) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode()))
        return {QChar::surrogateToUcs4(u, s[i + 1].unicode()), 2};
    return {QChar::isSurrogate(u) ? char32_t(0xFFFD) : char32_t(u), 1};
}

qsizetype charCount(QStringView s)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); i += charAt(s, i).second)
        ++n;
    return n;
}

// The units the first `chars` characters take; -1 when s has fewer.
qsizetype unitsOfFirst(QStringView s, int chars)
{
    qsizetype i = 0;
    for (; chars > 0 && i < s.size(); --chars)
        i += charAt(s, i).second;
    return chars > 0 ? -1 : i;
}

// Where the last `chars` characters begin; -1 when s has fewer.
qsizetype startOfLast(QStringView s, int chars)
{
    qsizetype i = s.size();
    for (; chars > 0 && i > 0; --chars) {
        --i;
        if (i > 0 && s[i].isLowSurrogate() && s[i - 1].isHighSurrogate())
            --i;
    }
    return chars > 0 ? -1 : i;
}

bool isHanText(QStringView s)
{
    if (s.isEmpty())
        return false;
    for (qsizetype i = 0; i < s.size();) {
        const auto [c, units] = charAt(s, i);
        if (!isHan(c))
            return false;
        i += units;
    }
    return true;
}

// Characters that place names carry and personal names practically never.
bool hasPlaceChar(const QString &s)
{
    static const QString kPlace = QStringLiteral("省市区县镇乡村路街道巷弄号楼室栋幢座层院园苑厦馆店司寓舍站");
    return std::any_of(s.begin(), s.end(), [](QChar c) { return kPlace.contains(c); });
}

bool startsWithSurname(const QString &s);

bool nameLike(const QString &s)
{
    // "司马光": a double surname may hold such a character.
    if (hasPlaceChar(startsWithSurname(s) ? s.mid(1) : s))
        return false;
    if (isHanText(s)) {
        const qsizetype chars = charCount(s);
        return chars >= 2 && chars <= 4;
    }
    // Names of minorities: "阿依古丽·买买提".
    const int dot = s.indexOf(QChar(0x00B7));
    if (dot > 0 && charCount(s) <= 12) {
        QString t = s;
        t.remove(QChar(0x00B7));
        return isHanText(t);
    }
    return false;
}

// A name glued to the address carries a surname in front.
bool startsWithSurname(const QString &s)
{
    static const QStringList kDouble = {
        QStringLiteral("欧阳"), QStringLiteral("司马"), QStringLiteral("上官"), QStringLiteral("诸葛"),
        QStringLiteral("东方"), QStringLiteral("皇甫"), QStringLiteral("尉迟"), QStringLiteral("公孙"),
        QStringLiteral("慕容"), QStringLiteral("长孙"), QStringLiteral("宇文"), QStringLiteral("司徒"),
        QStringLiteral("夏侯"), QStringLiteral("令狐"), QStringLiteral("端木"), QStringLiteral("西门"),
    };
    static const QString kSingle = QStringLiteral(
        "王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡余杜叶程苏魏吕丁任"
        "沈姚卢姜崔钟谭陆汪范金石廖贾夏韦付方白邹孟熊秦邱江尹薛闫段雷侯龙史陶黎贺顾毛郝龚邵万钱严覃武戴莫孔"
        "向汤常温康施文牛樊葛邢安齐易乔伍庞颜倪庄聂章鲁岳翟殷詹申欧耿关兰焦俞左柳甘祝包宁尚符舒阮柯纪梅童凌"
        "毕单季裴霍涂成苗谷盛曲翁冉骆蓝路游辛靳管柴蒙鲍华喻祁蒲房滕屈饶解牟艾尤阳时穆农司卓古吉缪简车项连芦"
        "麦褚娄窦戚岑景党宫费卜冷晏席卫米柏宗瞿桂全佟应臧闵苟邬边卞姬师和仇栾隋商刁沙荣巫寇桑郎甄丛仲虞敖巩"
        "明佘池查麻苑迟邝");
    if (s.isEmpty())
        return false;
    return kSingle.contains(s[0]) || std::any_of(kDouble.begin(), kDouble.end(), [&](const QString &d) {
               return s.startsWith(d);
           });
}

QString normalize(const QString &in)
{
    QString s;
    s.reserve(in.size());
    for (QChar c : in) {
        const ushort u = c.unicode();
        if (u >= 0xFF01 && u <= 0xFF5E)
            c = QChar(u - 0xFEE0);
        else if (u == 0x3000 || u == '\t' || u == '\r' || u == '\n')
            c = QLatin1Char(' ');
        else if (u == 0x2014 || u == 0x2013 || u == 0x2212)
            c = QLatin1Char('-');
        else if (u == 0x2022 || u == 0x30FB)
            c = QChar(0x00B7); // the dot between the parts of a name
        s += c;
    }
    return s;
}

enum Hint { hNone, hName, hPhone, hAddress, hPostcode };

struct Segment {
    Hint hint;
    QString text;
};

QList<Segment> splitLabels(const QString &s)
{
    static const QRegularExpression kLabel(QStringLiteral(
        "(收货人姓名|收件人姓名|收货人|收件人|联系人|姓名|名字|"
        "(?:联系|手机|电话|固定)(?:电话|号码|方式)|手机号|手机|电话|座机|固话|"
        "收货地址|收件地址|详细地址|所在地区|地址|"
        "邮政编码|邮编)\\s*[:]?"));
    QList<Segment> out;
    Hint hint = hNone;
    int from = 0;
    auto it = kLabel.globalMatch(s);
    while (it.hasNext()) {
        const auto m = it.next();
        out.append({hint, s.mid(from, m.capturedStart() - from)});
        const QString label = m.captured(1);
        if (label.contains(QStringLiteral("邮")))
            hint = hPostcode;
        else if (label.contains(QStringLiteral("地")))
            hint = hAddress;
        else if (label.contains(QStringLiteral("电")) || label.contains(QStringLiteral("机")) ||
                 label.contains(QStringLiteral("话")) ||
                 label.contains(QStringLiteral("号码")) || label.contains(QStringLiteral("方式")))
            hint = hPhone;
        else
            hint = hName;
        from = m.capturedEnd();
    }
    out.append({hint, s.mid(from)});
    return out;
}

struct Numbers {
    QStringList mobiles;
    QStringList phones;
    QString postcode;
};

// Takes the telephone numbers and postcode out of a segment, leaving a cut.
void takeNumbers(Segment &seg, Numbers &n)
{
    static const QRegularExpression kMobile(QStringLiteral(
        "(?<![0-9])(?:\\+?86[- ]?)?(1[3-9][0-9])[- ]?([0-9]{4})[- ]?([0-9]{4})(?![0-9])"));
    static const QString kExt = QStringLiteral("(?:[ ]*(?:转|分机|-|#|ext\\.?|EXT\\.?|x|\\*)[ ]*([0-9]{1,6}))?(?![0-9])");
    static const QRegularExpression kLandline(QStringLiteral(
        "(?<![0-9])\\(?(0(?:10|2[0-9]|[3-9][0-9]{2}))\\)?[- ]?([2-9][0-9]{6,7})") + kExt);
    static const QRegularExpression kService(QStringLiteral(
        "(?<![0-9])([48]00)[- ]?([0-9]{3})[- ]?([0-9]{4})(?![0-9])"));
    static const QRegularExpression kLocal(QStringLiteral("(?<![0-9])([2-9][0-9]{6,7})") + kExt);
    static const QRegularExpression kPostcode(QStringLiteral(
        "(?<![0-9#-])([0-8][0-9]{5})(?![0-9#号室栋幢楼层弄巷户房座米-])"));
    static const QRegularExpression kAnySix(QStringLiteral("(?<![0-9])([0-9]{6})(?![0-9])"));

    auto take = [&seg](const QRegularExpression &re, const std::function<void(const QRegularExpressionMatch &)> &use) {
        QString rest;
        int from = 0;
        auto it = re.globalMatch(seg.text);
        while (it.hasNext()) {
            const auto m = it.next();
            rest += seg.text.mid(from, m.capturedStart() - from);
            rest += kCut;
            from = m.capturedEnd();
            use(m);
        }
        rest += seg.text.mid(from);
        seg.text = rest;
    };
    auto withExt = [](QString number, const QString &ext) {
        if (!ext.isEmpty())
            number += QLatin1Char('-') + ext;
        return number;
    };
    take(kMobile, [&](const auto &m) { n.mobiles << m.captured(1) + m.captured(2) + m.captured(3); });
    take(kLandline, [&](const auto &m) {
        n.phones << withExt(m.captured(1) + QLatin1Char('-') + m.captured(2), m.captured(3));
    });
    take(kService, [&](const auto &m) {
        n.phones << m.captured(1) + QLatin1Char('-') + m.captured(2) + QLatin1Char('-') + m.captured(3);
    });
    if (seg.hint == hPhone)
        take(kLocal, [&](const auto &m) { n.phones << withExt(m.captured(1), m.captured(2)); });
    if (n.postcode.isEmpty()) {
        take(seg.hint == hPostcode ? kAnySix : kPostcode, [&](const auto &m) {
            if (n.postcode.isEmpty())
                n.postcode = m.captured(1);
        });
    }
}

bool isSeparator(QChar c)
{
    static const QString kSeparators = QStringLiteral(",;:、|【】[]");
    return c.isSpace() || c == kCut || kSeparators.contains(c);
}

QString trimSeparators(const QString &s)
{
    int b = 0, e = s.size();
    while (b < e && (isSeparator(s[b]) || s[b] == QLatin1Char('-')))
        ++b;
    while (e > b && (isSeparator(s[e - 1]) || s[e - 1] == QLatin1Char('-')))
        --e;
    return s.mid(b, e - b);
}

// The street as it reads: cuts gone, runs of blanks one blank.
QString tidyStreet(QString s)
{
    s.replace(kCut, QLatin1Char(' '));
    static const QRegularExpression kBlanks(QStringLiteral("\\s+"));
    s.replace(kBlanks, QStringLiteral(" "));
    return trimSeparators(s);
}

struct Piece {
    QString text;
    bool joined; // only blanks between it and the piece before
};

QList<Piece> splitPieces(const QString &s)
{
    QList<Piece> out;
    QString cur;
    bool joined = false, onlyBlanks = true, sawSeparator = false;
    auto flush = [&] {
        if (!cur.isEmpty())
            out.append({cur, joined});
        cur.clear();
    };
    for (QChar c : s) {
        if (isSeparator(c)) {
            if (!cur.isEmpty()) {
                flush();
                onlyBlanks = true;
            }
            sawSeparator = true;
            if (!c.isSpace())
                onlyBlanks = false;
            continue;
        }
        if (cur.isEmpty())
            joined = !out.isEmpty() && sawSeparator && onlyBlanks;
        cur += c;
        sawSeparator = false;
    }
    flush();
    return out;
}

void fillDivisions(TParsedAddress &a, const Divisions &d)
{
    if (d.province >= 0)
        a.Province = QString::fromUtf8(kProvinces[d.province].name);
    if (d.city >= 0)
        a.City = QString::fromUtf8(kCities[d.city].name);
    a.District = d.districtName;
}

// A name at the end of the street: a blank-separated last word, or one
// glued behind a house number ("文三路100号张三").
QString takeTrailingName(QString &street)
{
    const int blank = street.lastIndexOf(QLatin1Char(' '));
    if (blank > 0) {
        const QString last = street.mid(blank + 1);
        if (nameLike(last)) {
            street = street.left(blank).trimmed();
            return last;
        }
    }
    static const QString kHouseEnds = QStringLiteral("0123456789号室楼座栋幢层");
    for (int len = 4; len >= 2; --len) {
        const qsizetype at = startOfLast(street, len);
        if (at < 1 || !kHouseEnds.contains(street[at - 1]))
            continue;
        const QString tail = street.mid(at);
        if (nameLike(tail) && startsWithSurname(tail)) {
            street.truncate(at);
            return tail;
        }
    }
    return QString();
}

} // namespace

TParsedAddress TAddressParser::Parse(const QString &text)
{
    TParsedAddress a;
    QList<Segment> segments = splitLabels(normalize(text));
    Numbers numbers;
    static const QRegularExpression kEmptyBrackets(QStringLiteral("\\(\\s*\\x01?\\s*\\)"));
    for (Segment &seg : segments) {
        takeNumbers(seg, numbers);
        // "张三(13800001111)": the brackets held only the number.
        seg.text.replace(kEmptyBrackets, QString(kCut));
    }
    if (!numbers.mobiles.isEmpty())
        a.Mobile = numbers.mobiles.takeFirst();
    if (!numbers.phones.isEmpty())
        a.Phone = numbers.phones.first();
    else if (!numbers.mobiles.isEmpty())
        a.Phone = numbers.mobiles.first();
    a.Postcode = numbers.postcode;

    QString labelledAddress;
    QList<Piece> free; // pieces without a label of their own
    for (const Segment &seg : segments) {
        if (seg.hint == hAddress) {
            labelledAddress += seg.text + kCut;
            continue;
        }
        QList<Piece> pieces = splitPieces(seg.text);
        // A labelled name, unless the address follows it without a break
        // ("收货人：张三浙江省…"): that goes the way of unlabelled text.
        if (seg.hint == hName && !pieces.isEmpty() && a.Name.isEmpty() &&
            (nameLike(pieces.first().text) || charCount(pieces.first().text) <= 6))
            a.Name = pieces.takeFirst().text;
        if (!pieces.isEmpty())
            pieces.first().joined = false;
        free += pieces;
    }

    QString street;
    QString gluedName;
    QList<bool> used(free.size(), false);
    if (!trimSeparators(labelledAddress).isEmpty()) {
        int start = 0;
        while (start < labelledAddress.size() && isSeparator(labelledAddress[start]))
            ++start;
        const Divisions d = readDivisions(labelledAddress, start);
        fillDivisions(a, d);
        street = labelledAddress.mid(d.end);
    } else {
        // The address is where the most division names read in a row; a
        // name may be glued in front of it.
        using Score = std::tuple<int, int, int, int>;
        Score best{0, 0, 0, 0};
        int bestPiece = -1, bestOffset = 0, bestLast = -1;
        Divisions bestDivisions;
        QString bestText;
        for (int i = 0; i < free.size(); ++i) {
            int last = i;
            QString run = free[i].text;
            while (last + 1 < free.size() && free[last + 1].joined)
                run += QLatin1Char(' ') + free[++last].text;
            // A glued name of two to four characters; offset is where it ends.
            for (int chars : {0, 2, 3, 4}) {
                const qsizetype offset = unitsOfFirst(free[i].text, chars);
                if (chars > 0 && (offset < 0 || offset >= free[i].text.size() ||
                                  !nameLike(free[i].text.left(offset))))
                    continue;
                const QString t = run.mid(offset);
                const Divisions d = readDivisions(t, 0);
                if (d.levels == 0)
                    continue;
                const Score score{d.levels, d.end < t.size() ? 1 : 0, offset == 0 ? 1 : 0, -i};
                if (bestPiece < 0 || score > best) {
                    best = score;
                    bestPiece = i;
                    bestOffset = int(offset);
                    bestLast = last;
                    bestDivisions = d;
                    bestText = t;
                }
            }
        }
        if (bestPiece >= 0) {
            fillDivisions(a, bestDivisions);
            street = bestText.mid(bestDivisions.end);
            gluedName = free[bestPiece].text.left(bestOffset);
            for (int i = bestPiece; i <= bestLast; ++i)
                used[i] = true;
        } else {
            // No division named: the longest run that is no name.
            int longest = -1;
            for (int i = 0; i < free.size(); ++i)
                if (!nameLike(free[i].text) && (longest < 0 || free[i].text.size() > free[longest].text.size()))
                    longest = i;
            if (longest >= 0 && free[longest].text.size() >= 4) {
                street = free[longest].text;
                used[longest] = true;
            }
        }
    }
    street = tidyStreet(street);

    if (a.Name.isEmpty()) {
        for (int i = 0; i < free.size() && a.Name.isEmpty(); ++i)
            if (!used[i] && nameLike(free[i].text)) {
                a.Name = free[i].text;
                used[i] = true;
            }
    }
    if (a.Name.isEmpty() && !gluedName.isEmpty())
        a.Name = gluedName;
    if (a.Name.isEmpty())
        a.Name = takeTrailingName(street);
    if (a.Name.isEmpty()) {
        // Whatever short text is left: a name in Latin letters, say.
        static const QRegularExpression kDigit(QStringLiteral("[0-9]"));
        for (int i = 0; i < free.size() && a.Name.isEmpty(); ++i)
            if (!used[i] && free[i].text.size() <= 20 && !free[i].text.contains(kDigit))
                a.Name = free[i].text;
    }
    a.Name = trimSeparators(a.Name);
    a.Street = street;
    return a;
}

int TAddressParser::DivisionsEnd(const QString &address)
{
    if (index().longestAt(address, skipBlanks(address, 0)) == 0)
        return 0;
    const Divisions d = readDivisions(address, 0);
    return d.levels > 0 ? d.end : 0;
}

namespace {

void appendJsonString(QByteArray &out, const QString &s)
{
    QString escaped;
    for (QChar c : s) {
        const ushort u = c.unicode();
        if (u == '"' || u == '\\')
            escaped += QLatin1Char('\\') + c;
        else if (u < 0x20)
            escaped += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    out += '"' + escaped.toUtf8() + '"';
}

} // namespace

QByteArray TAddressParser::ToJson(const TParsedAddress &a)
{
    const std::pair<const char *, const QString *> fields[] = {
        {"name", &a.Name},         {"mobile", &a.Mobile}, {"phone", &a.Phone},       {"postcode", &a.Postcode},
        {"province", &a.Province}, {"city", &a.City},     {"district", &a.District}, {"street", &a.Street},
    };
    QByteArray out = "{";
    for (const auto &[key, value] : fields) {
        if (out.size() > 1)
            out += ',';
        out += '"';
        out += key;
        out += "\":";
        appendJsonString(out, *value);
    }
    out += '}';
    return out;
}
