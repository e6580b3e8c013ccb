#include "util/AddressParser.h"
#include "util/DivisionTable.h"

#include <QFile>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <gtest/gtest.h>

#include <cstdio>

namespace {

QString q(const char *s)
{
    return QString::fromUtf8(s);
}

TParsedAddress fields(const QStringList &f)
{
    return {f.value(0), f.value(1), f.value(2), f.value(3), f.value(4), f.value(5), f.value(6), f.value(7)};
}

} // namespace

// Failures show the fields as the command writes them.
void PrintTo(const TParsedAddress &a, std::ostream *os)
{
    *os << TAddressParser::ToJson(a).constData();
}

// The lines sellers paste, each with every field it holds.
TEST(AddressParser, KeyCases)
{
    const struct {
        const char *line;
        TParsedAddress want;
    } cases[] = {
        {"张三 13800001111 浙江省杭州市西湖区文三路100号 310000",
         {q("张三"), q("13800001111"), {}, q("310000"), q("浙江省"), q("杭州市"), q("西湖区"), q("文三路100号")}},
        {"收货人：李四，电话：021-87654321，地址：广东深圳南山区科技园南区深南大道9988号",
         {q("李四"), {}, q("021-87654321"), {}, q("广东省"), q("深圳市"), q("南山区"), q("科技园南区深南大道9988号")}},
        {"王五18612345678北京朝阳区建国路88号SOHO现代城",
         {q("王五"), q("18612345678"), {}, {}, q("北京市"), q("北京市"), q("朝阳区"), q("建国路88号SOHO现代城")}},
        // Extensions written with 转, 分机 or a dash; the area code in
        // brackets or glued on; the postcode next to a phone stays apart.
        {"赵六 0571-88886666转123 杭州西湖区文三路1号",
         {q("赵六"), {}, q("0571-88886666-123"), {}, q("浙江省"), q("杭州市"), q("西湖区"), q("文三路1号")}},
        {"赵六 (0571)88886666-123 310012 杭州西湖区文三路1号",
         {q("赵六"), {}, q("0571-88886666-123"), q("310012"), q("浙江省"), q("杭州市"), q("西湖区"), q("文三路1号")}},
        {"电话02087654321 邮编510620 姓名钱七 地址广州天河区天河路208号",
         {q("钱七"), {}, q("020-87654321"), q("510620"), q("广东省"), q("广州市"), q("天河区"), q("天河路208号")}},
        // Autonomous regions and prefectures from their short names.
        {"广西南宁青秀区民族大道1号 刘七 +86 139 1234 5678",
         {q("刘七"), q("13912345678"), {}, {}, q("广西壮族自治区"), q("南宁市"), q("青秀区"), q("民族大道1号")}},
        {"延边延吉市光明街1000号，谢强，15944442222",
         {q("谢强"), q("15944442222"), {}, {}, q("吉林省"), q("延边朝鲜族自治州"), q("延吉市"), q("光明街1000号")}},
        // A district alone names its city when only one has it …
        {"孔明，13800002222，余杭区五常大道181号",
         {q("孔明"), q("13800002222"), {}, {}, q("浙江省"), q("杭州市"), q("余杭区"), q("五常大道181号")}},
        // … and only itself when several do.
        {"孔明，13800002222，朝阳区建国路88号",
         {q("孔明"), q("13800002222"), {}, {}, {}, {}, q("朝阳区"), q("建国路88号")}},
        // A city's short name before a district that begins like 市.
        {"于洋 16655557777 山东青岛市南区香港中路6号",
         {q("于洋"), q("16655557777"), {}, {}, q("山东省"), q("青岛市"), q("市南区"), q("香港中路6号")}},
        // A short name running into a street's name is the street.
        {"孔明 13800002222 上海南京路100号",
         {q("孔明"), q("13800002222"), {}, {}, q("上海市"), q("上海市"), {}, q("南京路100号")}},
        // A city the province governs directly; labels after the address;
        // full-width digits and punctuation.
        {"地址：湖北仙桃市干河街道1号，收件人：唐亮，手机：１７６４４４４４４４４",
         {q("唐亮"), q("17644444444"), {}, {}, q("湖北省"), q("仙桃市"), {}, q("干河街道1号")}},
        // A name glued after the house number.
        {"浙江省杭州市西湖区文三路100号张三13800001111",
         {q("张三"), q("13800001111"), {}, {}, q("浙江省"), q("杭州市"), q("西湖区"), q("文三路100号")}},
        // Nothing recognisable: empty fields, not a crash or garbage.
        {"", {}},
        {"，，：：", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TAddressParser::Parse(q(c.line)), c.want) << c.line;
}

// Rare name characters beyond the Basic Multilingual Plane (𠮷, 𡒄: two
// UTF-16 units each) count as one Chinese character of a name, wherever the
// name stands, and stay whole in a street.
TEST(AddressParser, NamesAndStreetsWithRareCharacters)
{
    const auto atWensan = [](const char *name) {
        return TParsedAddress{q(name), q("13800001111"), {}, {}, q("浙江省"), q("杭州市"), q("西湖区"), q("文三路100号")};
    };
    const TParsedAddress zhang = atWensan("张𡒄三"), ji = atWensan("吉𠮷祥");
    const struct {
        const char *line;
        TParsedAddress want;
    } cases[] = {
        {"张𡒄三 13800001111 浙江省杭州市西湖区文三路100号", zhang},
        {"13800001111 浙江省杭州市西湖区文三路100号 张𡒄三", zhang},
        {"浙江省杭州市西湖区文三路100号张𡒄三13800001111", zhang},
        {"吉𠮷祥浙江省杭州市西湖区文三路100号 13800001111", ji},
        {"收货人：吉𠮷祥，手机：13800001111，地址：浙江省杭州市西湖区文三路100号", ji},
        {"欧阳𠮷祥 13800001111 浙江省杭州市西湖区文三路100号", atWensan("欧阳𠮷祥")},
        {"李四 13800001111 吉林省长春市朝阳区𠮷祥路8号",
         {q("李四"), q("13800001111"), {}, {}, q("吉林省"), q("长春市"), q("朝阳区"), q("𠮷祥路8号")}},
        // A labelled receiver of up to six characters is taken as it stands.
        {"收件人：吉𠮷祥大药房，张三，13800001111，浙江省杭州市西湖区文三路100号", atWensan("吉𠮷祥大药房")},
        // Five characters are no name, though they are six units.
        {"13800001111 浙江省杭州市西湖区文三路100号 张𡒄三四五",
         {{}, q("13800001111"), {}, {}, q("浙江省"), q("杭州市"), q("西湖区"), q("文三路100号 张𡒄三四五")}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TAddressParser::Parse(q(c.line)), c.want) << c.line;
}

// Each field of each kept line must come out right, except the misses
// listed in address_known_misses.tsv, which must come out exactly as listed:
// a regression on any single line shows, and so does a miss that was mended
// and is still listed. The share of fields right is printed for information.
// The lines cover labels or none, any order, every separator, full and short
// names, municipalities, autonomous regions, extensions.
TEST(AddressParser, EveryLineOfTheSetIsRightOrAKnownMiss)
{
    const std::pair<const char *, QString TParsedAddress::*> kFields[] = {
        {"name", &TParsedAddress::Name},         {"mobile", &TParsedAddress::Mobile},
        {"phone", &TParsedAddress::Phone},       {"postcode", &TParsedAddress::Postcode},
        {"province", &TParsedAddress::Province}, {"city", &TParsedAddress::City},
        {"district", &TParsedAddress::District}, {"street", &TParsedAddress::Street},
    };
    const auto fieldIndex = [&](const QString &name) {
        for (int i = 0; i < 8; ++i)
            if (name == QLatin1String(kFields[i].first))
                return i;
        return -1;
    };
    const auto dataRows = [](const char *path) {
        QFile f(QString::fromUtf8(path));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text)) << path;
        QList<std::pair<int, QStringList>> rows;
        for (int number = 1; !f.atEnd(); ++number) {
            const QString row = QString::fromUtf8(f.readLine()).remove(QLatin1Char('\n'));
            if (!row.isEmpty() && !row.startsWith(QLatin1Char('#')))
                rows.append({number, row.split(QLatin1Char('\t'))});
        }
        return rows;
    };

    // (line, field) -> what the parser gives there today
    QMap<std::pair<int, int>, QString> known;
    for (const auto &[number, cols] : dataRows(ADDRESS_KNOWN_MISSES)) {
        bool ok = false;
        const int line = cols.value(0).toInt(&ok);
        const int field = fieldIndex(cols.value(1));
        ASSERT_TRUE(ok && field >= 0 && cols.size() <= 3)
            << "address_known_misses.tsv line " << number << ": " << cols.join(QLatin1Char('\t')).toStdString();
        EXPECT_FALSE(known.contains({line, field})) << "address_known_misses.tsv line " << number << " repeats a field";
        known.insert({line, field}, cols.value(2));
    }

    int lines = 0, right = 0, total = 0;
    QSet<std::pair<int, int>> seen;
    for (const auto &[number, cols] : dataRows(ADDRESS_LINES)) {
        ASSERT_EQ(cols.size(), 9) << "address_lines.tsv line " << number;
        ++lines;
        const TParsedAddress want = fields(cols.mid(1));
        const TParsedAddress got = TAddressParser::Parse(cols[0]);
        for (int i = 0; i < 8; ++i) {
            const auto &[name, member] = kFields[i];
            const QString &value = got.*member;
            ++total;
            right += value == want.*member;
            const auto listed = known.constFind({number, i});
            if (listed == known.cend()) {
                EXPECT_EQ(value.toStdString(), (want.*member).toStdString())
                    << "address_lines.tsv line " << number << ", " << name << ": " << cols[0].toStdString()
                    << "\n  a new miss; the parser gives " << TAddressParser::ToJson(got).constData();
                continue;
            }
            seen.insert({number, i});
            if (value == want.*member)
                ADD_FAILURE() << "address_lines.tsv line " << number << ", " << name << " now comes out right: "
                              << "remove it from address_known_misses.tsv";
            else
                EXPECT_EQ(value.toStdString(), listed->toStdString())
                    << "address_lines.tsv line " << number << ", " << name
                    << " is missed otherwise than listed: update address_known_misses.tsv";
        }
    }
    for (auto it = known.cbegin(); it != known.cend(); ++it)
        EXPECT_TRUE(seen.contains(it.key())) << "address_known_misses.tsv names line " << it.key().first
                                             << ", which address_lines.tsv does not hold";

    const double share = 100.0 * right / total;
    std::printf("address lines: %d, fields right: %d of %d (%.2f%%), known misses: %d\n", lines, right, total,
                share, int(known.size()));
    RecordProperty("FieldsRightPercent", QString::number(share, 'f', 2).toStdString());
    EXPECT_GE(lines, 300);
}

