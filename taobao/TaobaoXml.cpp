#include "taobao/TaobaoXml.h"

#include "util/DocumentBounds.h"
#include "util/ykDateUtils.h"
#include "util/ykErrors.h"

#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QHash>

#include <limits>

namespace {

const QString kDateTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// Marked noreturn, like badValue, so that the conversions can end in a call to it without a return
// value.
[[noreturn]] void noValue(const QString &what)
{
    throw EConvertError(QStringLiteral("Invalid reply: \"%1\" has no value").arg(what));
}

[[noreturn]] void badValue(const QString &text, const QString &what)
{
    throw EConvertError(QStringLiteral("Invalid reply: \"%1\" is not a valid value of \"%2\"").arg(text, what));
}

void checkRoot(const TTbXmlNode &root, QLatin1StringView name)
{
    // TbLoadXml leaves an empty root after a failure, so a tree that was never loaded is reported
    // as such and not as a wrong document.
    if (root.Name.isEmpty())
        throw EConvertError(QStringLiteral("Invalid reply: not an XML document"));
    if (root.Name != name)
        throw EConvertError(QStringLiteral("Invalid reply: \"%1\" instead of \"%2\"").arg(root.Name, name));
}

// "parent/child", for the messages.
QString pathOf(const TTbXmlNode &node, QLatin1StringView name)
{
    return node.Name + QLatin1Char('/') + name;
}

// Converts a child's text; the element's path is built only for the
// message of a failure, since a page makes thousands of reads. The failing
// conversion runs again with the path and throws the same error with it.
template <typename Convert>
auto readAs(const TTbXmlNode &node, QLatin1StringView name, Convert convert)
{
    const QString text = node.ReadText(name);
    try {
        // The first try passes an empty name, which costs nothing. If it throws, that message is
        // dropped and the second call throws the one the caller sees, for example with
        // "trade/tid". This relies on the conversion giving the same result for the same text.
        return convert(text, QString());
    } catch (const EConvertError &) {
        return convert(text, pathOf(node, name));
    }
}

} // namespace

// ---------------------------------------------------------------- the tree

TTbXmlNode::~TTbXmlNode()
{
    // Level by level through a list of our own: the implicit destructor
    // would recurse once per level of the tree.
    if (Children.empty())
        return;
    std::vector<TTbXmlNode> pending = std::move(Children);
    Children.clear();
    while (!pending.empty()) {
        TTbXmlNode node = std::move(pending.back());
        pending.pop_back();
        for (TTbXmlNode &child : node.Children)
            pending.push_back(std::move(child));
        node.Children.clear(); // each moved-from child is a leaf now
    }
}

const TTbXmlNode *TTbXmlNode::Child(QLatin1StringView name) const
{
    // Looks at direct children only and compares names with case. When a name is repeated the
    // first element wins; ChildrenNamed is for collections.
    for (const TTbXmlNode &child : Children)
        if (child.Name == name)
            return &child;
    return nullptr;
}

std::vector<const TTbXmlNode *> TTbXmlNode::ChildrenNamed(QLatin1StringView name) const
{
    // The pointers lead into Children and become invalid when that vector changes.
    std::vector<const TTbXmlNode *> out;
    for (const TTbXmlNode &child : Children)
        if (child.Name == name)
            out.push_back(&child);
    return out;
}

QString TTbXmlNode::ReadText(QLatin1StringView name) const
{
    const TTbXmlNode *child = Child(name);
    // An absent child and an empty one both give empty text; the typed reads below turn that into
    // the "has no value" error.
    return child ? child->Text : QString();
}

int TTbXmlNode::ReadInteger(QLatin1StringView name) const
{
    return readAs(*this, name, TbToInteger);
}

qint64 TTbXmlNode::ReadInt64(QLatin1StringView name) const
{
    return readAs(*this, name, TbToInt64);
}

TMoney TTbXmlNode::ReadMoney(QLatin1StringView name) const
{
    return readAs(*this, name, TbToMoney);
}

