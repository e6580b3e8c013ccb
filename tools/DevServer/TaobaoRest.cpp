// The platform's REST router: checks a call the way the platform does
// (app key, signature, timestamp, session) and answers with the platform's
// XML documents over generated, deterministic data.
#include "tools/DevServer/TaobaoStandIn.h"
#include "tools/DevServer/SendBytes.h"

#include "util/ykDateUtils.h"
#include "util/ykEncode.h"
#include "util/ykErrors.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QStringList>
#include <QtEndian>

#include <httplib.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <memory>

namespace {

using TParams = QList<QPair<QString, QString>>;

// The two states a trade can be in here: paid until its id enters FShipped, shipped from then on.
// A "status" filter in a request is compared with these exact texts.
const QString kPaid = QStringLiteral("WAIT_SELLER_SEND_GOODS");
const QString kShipped = QStringLiteral("WAIT_BUYER_CONFIRM_GOODS");
const QString kDateTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
// Trade ids run on from this base without gaps, so index 5 is 3215000000000005. TradeId adds the
// base and tradeIndex in RestAnswer takes it off again.
const qint64 kTradeIdBase = Q_INT64_C(3215000000000000);

QString fmtTime(const QDateTime &t)
{
    return t.toString(kDateTimeFormat);
}

// Keeps two decimals even for whole amounts: 10.5 gives "10.50" and 0 gives "0.00".
QString money(double yuan)
{
    return QString::number(yuan, 'f', 2);
}

// ---------------------------------------------------------------- writing

// Element text as the platform writes it: characters XML cannot hold as
// character references, text with markup in a CDATA section.
QString xmlText(const QString &text)
{
    // The first pass only finds out which form is needed. Tab, line feed and carriage return do
    // not count as control characters, because XML text may hold them as they are.
    bool control = false;
    bool markup = false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D)
            control = true;
        else if (u == u'<' || u == u'&' || u == u'>')
            markup = true;
    }
    // CDATA is used only when there is no control character, since a character reference inside a
    // CDATA section would be read as plain text. A closing sequence within the text is split over
    // two sections, so it cannot end the section early.
    if (markup && !control)
        return QStringLiteral("<![CDATA[") + QString(text).replace(QLatin1String("]]>"), QLatin1String("]]]]><![CDATA[>")) +
               QStringLiteral("]]>");
    if (!markup && !control)
        return text;
    // With a control character present the whole text is escaped one character at a time, markup
    // included. U+0001 comes out as a reference with the decimal number 1.
    QString out;
    out.reserve(text.size() + 16);
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'<')
            out += QLatin1String("&lt;");
        else if (u == u'>')
            out += QLatin1String("&gt;");
        else if (u == u'&')
            out += QLatin1String("&amp;");
        else if (u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D)
            out += QStringLiteral("&#%1;").arg(int(u));
        else
            out += c;
    }
    return out;
}

// Only the text is escaped. The name goes out as it is, so it has to be a valid element name.
void element(QString &out, const QString &name, const QString &text)
{
    out += QLatin1Char('<') + name + QLatin1Char('>') + xmlText(text) + QLatin1String("</") + name + QLatin1Char('>');
}

void elements(QString &out, const TParams &fields)
{
    for (const auto &[name, text] : fields)
        element(out, name, text);
}

// The body is converted to UTF-8 here, in one place, which matches the encoding the declaration
// announces.
QByteArray document(const QString &body)
{
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" ?>") + body.toUtf8();
}

// Filled by position in brace lists, here in RestAnswer, so the order of the fields must not
// change. An empty SubCode or SubMsg means that its element is left out of the document.
struct TRestError {
    int Code = 0;
    QString Msg;
    QString SubCode;
    QString SubMsg;
};

QByteArray errorDocument(const TRestError &e)
{
    QString out = QStringLiteral("<error_response>");
    element(out, QStringLiteral("code"), QString::number(e.Code));
    element(out, QStringLiteral("msg"), e.Msg);
    if (!e.SubCode.isEmpty())
        element(out, QStringLiteral("sub_code"), e.SubCode);
    if (!e.SubMsg.isEmpty())
        element(out, QStringLiteral("sub_msg"), e.SubMsg);
    out += QLatin1String("</error_response>");
    return document(out);
}

// ---------------------------------------------------------------- reading

// name=value pairs of a form or query, decoded the way the platform
// decodes them ("+" is a blank). Throws EConvertError on a broken escape.
void parseForm(const QByteArray &form, TParams &params)
{
    // Pairs are appended and not put into a map: duplicates and the order of arrival survive, and
    // SignOf counts each of them. When an escape is broken, the pairs decoded before it stay in
    // params.
    for (const QByteArray &pair : form.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        const QByteArray key = eq < 0 ? pair : pair.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        params.append({QString::fromUtf8(UrlDecode(key)), QString::fromUtf8(UrlDecode(value))});
    }
}

// The requested fields: names of the trade (or user, company) and, after
// "orders.", of its goods lines.
struct TFieldSet {
    QSet<QString> Top;
    QSet<QString> Orders;
    bool AllOrders = false;

    // "tid, orders.num" puts tid into Top and num into Orders; 7 is the length of "orders.". A
    // bare "orders" asks for every field of the goods lines, whatever single ones are named beside
    // it. Blanks around names and empty pieces are dropped, and repeated names fall together in
    // the sets.
    explicit TFieldSet(const QString &list)
    {
        for (const QString &piece : list.split(QLatin1Char(','))) {
            const QString name = piece.trimmed();
            if (name.isEmpty())
                continue;
            if (name == QLatin1String("orders"))
                AllOrders = true;
            else if (name.startsWith(QLatin1String("orders.")))
                Orders.insert(name.mid(7));
            else
                Top.insert(name);
        }
    }
    bool WantsOrders() const { return AllOrders || !Orders.isEmpty(); }
    bool WantsOrder(const QString &name) const { return AllOrders || Orders.contains(name); }
};