TEST(AddressParser, JsonKeepsTheKeyOrderAndWritesChineseAsUtf8)
{
    TParsedAddress a;
    a.Name = q("张\"三\\");
    a.Street = q("文三路\t1号");
    EXPECT_EQ(TAddressParser::ToJson(a),
              QByteArray(R"({"name":"张\"三\\","mobile":"","phone":"","postcode":"","province":"","city":"",)"
                         R"("district":"","street":"文三路\u00091号"})"));
}

// Generation faults that the parser would hide: a municipality with a
// pseudo-city, a short name shared within a level, a dangling parent.
TEST(DivisionTable, LevelsHangTogetherAndNamesAreUnique)
{
    using namespace DivisionTable;
    ASSERT_GE(kProvinceCount, 34);
    QSet<QString> provinceNames, cityNames;
    for (int i = 0; i < kProvinceCount; ++i) {
        EXPECT_FALSE(provinceNames.contains(q(kProvinces[i].name)));
        provinceNames << q(kProvinces[i].name);
        if (*kProvinces[i].shortName)
            provinceNames << q(kProvinces[i].shortName);
    }
    int citiesOfBeijing = 0;
    for (int i = 0; i < kCityCount; ++i) {
        ASSERT_GE(kCities[i].province, 0);
        ASSERT_LT(kCities[i].province, kProvinceCount);
        EXPECT_NE(q(kCities[i].name), q("市辖区"));
        EXPECT_FALSE(q(kCities[i].name).endsWith(q("直辖县级行政区划")));
        EXPECT_FALSE(cityNames.contains(q(kCities[i].name))) << kCities[i].name;
        cityNames << q(kCities[i].name);
        if (*kCities[i].shortName) {
            EXPECT_FALSE(cityNames.contains(q(kCities[i].shortName))) << kCities[i].shortName;
            cityNames << q(kCities[i].shortName);
        }
        if (q(kProvinces[kCities[i].province].name) == q("北京市")) {
            ++citiesOfBeijing;
            EXPECT_EQ(q(kCities[i].name), q("北京市"));
        }
    }
    EXPECT_EQ(citiesOfBeijing, 1);
    ASSERT_GT(kDistrictCount, 2800);
    for (int i = 0; i < kDistrictCount; ++i) {
        ASSERT_GE(kDistricts[i].city, 0);
        ASSERT_LT(kDistricts[i].city, kCityCount);
    }
}