bool TTbXmlNode::ReadBoolean(QLatin1StringView name) const
{
    return readAs(*this, name, TbToBoolean);
}

QDateTime TTbXmlNode::ReadDateTime(QLatin1StringView name) const
{
    return readAs(*this, name, TbToDateTime);
}

bool TbLoadXml(const QString &text, TTbXmlNode &root, QString &error)
{
    root = TTbXmlNode();
    error.clear();
    QXmlStreamReader xml(text);
    xml.setNamespaceProcessing(false);
    // Only the innermost open element gets children, so the pointers to
    // its ancestors stay valid.
    std::vector<TTbXmlNode *> open;
    bool haveRoot = false;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
            // Replies never carry one, and it is where entity expansion
            // attacks live.
            xml.raiseError(QStringLiteral("Unexpected document type declaration."));
            break;
        case QXmlStreamReader::StartElement: {
            TTbXmlNode *node = nullptr;
            if (open.empty()) {
                if (haveRoot) {
                    xml.raiseError(QStringLiteral("Extra content at the end of the document."));
                    break;
                }
                haveRoot = true;
                node = &root;
            } else if (open.size() >= size_t(kMaxDocumentDepth)) {
                // Refused before the tree grows: replies are a few levels
                // deep, and deeper trees are what exhausts the stack.
                xml.raiseError(DocumentTooDeepMessage());
                break;
            } else {
                node = &open.back()->Children.emplace_back();
            }
            node->Name = xml.name().toString();
            open.push_back(node);
            break;
        }
        case QXmlStreamReader::EndElement:
            open.pop_back();
            break;
        case QXmlStreamReader::Characters:
            if (!open.empty())
                open.back()->Text += xml.text();
            break;
        case QXmlStreamReader::EntityReference:
            xml.raiseError(QStringLiteral("Undeclared entity: %1").arg(xml.name()));
            break;
        default:
            break;
        }
    }
    if (!xml.hasError() && !haveRoot)
        xml.raiseError(QStringLiteral("Premature end of document."));
    if (xml.hasError()) {
        error = QStringLiteral("%1 (line %2, column %3)")
                    .arg(xml.errorString())
                    .arg(xml.lineNumber())
                    .arg(xml.columnNumber());
        root = TTbXmlNode();
        return false;
    }
    return true;
}

QString TbStripCharRefs(const QString &text)
{
    // Matches decimal references only: "a&#11;b" becomes "ab", while "&#x0B;" stays. References to
    // permitted characters go as well, so the result may have lost text.
    static const QRegularExpression charRef(QStringLiteral("&#\\d+?;"));
    return QString(text).remove(charRef);
}

// ---------------------------------------------------------- conversions

int TbToInteger(const QString &text, const QString &what)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        noValue(what);
    bool ok = false;
    // Base 10 is explicit: "010" is 10 and "0x10" is refused. A number beyond the range of int is
    // refused as well, not cut down. The message quotes the text before trimming.
    const int v = t.toInt(&ok, 10);
    if (!ok)
        badValue(text, what);
    return v;
}

qint64 TbToInt64(const QString &text, const QString &what)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        noValue(what);
    bool ok = false;
    const qint64 v = t.toLongLong(&ok, 10);
    if (!ok)
        badValue(text, what);
    return v;
}