// The result keeps the order of fields, not the order in which the client asked. Names that do not
// exist are passed over without an error.
TParams filtered(const TParams &fields, const QSet<QString> &wanted)
{
    TParams out;
    for (const auto &field : fields)
        if (wanted.contains(field.first))
            out.append(field);
    return out;
}

// ------------------------------------------------------------ generation

struct TRegion {
    const char *State;
    const char *City;
    const char *District;
    const char *Street;
    const char *Zip;
    const char *AreaCode;
};

// Chosen by receiver number modulo the size of the table, so receiver 9 lives in row 2. Adding or
// removing a row moves most receivers to another address. The area code in a row becomes the start
// of the telephone number.
const TRegion kRegions[] = {
    {"浙江省", "杭州市", "西湖区", "文三路", "310012", "0571"},
    {"上海", "上海市", "浦东新区", "世纪大道", "200120", "021"},
    {"广东省", "深圳市", "南山区", "科技园南路", "518052", "0755"},
    {"北京", "北京市", "朝阳区", "建国路", "100020", "010"},
    {"江苏省", "南京市", "鼓楼区", "中山北路", "210008", "025"},
    {"四川省", "成都市", "武侯区", "一环路南三段", "610041", "028"},
    {"湖北省", "武汉市", "洪山区", "珞喻路", "430070", "027"},
};
// generateTrade indexes both name tables modulo a literal 20, so neither may become shorter, and
// entries beyond the twentieth would stay unused until that number is changed.
const char *const kSurnames[] = {"张", "王", "李", "赵", "刘", "陈", "杨", "黄", "周", "吴",
                                 "徐", "孙", "马", "朱", "胡", "郭", "何", "林", "高", "罗"};
const char *const kGivenNames[] = {"伟", "芳", "娜", "秀英", "敏", "静", "丽", "强", "磊", "军",
                                   "洋", "勇", "艳", "杰", "娟", "涛", "明", "超", "秀兰", "霞"};
// The position in this table fixes a product's article number, outer_iid and price, so inserting
// an entry in the middle renumbers the ones after it.
const char *const kGoods[] = {"纯棉T恤 白色 XL", "保温杯 500ml", "蓝牙耳机", "帆布鞋 39码",
                              "手机壳", "洗面奶 100g", "数据线 1米", "笔记本 A5"};

struct TCompany {
    const char *Id;
    const char *Code;
    const char *Name;
    const char *RegMailNo;
};
// A shipment may name its company by Code or by Name. The pattern in RegMailNo is just handed to
// the client; the shipping call does not test the waybill number against it.
const TCompany kCompanies[] = {
    {"1", "POST", "中国邮政", "^\\d{13}$"},         {"2", "EMS", "EMS", "^[A-Z]{2}\\d{9}[A-Z]{2}$"},
    {"3", "SF", "顺丰速运", "^\\d{12}$"},           {"4", "STO", "申通快递", "^\\d{12,13}$"},
    {"5", "YTO", "圆通速递", "^[A-Z0-9]{10,12}$"}, {"6", "ZTO", "中通快递", "^\\d{12}$"},
    {"7", "YUNDA", "韵达快递", "^\\d{13}$"},        {"8", "HTKY", "百世快递", "^\\d{12,14}$"},
    {"9", "TTKDEX", "天天快递", "^\\d{12}$"},       {"10", "ZJS", "宅急送", "^\\d{10}$"},
};

QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

// Fields describes the trade itself and Orders has one list per goods line. Overrides set by a
// test reach Fields only.
struct TGenTrade {
    TParams Fields;
    QList<TParams> Orders;
};