TMoney TbToMoney(const QString &text, const QString &what)
{
    // Read as a count of ten-thousandths, rounded half away from zero at
    // the fifth fractional digit, like a fixed-point currency type.
    const QString t = text.trimmed();
    if (t.isEmpty())
        noValue(what);
    qsizetype i = 0;
    bool negative = false;
    if (t.at(0) == QLatin1Char('-') || t.at(0) == QLatin1Char('+')) {
        negative = t.at(0) == QLatin1Char('-');
        ++i;
    }
    qint64 units = 0;
    int digits = 0;
    for (; i < t.size() && t.at(i).isDigit(); ++i, ++digits) {
        units = units * 10 + t.at(i).digitValue();
        // The limit is the largest 64-bit value divided by 10000. Checking after each digit keeps
        // units small enough for the next multiplication by ten.
        if (units > Q_INT64_C(922337203685477)) // stays within 64 bits after scaling
            badValue(text, what);
    }
    units *= 10000;
    int fraction = 0;
    qint64 fractionUnits = 0; // 0 … 10000 after rounding
    if (i < t.size() && t.at(i) == QLatin1Char('.')) {
        ++i;
        // The first digit after the point is worth 1000 units, the fourth 1. So 12.50 gives 120000
        // + 5000 = 125000 units, which is 12.5.
        qint64 scale = 1000;
        for (; i < t.size() && t.at(i).isDigit(); ++i, ++fraction) {
            const int d = t.at(i).digitValue();
            if (fraction < 4) {
                fractionUnits += d * scale;
                scale /= 10;
            } else if (fraction == 4 && d >= 5) {
                // Only the fifth digit decides the rounding; later ones are checked to be digits
                // and ignored. 1.23455 gives 12346 units, 1.23449 gives 12344. 0.99995 gives 9999
                // + 1 = 10000, a carry into the whole part that the addition below takes care of.
                fractionUnits += 1;
            }
        }
    }
    // Refuses anything left over, such as "12.5x" or "1,000", and text without a single digit,
    // such as "-" or ".". "5." and ".5" are both accepted.
    if (i != t.size() || digits + fraction == 0)
        badValue(text, what);
    // The largest whole part leaves less room than a fraction may need.
    if (units > std::numeric_limits<qint64>::max() - fractionUnits)
        badValue(text, what);
    units += fractionUnits;
    // The sign is applied last, so rounding works on the magnitude: -0.00005 becomes -1 unit, away
    // from zero.
    return TMoney(negative ? -units : units) / 10000.0;
}

bool TbToBoolean(const QString &text, const QString &what)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        noValue(what);
    // The words match in any case and the digits 1 and 0 are accepted; other text, such as "yes",
    // throws and is not taken for false.
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || t == QLatin1String("1"))
        return true;
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || t == QLatin1String("0"))
        return false;
    badValue(text, what);
}

QDateTime TbToDateTime(const QString &text, const QString &what)
{
    if (text.trimmed().isEmpty())
        noValue(what);
    // The parser can report failure by an exception or by an invalid date. Both end in the same
    // message; the one thrown inside the try is caught below and raised again with the same text.
    try {
        const QDateTime dt = StrToDateTimeFmt(text, kDateTimeFormat);
        if (!dt.isValid())
            badValue(text, what);
        return dt;
    } catch (const EConvertError &) {
        badValue(text, what);
    }
}

// ------------------------------------------------------------ documents

TTradeItem TbReadTrade(const TTbXmlNode &trade)
{
    TTradeItem t;
    t.TradeID = trade.ReadInt64(QLatin1StringView("tid"));
    t.SellerNick = trade.ReadText(QLatin1StringView("seller_nick"));
    t.ShopName = trade.ReadText(QLatin1StringView("title"));
    t.AuctionType = trade.ReadText(QLatin1StringView("type"));
    t.Status = trade.ReadText(QLatin1StringView("status"));
    t.BuyerNick = trade.ReadText(QLatin1StringView("buyer_nick"));
    t.BuyerEmail = trade.ReadText(QLatin1StringView("buyer_email"));
    t.BuyerMessage = trade.ReadText(QLatin1StringView("buyer_message"));
    t.Created = trade.ReadDateTime(QLatin1StringView("created"));
    // "pay_time" is a text element: an unpaid (cash on delivery) trade
    // has none.
    const QString payTime = trade.ReadText(QLatin1StringView("pay_time"));
    // Blank text leaves PayTime invalid, which marks a trade without a pay time. Text that is
    // present but malformed still throws, unlike a missing element.
    if (!payTime.trimmed().isEmpty())
        t.PayTime = TbToDateTime(payTime, pathOf(trade, QLatin1StringView("pay_time")));
    t.Payment = trade.ReadMoney(QLatin1StringView("payment"));
    t.TotalFee = trade.ReadMoney(QLatin1StringView("total_fee"));
    t.PostFee = trade.ReadMoney(QLatin1StringView("post_fee"));
    t.ShippingType = trade.ReadText(QLatin1StringView("shipping_type"));
    t.RecvName = trade.ReadText(QLatin1StringView("receiver_name"));
    t.RecvProv = trade.ReadText(QLatin1StringView("receiver_state"));
    t.RecvCity = trade.ReadText(QLatin1StringView("receiver_city"));
    t.RecvDistrict = trade.ReadText(QLatin1StringView("receiver_district"));
    t.RecvStreet = trade.ReadText(QLatin1StringView("receiver_address"));
    t.RecvMobile = trade.ReadText(QLatin1StringView("receiver_mobile"));
    t.RecvTel = trade.ReadText(QLatin1StringView("receiver_phone"));
    t.RecvZip = trade.ReadText(QLatin1StringView("receiver_zip"));

    // Every order line carries its trade's number, so a line can be matched to the trade when it
    // is handled apart from it.
    const QString transCode = QString::number(t.TradeID);
    // A trade without an "orders" element simply has no lines. A line that is present must have
    // its price, quantity and item number, or the whole trade fails.
    if (const TTbXmlNode *orders = trade.Child(QLatin1StringView("orders"))) {
        const auto lines = orders->ChildrenNamed(QLatin1StringView("order"));
        t.Orders.reserve(qsizetype(lines.size()));
        for (const TTbXmlNode *order : lines) {
            TOrderItem o;
            o.TransCode = transCode;
            o.Title = order->ReadText(QLatin1StringView("title"));
            o.Price = order->ReadMoney(QLatin1StringView("price"));
            o.Quantity = order->ReadInteger(QLatin1StringView("num"));
            o.ItemId = order->ReadInt64(QLatin1StringView("num_iid"));
            o.Status = order->ReadText(QLatin1StringView("status"));
            o.OuterID = order->ReadText(QLatin1StringView("outer_iid"));
            t.Orders.append(o);
        }
    }
    return t;
}

namespace {

// A reply without a "trades" element gives an empty list, not an error. An exception from one
// trade passes through and discards those already read.
QList<TTradeItem> readTrades(const TTbXmlNode &root)
{
    QList<TTradeItem> items;
    if (const TTbXmlNode *trades = root.Child(QLatin1StringView("trades"))) {
        const auto list = trades->ChildrenNamed(QLatin1StringView("trade"));
        items.reserve(qsizetype(list.size()));
        for (const TTbXmlNode *trade : list)
            items.append(TbReadTrade(*trade));
    }
    return items;
}

// A child element, or an empty element of that name when it is absent:
// an absent element reads as an empty one, whose reads then fail or give
// empty text, and the messages still say where.
class TChildOrEmpty
{
public:
    TChildOrEmpty(const TTbXmlNode &parent, QLatin1StringView name) : FNode(parent.Child(name))
    {
        if (!FNode) {
            FEmpty.Name = name;
            FNode = &FEmpty;
        }
    }
    // FNode may point at this object's own FEmpty; a copy would keep pointing into the original.
    TChildOrEmpty(const TChildOrEmpty &) = delete;
    TChildOrEmpty &operator=(const TChildOrEmpty &) = delete;
    const TTbXmlNode &operator*() const { return *FNode; }
    const TTbXmlNode *operator->() const { return FNode; }

private:
    TTbXmlNode FEmpty;
    const TTbXmlNode *FNode;
};

} // namespace

TTbTradePage TbReadTradesSold(const TTbXmlNode &root)
{
    checkRoot(root, QLatin1StringView("trades_sold_get_response"));
    TTbTradePage page;
    page.Items = readTrades(root);
    // Required even when the page holds no trades: a reply without it throws and is not taken for
    // zero results.
    page.TotalResults = root.ReadInteger(QLatin1StringView("total_results"));
    return page;
}