// Trade index with the given times. Receivers repeat every
// receiverCount trades; a third of them give no telephone, every tenth
// trade is cash on delivery and so has no pay time.
TGenTrade generateTrade(int index, int goodsLines, int receiverCount, const QString &sellerNick,
                        const QDateTime &created, const QDateTime &modified, const QString &status)
{
    // What belongs to the receiver is derived from r and not from index, so trades with the same r
    // share name, address and numbers. With five receivers, trades 2, 7 and 12 all go to receiver
    // 2. qMax guards the modulo against zero.
    const int r = index % qMax(1, receiverCount);
    const TRegion &region = kRegions[r % std::size(kRegions)];
    // The surname repeats every 20 receivers; r / 20 then shifts the given name, so receiver 20
    // differs from receiver 0. This gives 400 different names before the first repeat.
    const QString name = u8(kSurnames[r % 20]) + u8(kGivenNames[(r / 20 + r * 3) % 20]);
    const bool cod = index % 10 == 9;

    TGenTrade t;
    double total = 0;
    for (int j = 0; j < goodsLines; ++j) {
        // The lines walk through the goods table, each trade going on where the one before it
        // stopped. With two lines per trade, trade 3 gets goods 6 and 7: one at 52.50 and two at
        // 59.50, a total of 171.50.
        const int g = (index * goodsLines + j) % int(std::size(kGoods));
        const double price = 10 + g * 7 + 0.5;
        const int num = 1 + (index + j) % 3;
        total += price * num;
        const qint64 numIid = Q_INT64_C(520000000000) + g;
        t.Orders.append({
            {QStringLiteral("adjust_fee"), QStringLiteral("0.00")},
            {QStringLiteral("num"), QString::number(num)},
            {QStringLiteral("num_iid"), QString::number(numIid)},
            {QStringLiteral("oid"), QString::number(TTaobaoStandIn::TradeId(index) * 10 + j)},
            {QStringLiteral("outer_iid"), QStringLiteral("SP-%1").arg(g, 3, 10, QLatin1Char('0'))},
            {QStringLiteral("payment"), money(price * num)},
            {QStringLiteral("price"), money(price)},
            {QStringLiteral("sku_id"), QString::number(numIid * 10 + j)},
            {QStringLiteral("status"), status},
            {QStringLiteral("title"), u8(kGoods[g])},
            {QStringLiteral("total_fee"), money(price * num)},
        });
    }
    // Odd trades pay postage. It enters payment but not total_fee, so trade 3 with goods for
    // 171.50 has a payment of 181.50.
    const double postFee = index % 2 ? 10 : 0;

    // The fields are appended in alphabetical order, and filtered keeps that order in the answer.
    // A new field belongs in its place here.
    TParams &f = t.Fields;
    f.append({QStringLiteral("buyer_email"), QStringLiteral("buyer%1@example.com").arg(r)});
    // Trades take turns by index: a plain message, none at all, and one with markup characters,
    // which xmlText wraps in CDATA. Clients thus meet all three cases within any three consecutive
    // trades.
    if (index % 3 == 0)
        f.append({QStringLiteral("buyer_message"), QStringLiteral("请尽快发货，谢谢！")});
    else if (index % 3 == 2)
        f.append({QStringLiteral("buyer_message"), QStringLiteral("周末不在家 <请周一送> & 谢谢")});
    f.append({QStringLiteral("buyer_nick"), name + QStringLiteral("_%1").arg(r)});
    f.append({QStringLiteral("created"), fmtTime(created)});
    f.append({QStringLiteral("modified"), fmtTime(modified)});
    // Cash on delivery leaves the element out altogether instead of sending it empty.
    if (!cod)
        f.append({QStringLiteral("pay_time"), fmtTime(created.addSecs(90))});
    f.append({QStringLiteral("payment"), money(total + postFee)});
    f.append({QStringLiteral("post_fee"), money(postFee)});
    f.append({QStringLiteral("receiver_address"),
              u8(region.Street) + QStringLiteral("%1号%2室").arg(8 + r * 7 % 290).arg(101 + r % 12)});
    f.append({QStringLiteral("receiver_city"), u8(region.City)});
    f.append({QStringLiteral("receiver_district"), u8(region.District)});
    // The number added to 100000000 stays below 899999999, so there are nine digits after "13" and
    // eleven in all. Receiver 2 gets 13100015838. The product is computed in 64 bits because r *
    // 7919 could exceed an int.
    f.append({QStringLiteral("receiver_mobile"),
              QStringLiteral("13%1").arg(qint64(100000000) + qint64(r) * 7919 % 899999999, 9, 10, QLatin1Char('0'))});
    f.append({QStringLiteral("receiver_name"), name});
    // Receivers 2, 5, 8 and so on have no telephone element. For the others seven digits follow
    // the 8: receiver 1 gets 021-81003571.
    if (r % 3 != 2)
        f.append({QStringLiteral("receiver_phone"),
                  u8(region.AreaCode) + QStringLiteral("-8%1").arg(1000000 + r * 3571 % 8999999, 7, 10, QLatin1Char('0'))});
    f.append({QStringLiteral("receiver_state"), u8(region.State)});
    f.append({QStringLiteral("receiver_zip"), u8(region.Zip)});
    f.append({QStringLiteral("seller_nick"), sellerNick});
    f.append({QStringLiteral("shipping_type"), cod ? QStringLiteral("cod") : QStringLiteral("express")});
    f.append({QStringLiteral("status"), status});
    f.append({QStringLiteral("tid"), QString::number(TTaobaoStandIn::TradeId(index))});
    f.append({QStringLiteral("title"), sellerNick + QStringLiteral("的小店")});
    f.append({QStringLiteral("total_fee"), money(total)});
    f.append({QStringLiteral("type"), QStringLiteral("fixed")});
    return t;
}

// An override replaces the value where the field stands, or is appended when the generator left
// the field out, such as pay_time on a cash on delivery trade. Removals run last and would win
// over an override of the same name.
void applyOverrides(TParams &fields, const QMap<QString, QString> &overrides, const QSet<QString> &removals)
{
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it) {
        auto found = std::find_if(fields.begin(), fields.end(), [&](const auto &f) { return f.first == it.key(); });
        if (found != fields.end())
            found->second = it.value();
        else
            fields.append({it.key(), it.value()});
    }
    fields.erase(std::remove_if(fields.begin(), fields.end(), [&](const auto &f) { return removals.contains(f.first); }),
                 fields.end());
}

// Trade fields come first, then the goods lines. An order element is written for each line even if
// none of the requested names exists in it, so the client still sees the number of lines.
void writeTrade(QString &out, const TGenTrade &trade, const TFieldSet &fields)
{
    out += QLatin1String("<trade>");
    elements(out, filtered(trade.Fields, fields.Top));
    if (fields.WantsOrders() && !trade.Orders.isEmpty()) {
        out += QLatin1String("<orders list=\"true\">");
        for (const TParams &order : trade.Orders) {
            out += QLatin1String("<order>");
            for (const auto &[name, text] : order)
                if (fields.WantsOrder(name))
                    element(out, name, text);
            out += QLatin1String("</order>");
        }
        out += QLatin1String("</orders>");
    }
    out += QLatin1String("</trade>");
}

// On failure value is overwritten with 0, so a default placed in it beforehand is lost and callers
// have to act on the result. Blanks around the number are accepted.
bool parseInt(const QString &text, qint64 &value)
{
    bool ok = false;
    value = text.trimmed().toLongLong(&ok);
    return ok;
}

} // namespace

// ------------------------------------------------------------------ class

struct TTaobaoStandIn::TRestRequest {
    // The parameters in order of arrival, those of the query before those of the body. Decoded is
    // false after a broken escape. RestAnswer writes ErrorCode, and the handler copies it into the
    // call log; 0 means no error was reported.
    TParams Params;
    bool Decoded = true;
    int ErrorCode = 0;

    // The first of several equal names counts. An absent parameter and an empty one look the same
    // here; where the difference matters, Has is asked as well.
    QString Value(const QString &name) const
    {
        for (const auto &p : Params)
            if (p.first == name)
                return p.second;
        return QString();
    }
    bool Has(const QString &name) const
    {
        return std::any_of(Params.cbegin(), Params.cend(), [&](const auto &p) { return p.first == name; });
    }
};

// Follows the same rule as the router did when it answered: of repeated names the first counts, so
// a value in the query hides one in the body.
QString TTaobaoRestCall::Param(const QString &name) const
{
    for (const auto &p : Params)
        if (p.first == name)
            return p.second;
    return QString();
}

bool TTaobaoRestCall::HasParam(const QString &name) const
{
    return std::any_of(Params.cbegin(), Params.cend(), [&](const auto &p) { return p.first == name; });
}

qint64 TTaobaoStandIn::TradeId(int index)
{
    return kTradeIdBase + index;
}

// The text hashed is the secret, then each name directly followed by its value, then the secret
// again. With secret "s" and the parameters b=2 and a=1 it is "sa1b2s". "sign" itself is left out,
// so a received list can be passed in whole. Sorting is stable, so repeated names stay in order of
// arrival. The digest is upper-case hex.
QString TTaobaoStandIn::SignOf(const QList<QPair<QString, QString>> &params, const QString &secret)
{
    TParams sorted;
    for (const auto &p : params)
        if (p.first != QLatin1String("sign"))
            sorted.append(p);
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QByteArray text = secret.toUtf8();
    for (const auto &[name, value] : sorted)
        text += name.toUtf8() + value.toUtf8();
    text += secret.toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex().toUpper());
}

// A negative count becomes 0. The count also bounds the ids that exist: after lowering it, calls
// for a trade beyond the end report that it does not exist.
void TTaobaoStandIn::SetTradeCount(int count)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FTradeCount = qMax(0, count);
}

// With 0 lines a trade has no orders element and its goods total is 0.00.
void TTaobaoStandIn::SetGoodsLines(int lines)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FGoodsLines = qMax(0, lines);
}

void TTaobaoStandIn::SetReceiverCount(int count)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FReceiverCount = qMax(1, count);
}

// A valid first time pins trade i to first + i * spacing, whatever window a client asks for. An
// invalid one returns to spreading the trades over the window. The spacing is at least one second,
// so no two trades share a time.
void TTaobaoStandIn::SetTradeTimes(const QDateTime &first, int spacingSecs)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FTradeFirst = first;
    FTradeSpacing = qMax(1, spacingSecs);
}

// Setting a field takes back an earlier removal, and RemoveTradeField does the reverse, so the
// later of the two calls decides. Overriding "status" changes just the text sent: the filter and
// the shipping check go by FShipped.
void TTaobaoStandIn::SetTradeField(int index, const QString &element, const QString &text)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FTradeOverrides[index][element] = text;
    FTradeRemovals[index].remove(element);
}

void TTaobaoStandIn::RemoveTradeField(int index, const QString &element)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FTradeOverrides[index].remove(element);
    FTradeRemovals[index].insert(element);
}

void TTaobaoStandIn::SetNoDefaultAddress(bool missing)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FNoDefaultAddress = missing;
}

// The allowed distance between a request's timestamp and the clock, in either direction.
void TTaobaoStandIn::SetTimestampWindow(qint64 seconds)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FTimestampWindow = seconds;
}

// The failure stays in force for the requests that follow; answering one does not reset it.
void TTaobaoStandIn::SetRestFailure(TTaobaoRestFailure failure)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FRestFailure = failure;
}

// Sets the content alone. It is sent once SetRestFailure has chosen ErrorDocument, unlike
// SetRestCannedReply, which switches its own mode on.
void TTaobaoStandIn::SetRestErrorReply(const TTaobaoErrorReply &reply)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FRestErrorReply = reply;
}

void TTaobaoStandIn::SetRestCannedReply(const QByteArray &body, const QByteArray &contentType)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FCannedBody = body;
    FCannedType = contentType;
    FRestFailure = TTaobaoRestFailure::Canned;
}

// Returns a copy made under the lock, so a test can walk through it while the server goes on
// answering.
QList<TTaobaoShipment> TTaobaoStandIn::Shipments() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FShipments;
}

QList<TTaobaoRestCall> TTaobaoStandIn::RestCalls() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FRestCalls;
}

// Empties the logs but not FShipped: trades already shipped stay shipped, and shipping one of them
// again is still refused.
void TTaobaoStandIn::ClearRestLog()
{
    std::lock_guard<std::mutex> lock(FMutex);
    FRestCalls.clear();
    FShipments.clear();
}