TTbTradePage TbReadTradesIncrement(const TTbXmlNode &root)
{
    checkRoot(root, QLatin1StringView("trades_sold_increment_get_response"));
    TTbTradePage page;
    // Required too, so a missing value cannot pass for the last page.
    page.HasNext = root.ReadBoolean(QLatin1StringView("has_next"));
    page.Items = readTrades(root);
    return page;
}

TTradeItem TbReadTradeFullinfo(const TTbXmlNode &root)
{
    checkRoot(root, QLatin1StringView("trade_fullinfo_get_response"));
    // The temporary lives until the end of the full expression, so the reference stays valid while
    // TbReadTrade runs. A missing "trade" then fails on its first number, "trade/tid".
    return TbReadTrade(*TChildOrEmpty(root, QLatin1StringView("trade")));
}

QStringList TbReadCompanies(const TTbXmlNode &root)
{
    checkRoot(root, QLatin1StringView("logistics_companies_get_response"));
    QStringList list;
    if (const TTbXmlNode *companies = root.Child(QLatin1StringView("logistics_companies"))) {
        // A missing code or name gives empty text, not an error, so an entry may read "=name".
        for (const TTbXmlNode *company : companies->ChildrenNamed(QLatin1StringView("logistics_company")))
            list << company->ReadText(QLatin1StringView("code")) + QLatin1Char('=') +
                        company->ReadText(QLatin1StringView("name"));
    }
    return list;
}

bool TbReadOfflineSend(const TTbXmlNode &root)
{
    checkRoot(root, QLatin1StringView("logistics_offline_send_response"));
    // Throws when the element is missing, so false means that the reply itself said so.
    return TChildOrEmpty(root, QLatin1StringView("shipping"))->ReadBoolean(QLatin1StringView("is_success"));
}

TUserItem TbReadUser(const TTbXmlNode &root)
{
    checkRoot(root, QLatin1StringView("user_get_response"));
    // user is declared first because the other two look up their elements in it. An absent
    // location only leaves Prov and City empty, but an absent seller_credit makes the reads of
    // level and score throw.
    const TChildOrEmpty user(root, QLatin1StringView("user"));
    const TChildOrEmpty location(*user, QLatin1StringView("location"));
    const TChildOrEmpty credit(*user, QLatin1StringView("seller_credit"));
    TUserItem u;
    u.UserId = user->ReadInt64(QLatin1StringView("user_id"));
    u.UserUid = user->ReadText(QLatin1StringView("uid"));
    u.UserName = user->ReadText(QLatin1StringView("nick"));
    u.Prov = location->ReadText(QLatin1StringView("state"));
    u.City = location->ReadText(QLatin1StringView("city"));
    u.CreateTime = user->ReadDateTime(QLatin1StringView("created"));
    u.Level = credit->ReadInteger(QLatin1StringView("level"));
    u.Score = credit->ReadInteger(QLatin1StringView("score"));
    return u;
}

QDateTime TbReadTime(const TTbXmlNode &root)
{
    checkRoot(root, QLatin1StringView("time_get_response"));
    return root.ReadDateTime(QLatin1StringView("time"));
}

TTbErrorDoc TbReadError(const TTbXmlNode &root)
{
    checkRoot(root, QLatin1StringView("error_response"));
    TTbErrorDoc e;
    e.Msg = root.ReadText(QLatin1StringView("msg"));
    e.SubCode = root.ReadText(QLatin1StringView("sub_code"));
    e.SubMsg = root.ReadText(QLatin1StringView("sub_msg"));
    // The code is shown only when there is no sub-code; only then must it
    // be a number.
    e.Code = e.SubCode.isEmpty() ? root.ReadInteger(QLatin1StringView("code"))
                                 : root.ReadText(QLatin1StringView("code")).trimmed().toInt();
    return e;
}