void TTaobaoStandIn::AddRestRoutes(httplib::Server &server)
{
    auto handler = [this](const httplib::Request &req, httplib::Response &res) {
        TTaobaoRestCall call;
        call.Verb = QString::fromStdString(req.method);
        const std::string &target = req.target;
        const size_t q = target.find('?');
        // The query is kept undecoded beside the parsed parameters, so a test can check the
        // escaping the client really used.
        if (q != std::string::npos)
            call.RawQuery = QByteArray::fromStdString(target.substr(q + 1));
        if (req.method == "POST")
            call.RawBody = QByteArray::fromStdString(req.body);

        TRestRequest request;
        try {
            // The query goes in before the body, which decides the winner when both carry the same
            // name. The signature covers both.
            parseForm(call.RawQuery, request.Params);
            parseForm(call.RawBody, request.Params);
        } catch (const EConvertError &) {
            request.Decoded = false;
        }
        call.Params = request.Params;

        QByteArray contentType;
        int status = 200;
        QByteArray body;
        {
            // Answer and log entry are made under one hold of the lock. The log therefore has the
            // order in which requests were answered, and two simultaneous shipments of one trade
            // cannot both pass the check.
            std::lock_guard<std::mutex> lock(FMutex);
            body = RestAnswer(request, contentType, status);
            call.ErrorCode = request.ErrorCode;
            FRestCalls.append(call);
        }
        // The delay is read anew every 20 ms, so shortening it also releases requests that are
        // already waiting. The lock is dropped before each sleep; otherwise neither the setters
        // nor other requests could get in. The shipment and the log entry are already made when
        // the wait begins.
        for (QElapsedTimer waited; ; ) {
            if (!waited.isValid())
                waited.start();
            int delay = 0;
            {
                std::lock_guard<std::mutex> lock(FMutex);
                delay = FReplyDelayMs;
            }
            if (waited.elapsed() >= delay)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        res.status = status;
        sendBytes(res, body, contentType.toStdString());
    };
    server.Get("/router/rest", handler);
    server.Post("/router/rest", handler);
}

// Runs under the lock.
QByteArray TTaobaoStandIn::RestAnswer(TRestRequest &request, QByteArray &contentType, int &status)
{
    // The type for ordinary answers and error documents alike; a simulated failure below may
    // replace it.
    contentType = "text/xml;charset=UTF-8";
    // Simulated failures come before every check, so even a faulty request gets them and no
    // shipment is recorded. Apart from HtmlPage, which sends 502, they keep HTTP status 200.
    // ErrorDocument alone leaves an error code in the log.
    switch (FRestFailure) {
    case TTaobaoRestFailure::None:
        break;
    case TTaobaoRestFailure::HtmlPage:
        status = 502;
        contentType = "text/html;charset=UTF-8";
        return QStringLiteral("<!DOCTYPE html>\n<html>\n<head><title>502 Bad Gateway</title></head>\n"
                              "<body>\n<h2>服务器繁忙，请稍后再试</h2>\n<p>gateway</p>\n</body>\n</html>\n")
            .toUtf8();
    case TTaobaoRestFailure::Garbage:
        contentType = "text/plain;charset=UTF-8";
        return QByteArrayLiteral("\x1f\x8b garbage #@!%&* not a reply");
    case TTaobaoRestFailure::EmptyBody:
        contentType = "text/plain";
        return QByteArray();
    case TTaobaoRestFailure::ErrorDocument:
        request.ErrorCode = FRestErrorReply.Code;
        return errorDocument({FRestErrorReply.Code, FRestErrorReply.Msg, FRestErrorReply.SubCode, FRestErrorReply.SubMsg});
    case TTaobaoRestFailure::Canned:
        contentType = FCannedType;
        return FCannedBody;
    }

    // Errors travel inside the XML while the HTTP status stays 200. Going through this helper also
    // puts the code into the log, so new checks should return through it.
    auto fail = [&request](int code, const QString &msg, const QString &subCode = QString(),
                           const QString &subMsg = QString()) {
        request.ErrorCode = code;
        return errorDocument({code, msg, subCode, subMsg});
    };
    auto missing = [&fail](const QString &name) {
        return fail(40, QStringLiteral("Missing required arguments:%1").arg(name));
    };
    auto invalid = [&fail](const QString &name) {
        return fail(41, QStringLiteral("Invalid arguments:%1").arg(name));
    };
    if (!request.Decoded)
        return fail(41, QStringLiteral("Invalid arguments"), QStringLiteral("isv.invalid-parameter"),
                    QStringLiteral("参数编码错误"));

    const QString method = request.Value(QStringLiteral("method"));
    // A name has to be listed here and have a branch below. One that is listed without a branch
    // runs through to the last return and is reported as an invalid method.
    static const QStringList methods = {
        QStringLiteral("taobao.time.get"),
        QStringLiteral("taobao.logistics.companies.get"),
        QStringLiteral("taobao.user.get"),
        QStringLiteral("taobao.trades.sold.get"),
        QStringLiteral("taobao.trades.sold.increment.get"),
        QStringLiteral("taobao.trade.fullinfo.get"),
        QStringLiteral("taobao.logistics.offline.send"),
    };
    if (method.isEmpty())
        return fail(21, QStringLiteral("Missing Method"));
    if (!methods.contains(method))
        return fail(22, QStringLiteral("Invalid Method"));

    // From here on the order of the checks decides which error a request with several mistakes
    // gets: key, signature, timestamp, version, format, session, and then the arguments of the
    // call.
    const QString appKey = request.Value(QStringLiteral("app_key"));
    if (appKey.isEmpty())
        return fail(28, QStringLiteral("Missing App Key"));
    if (appKey != FAccount.AppKey)
        return fail(29, QStringLiteral("Invalid App Key"));

    const QString sign = request.Value(QStringLiteral("sign"));
    if (sign.isEmpty())
        return fail(24, QStringLiteral("Missing Signature"));
    // A request without sign_method is taken as MD5; an empty or different value is refused.
    if (request.Has(QStringLiteral("sign_method")) &&
        request.Value(QStringLiteral("sign_method")).compare(QLatin1String("md5"), Qt::CaseInsensitive) != 0)
        return invalid(QStringLiteral("sign_method"));
    // The comparison is case-sensitive, so a correct digest in lower-case hex fails too. Since
    // every parameter but "sign" is covered, a value changed after signing ends up here.
    if (sign != SignOf(request.Params, FAccount.AppSecret))
        return fail(25, QStringLiteral("Invalid signature"));

    const QString stamp = request.Value(QStringLiteral("timestamp"));
    if (stamp.isEmpty())
        return fail(30, QStringLiteral("Missing Timestamp"));
    qint64 seconds = 0;
    // A plain number is taken as Unix time, and one above 100000000000 as milliseconds:
    // 1700000000000 becomes 1700000000. Any other text has to be a local date and time in
    // kDateTimeFormat.
    if (parseInt(stamp, seconds)) {
        if (seconds > Q_INT64_C(100000000000))
            seconds /= 1000; // milliseconds
    } else {
        try {
            seconds = LocalToUnixTime(StrToDateTimeFmt(stamp, kDateTimeFormat));
        } catch (const EConvertError &) {
            return fail(31, QStringLiteral("Invalid Timestamp"));
        }
    }
    // The program counts its stamp in standard time; a stamp close to either
    // reading of the clock is in time.
    if (qAbs(seconds - NowUnixTime()) > FTimestampWindow &&
        qAbs(seconds - QDateTime::currentSecsSinceEpoch()) > FTimestampWindow)
        return fail(31, QStringLiteral("Invalid Timestamp"));

    const QString version = request.Value(QStringLiteral("v"));
    if (version.isEmpty())
        return fail(32, QStringLiteral("Missing Version"));
    if (version != QLatin1String("2.0"))
        return fail(33, QStringLiteral("Invalid Version"));
    // The format may be left out, as XML is what gets sent anyway; asking for another one is an
    // error.
    if (request.Has(QStringLiteral("format")) &&
        request.Value(QStringLiteral("format")).compare(QLatin1String("xml"), Qt::CaseInsensitive) != 0)
        return fail(23, QStringLiteral("Invalid Format"));

    // The time and the list of companies are open to any correctly signed call, and so is a user
    // looked up by nick. Without a nick, taobao.user.get means the session's own user and needs
    // the session.
    const bool needsSession = method != QLatin1String("taobao.time.get") &&
                              method != QLatin1String("taobao.logistics.companies.get") &&
                              !(method == QLatin1String("taobao.user.get") && !request.Value(QStringLiteral("nick")).isEmpty());
    if (needsSession) {
        const QString session = request.Value(QStringLiteral("session"));
        // While the account has no token, no session is accepted, not even an empty one.
        if (session.isEmpty() || FAccount.AccessToken.isEmpty() || session != FAccount.AccessToken)
            return fail(27, QStringLiteral("Invalid session"));
    }

    const QString sellerNick = FAccount.Nick.isEmpty() ? QStringLiteral("test_seller") : FAccount.Nick;
    // The status is worked out from FShipped at each use and stored nowhere, so a shipment shows
    // in the very next answer.
    auto statusOf = [this](int index) { return FShipped.contains(TradeId(index)) ? kShipped : kPaid; };
    // Trades are generated afresh for each answer from index and settings, and the test's
    // overrides are laid over them. The times come from the caller, because they depend on the
    // kind of call.
    auto trade = [&](int index, const QDateTime &created, const QDateTime &modified) {
        TGenTrade t = generateTrade(index, FGoodsLines, FReceiverCount, sellerNick, created, modified, statusOf(index));
        applyOverrides(t.Fields, FTradeOverrides.value(index), FTradeRemovals.value(index));
        return t;
    };

    // ------------------------------------------------------------ calls
    if (method == QLatin1String("taobao.time.get")) {
        QString out = QStringLiteral("<time_get_response>");
        element(out, QStringLiteral("time"), fmtTime(QDateTime::currentDateTime()));
        return document(out + QLatin1String("</time_get_response>"));
    }

    if (method == QLatin1String("taobao.logistics.companies.get")) {
        const QString list = request.Value(QStringLiteral("fields"));
        // This call falls back to all four fields when none are named, while the calls for users
        // and trades report the missing argument.
        const TFieldSet fields(list.isEmpty() ? QStringLiteral("id,code,name,reg_mail_no") : list);
        QString out = QStringLiteral("<logistics_companies_get_response><logistics_companies list=\"true\">");
        for (const TCompany &c : kCompanies) {
            out += QLatin1String("<logistics_company>");
            elements(out, filtered({{QStringLiteral("code"), u8(c.Code)},
                                    {QStringLiteral("id"), u8(c.Id)},
                                    {QStringLiteral("name"), u8(c.Name)},
                                    {QStringLiteral("reg_mail_no"), u8(c.RegMailNo)}},
                                   fields.Top));
            out += QLatin1String("</logistics_company>");
        }
        return document(out + QLatin1String("</logistics_companies></logistics_companies_get_response>"));
    }

    if (method == QLatin1String("taobao.user.get")) {
        const QString list = request.Value(QStringLiteral("fields"));
        if (list.isEmpty())
            return missing(QStringLiteral("fields"));
        const TFieldSet fields(list);
        const QString nick = request.Has(QStringLiteral("nick")) && !request.Value(QStringLiteral("nick")).isEmpty()
                                 ? request.Value(QStringLiteral("nick"))
                                 : sellerNick;
        // The id comes from the first four bytes of the nick's MD5, so a nick has the same id in
        // every run. The modulo and the offset keep it between 100000000 and 999999999, nine
        // digits.
        const QByteArray digest = QCryptographicHash::hash(nick.toUtf8(), QCryptographicHash::Md5);
        const qint64 userId = qint64(qFromBigEndian<quint32>(digest.constData()) % 900000000u) + 100000000;
        QString out = QStringLiteral("<user_get_response><user>");
        if (fields.Top.contains(QStringLiteral("created")))
            element(out, QStringLiteral("created"), QStringLiteral("2009-06-18 10:30:00"));
        // Nested elements are appended as ready text, because element would treat their markup as
        // content and wrap it in CDATA.
        if (fields.Top.contains(QStringLiteral("location")))
            out += QStringLiteral("<location><city>杭州市</city><state>浙江省</state><zip>310012</zip></location>");
        if (fields.Top.contains(QStringLiteral("nick")))
            element(out, QStringLiteral("nick"), nick);
        if (fields.Top.contains(QStringLiteral("seller_credit")))
            out += QStringLiteral("<seller_credit><good_num>1520</good_num><level>6</level><score>1534</score>"
                                  "<total_num>1540</total_num></seller_credit>");
        if (fields.Top.contains(QStringLiteral("sex")))
            element(out, QStringLiteral("sex"), QStringLiteral("m"));
        if (fields.Top.contains(QStringLiteral("uid")))
            element(out, QStringLiteral("uid"), QString::fromLatin1(digest.toHex()));
        if (fields.Top.contains(QStringLiteral("user_id")))
            element(out, QStringLiteral("user_id"), QString::number(userId));
        return document(out + QLatin1String("</user></user_get_response>"));
    }

    const bool sold = method == QLatin1String("taobao.trades.sold.get");
    const bool increment = method == QLatin1String("taobao.trades.sold.increment.get");
    if (sold || increment) {
        const QString list = request.Value(QStringLiteral("fields"));
        if (list.isEmpty())
            return missing(QStringLiteral("fields"));
        const TFieldSet fields(list);
        qint64 pageNo = 1;
        qint64 pageSize = 40;
        // An absent page number or size keeps its default. One that is present has to be valid, so
        // an empty value is refused; the size may run from 1 to 100.
        if (request.Has(QStringLiteral("page_no")) &&
            (!parseInt(request.Value(QStringLiteral("page_no")), pageNo) || pageNo < 1))
            return invalid(QStringLiteral("page_no"));
        if (request.Has(QStringLiteral("page_size")) &&
            (!parseInt(request.Value(QStringLiteral("page_size")), pageSize) || pageSize < 1 || pageSize > 100))
            return invalid(QStringLiteral("page_size"));

        // The sold call selects by creation time and the increment call by time of change. For the
        // latter both ends are required; for the former they default to the last 90 days.
        const QString startName = sold ? QStringLiteral("start_created") : QStringLiteral("start_modified");
        const QString endName = sold ? QStringLiteral("end_created") : QStringLiteral("end_modified");
        if (increment && !request.Has(startName))
            return missing(startName);
        if (increment && !request.Has(endName))
            return missing(endName);
        QDateTime end = QDateTime::currentDateTime();
        QDateTime start = end.addDays(-90);
        try {
            if (request.Has(startName))
                start = StrToDateTimeFmt(request.Value(startName), kDateTimeFormat);
            if (request.Has(endName))
                end = StrToDateTimeFmt(request.Value(endName), kDateTimeFormat);
        } catch (const EConvertError &) {
            return invalid(startName + QLatin1Char(',') + endName);
        }
        // This also catches a start in the future when no end is given, since the end is then the
        // current time. Equal times are allowed.
        if (start > end)
            return invalid(startName);

        const QString wanted = request.Value(QStringLiteral("status"));
        const bool timed = FTradeFirst.isValid();
        auto createdOf = [this](int i) { return FTradeFirst.addSecs(qint64(i) * FTradeSpacing); };
        // Collects the matches before paging, so the total and has_next refer to the whole result
        // and not to one page.
        QList<int> indexes;
        for (int i = 0; i < FTradeCount; ++i) {
            if (!wanted.isEmpty() && statusOf(i) != wanted)
                continue;
            // The window narrows the result only when the trades have fixed times. Both ends are
            // included, and the time of change is 300 seconds after creation, as in the answers.
            if (timed) {
                const QDateTime at = sold ? createdOf(i) : createdOf(i).addSecs(300);
                if (at < start || at > end)
                    continue;
            }
            indexes.append(i);
        }
        const qint64 total = indexes.size();
        // With 45 matches and a page size of 20, page 3 starts at 40 and holds the last five. Page
        // 4 starts at 60, past the end, and is empty without being an error.
        const qint64 first = (pageNo - 1) * pageSize;
        const qint64 span = start.secsTo(end);

        QString trades;
        for (qint64 k = first; k < qMin(total, first + pageSize); ++k) {
            const int i = indexes[qsizetype(k)];
            // Spread over the window by the trade's place among all of them,
            // so a trade keeps its time however many have been shipped.
            if (timed) {
                writeTrade(trades, trade(i, createdOf(i), createdOf(i).addSecs(300)), fields);
                continue;
            }
            // Dividing by the count plus one keeps the trades off the ends of the window: five
            // trades over 600 seconds stand at 100, 200, 300, 400 and 500. The same trade gets
            // another time when the window changes.
            const QDateTime at = start.addSecs(span * (i + 1) / (qint64(FTradeCount) + 1));
            // The computed time is the one the call selects by: creation for sold, with the change
            // 300 seconds later, or the change for increment, with creation two hours earlier.
            writeTrade(trades, sold ? trade(i, at, at.addSecs(300)) : trade(i, at.addSecs(-7200), at), fields);
        }
        const QString root = sold ? QStringLiteral("trades_sold_get_response") : QStringLiteral("trades_sold_increment_get_response");
        QString out = QLatin1Char('<') + root + QLatin1Char('>');
        const bool hasNext = first + pageSize < total;
        // Only the increment call reports has_next, and it leaves the total out when the client
        // sends use_has_next=true. The sold call adds its total after the trades.
        if (increment) {
            element(out, QStringLiteral("has_next"), hasNext ? QStringLiteral("true") : QStringLiteral("false"));
            if (request.Value(QStringLiteral("use_has_next")) != QLatin1String("true"))
                element(out, QStringLiteral("total_results"), QString::number(total));
        }
        // An empty page has no trades element at all, not an empty list.
        if (!trades.isEmpty())
            out += QLatin1String("<trades list=\"true\">") + trades + QLatin1String("</trades>");
        if (sold)
            element(out, QStringLiteral("total_results"), QString::number(total));
        return document(out + QLatin1String("</") + root + QLatin1Char('>'));
    }

    // The id is compared with the range of existing trades while still in 64 bits, so the
    // conversion to int cannot cut it. On failure index stays untouched.
    auto tradeIndex = [this](const QString &text, int &index) {
        qint64 tid = 0;
        if (!parseInt(text, tid) || tid < kTradeIdBase || tid >= kTradeIdBase + FTradeCount)
            return false;
        index = int(tid - kTradeIdBase);
        return true;
    };

    if (method == QLatin1String("taobao.trade.fullinfo.get")) {
        const QString list = request.Value(QStringLiteral("fields"));
        if (list.isEmpty())
            return missing(QStringLiteral("fields"));
        if (!request.Has(QStringLiteral("tid")))
            return missing(QStringLiteral("tid"));
        int index = 0;
        // Only an absent tid counts as a missing argument; an empty or unreadable one is reported
        // as a trade that does not exist.
        if (!tradeIndex(request.Value(QStringLiteral("tid")), index))
            return fail(15, QStringLiteral("Remote service error"), QStringLiteral("isv.trade-not-exist"),
                        QStringLiteral("交易不存在"));
        // This call has no window to spread trades over, so without fixed times trade i is created
        // i minutes after midnight today: trade 90 at 01:30. The times may therefore differ from
        // those the lists gave for the same trade.
        const QDateTime created = FTradeFirst.isValid() ? FTradeFirst.addSecs(qint64(index) * FTradeSpacing)
                                                        : QDateTime(QDate::currentDate(), QTime(0, 0)).addSecs(qint64(index) * 60);
        QString out = QStringLiteral("<trade_fullinfo_get_response>");
        writeTrade(out, trade(index, created, created.addSecs(300)), TFieldSet(list));
        return document(out + QLatin1String("</trade_fullinfo_get_response>"));
    }

    if (method == QLatin1String("taobao.logistics.offline.send")) {
        // Here an empty value counts as missing, and the first one in this order is named in the
        // error.
        for (const char *name : {"tid", "out_sid", "company_code"})
            if (request.Value(QLatin1String(name)).isEmpty())
                return missing(QLatin1String(name));
        // Comes before the trade is looked up, so with this setting even an unknown trade gets the
        // address error.
        if (FNoDefaultAddress)
            return fail(15, QStringLiteral("Remote service error"),
                        QStringLiteral("isv.logistics-online-service-error:B101"),
                        QStringLiteral("卖家未设置默认发货地址"));
        int index = 0;
        if (!tradeIndex(request.Value(QStringLiteral("tid")), index))
            return fail(15, QStringLiteral("Remote service error"),
                        QStringLiteral("isv.logistics-offline-service-error:B01"), QStringLiteral("交易不存在"));
        // A trade ships once. A client that repeats a call whose answer it lost gets this error,
        // although the first call took effect.
        if (FShipped.contains(TradeId(index)))
            return fail(15, QStringLiteral("Remote service error"),
                        QStringLiteral("isv.logistics-offline-service-error:B04"),
                        QStringLiteral("交易状态不允许发货，该交易已发货"));
        const QString company = request.Value(QStringLiteral("company_code"));
        const bool known = std::any_of(std::begin(kCompanies), std::end(kCompanies), [&](const TCompany &c) {
            return company == u8(c.Code) || company == u8(c.Name);
        });
        if (!known)
            return fail(15, QStringLiteral("Remote service error"),
                        QStringLiteral("isv.logistics-offline-service-error:B60"), QStringLiteral("物流公司不存在"));
        // State changes only here, after the last check, so a refused call leaves nothing behind.
        // FShipped drives the trade's status from now on, while FShipments records what was sent,
        // with the company as the client wrote it.
        FShipped.insert(TradeId(index));
        FShipments.append({TradeId(index), request.Value(QStringLiteral("out_sid")), company});
        return document(QStringLiteral("<logistics_offline_send_response><shipping><is_success>true</is_success>"
                                       "</shipping></logistics_offline_send_response>"));
    }
    return fail(22, QStringLiteral("Invalid Method"));
}
