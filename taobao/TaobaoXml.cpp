#include "taobao/TaobaoXml.h"

#include "util/ykDateUtils.h"
#include "util/ykErrors.h"

#include <QRegularExpression>
#include <QHash>

namespace {

const QString kDateTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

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

} // namespace

// ---------------------------------------------------------------- the tree

const TTbXmlNode *TTbXmlNode::Child(QLatin1StringView name) const
{
    for (const TTbXmlNode &child : Children)
        if (child.Name == name)
            return &child;
    return nullptr;
}

std::vector<const TTbXmlNode *> TTbXmlNode::ChildrenNamed(QLatin1StringView name) const
{
    std::vector<const TTbXmlNode *> out;
    for (const TTbXmlNode &child : Children)
        if (child.Name == name)
            out.push_back(&child);
    return out;
}

QString TTbXmlNode::ReadText(QLatin1StringView name) const
{
    const TTbXmlNode *child = Child(name);
    return child ? child->Text : QString();
}

int TTbXmlNode::ReadInteger(QLatin1StringView name) const
{
    return TbToInteger(ReadText(name), pathOf(*this, name));
}

qint64 TTbXmlNode::ReadInt64(QLatin1StringView name) const
{
    return TbToInt64(ReadText(name), pathOf(*this, name));
}

TMoney TTbXmlNode::ReadMoney(QLatin1StringView name) const
{
    return TbToMoney(ReadText(name), pathOf(*this, name));
}

bool TTbXmlNode::ReadBoolean(QLatin1StringView name) const
{
    return TbToBoolean(ReadText(name), pathOf(*this, name));
}

QDateTime TTbXmlNode::ReadDateTime(QLatin1StringView name) const
{
    return TbToDateTime(ReadText(name), pathOf(*this, name));
}

namespace {

// A strict reader for the replies' XML: elements, attributes, character
// data, the five predefined entities, character references, CDATA,
// comments and processing instructions. A document type declaration is
// refused (replies never carry one, and it is where entity expansion
// attacks live). Anything that is not well-formed stops the reading with
// a message, so that the caller can retry without character references.
// Written for speed: a page of trades is read once per poll, and the
// general-purpose stream reader alone takes most of the time budget.
class TXmlScanner
{
public:
    TXmlScanner(const QString &text, TTbXmlNode &root)
        : FBegin(text.constData()), FP(text.constData()), FEnd(text.constData() + text.size()), FRoot(root)
    {
    }

    bool Run()
    {
        if (FP < FEnd && FP->unicode() == 0xFEFF)
            ++FP;
        if (!Misc(true))
            return false;
        if (FP >= FEnd)
            return Fail(QStringLiteral("Premature end of document."));
        if (!Element())
            return false;
        if (!Misc(false))
            return false;
        if (FP < FEnd)
            return Fail(QStringLiteral("Extra content at end of document."));
        return true;
    }

    QString Error() const { return FError; }

private:
    static bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }
    static bool IsNameStart(char16_t c)
    {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u':' || c >= 0xC0;
    }
    static bool IsNameChar(char16_t c)
    {
        return IsNameStart(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.' || c == 0xB7;
    }
    static bool IsXmlChar(char32_t c)
    {
        return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
               (c >= 0x10000 && c <= 0x10FFFF);
    }

    bool Fail(const QString &message)
    {
        if (FError.isEmpty()) {
            // Line and column of the failure, counted the way editors do.
            qint64 line = 1;
            const QChar *lineStart = FBegin;
            for (const QChar *q = FBegin; q < FP && q < FEnd; ++q)
                if (q->unicode() == u'\n') {
                    ++line;
                    lineStart = q + 1;
                }
            FError = QStringLiteral("%1 (line %2, column %3)").arg(message).arg(line).arg(FP - lineStart + 1);
        }
        return false;
    }

    bool StartsWith(QLatin1StringView s) const
    {
        if (FEnd - FP < s.size())
            return false;
        for (qsizetype i = 0; i < s.size(); ++i)
            if (FP[i].unicode() != char16_t(s[i].unicode()))
                return false;
        return true;
    }

    // Moves past the next occurrence of s; false at the end of the text.
    bool SkipPast(QLatin1StringView s)
    {
        for (; FP < FEnd; ++FP)
            if (StartsWith(s)) {
                FP += s.size();
                return true;
            }
        return false;
    }

    void SkipSpace()
    {
        while (FP < FEnd && IsSpace(FP->unicode()))
            ++FP;
    }

    // Comments, processing instructions and blanks around the root element.
    bool Misc(bool prolog)
    {
        for (;;) {
            SkipSpace();
            if (StartsWith(QLatin1StringView("<?"))) {
                if (!SkipPast(QLatin1StringView("?>")))
                    return Fail(QStringLiteral("Unterminated processing instruction."));
            } else if (StartsWith(QLatin1StringView("<!--"))) {
                if (!SkipPast(QLatin1StringView("-->")))
                    return Fail(QStringLiteral("Unterminated comment."));
            } else if (StartsWith(QLatin1StringView("<!"))) {
                return Fail(prolog ? QStringLiteral("Document type declarations are not accepted.")
                                   : QStringLiteral("Extra content at end of document."));
            } else {
                return true;
            }
        }
    }

    // The name at FP, shared between equal names.
    bool Name(QString &name)
    {
        const QChar *start = FP;
        if (FP >= FEnd || !IsNameStart(FP->unicode()))
            return Fail(QStringLiteral("Expected a name."));
        ++FP;
        while (FP < FEnd && IsNameChar(FP->unicode()))
            ++FP;
        const QStringView view(start, FP - start);
        auto it = FNames.constFind(view);
        if (it == FNames.constEnd())
            it = FNames.insert(view, view.toString());
        name = it.value();
        return true;
    }

    // A reference after "&", appended to out.
    bool Reference(QString &out)
    {
        ++FP; // "&"
        const QChar *start = FP;
        while (FP < FEnd && FP->unicode() != u';' && FP - start < 12)
            ++FP;
        if (FP >= FEnd || FP->unicode() != u';')
            return Fail(QStringLiteral("Unterminated reference."));
        const QStringView ref(start, FP - start);
        ++FP; // ";"
        if (ref.startsWith(u'#')) {
            bool ok = false;
            const bool hex = ref.size() > 1 && (ref[1] == u'x');
            const QStringView digits = ref.mid(hex ? 2 : 1);
            const uint code = digits.isEmpty() || digits.startsWith(u'+') || digits.startsWith(u'-')
                                  ? 0
                                  : digits.toUInt(&ok, hex ? 16 : 10);
            if (!ok || !IsXmlChar(char32_t(code)))
                return Fail(QStringLiteral("Invalid character reference."));
            const char32_t c = char32_t(code);
            out += QStringView(QChar::fromUcs4(c));
            return true;
        }
        if (ref == u"lt")
            out += u'<';
        else if (ref == u"gt")
            out += u'>';
        else if (ref == u"amp")
            out += u'&';
        else if (ref == u"quot")
            out += u'"';
        else if (ref == u"apos")
            out += u'\'';
        else
            return Fail(QStringLiteral("Entity '%1' not defined.").arg(ref));
        return true;
    }

    // Character data up to the next "<" or "&", checked and appended.
    bool Chars(QString &out)
    {
        const QChar *start = FP;
        bool carriageReturn = false;
        for (; FP < FEnd; ++FP) {
            const char16_t c = FP->unicode();
            if (c == u'<' || c == u'&')
                break;
            if (c == u'\r')
                carriageReturn = true;
            else if ((c < 0x20 && !IsSpace(c)) || c == 0xFFFE || c == 0xFFFF)
                return Fail(QStringLiteral("Invalid XML character."));
            else if (c == u'>' && FP - start >= 2 && FP[-1] == u']' && FP[-2] == u']')
                return Fail(QStringLiteral("Sequence ']]>' not allowed in content."));
        }
        const QStringView segment(start, FP - start);
        if (carriageReturn) {
            // Line ends read as one line feed, as in any XML reader.
            QString normal = segment.toString();
            normal.replace(QLatin1String("\r\n"), QLatin1String("\n"));
            normal.replace(QLatin1Char('\r'), QLatin1Char('\n'));
            out += normal;
        } else if (out.isEmpty()) {
            out = segment.toString();
        } else {
            out += segment;
        }
        return true;
    }

    // The attributes and the end of a start tag; empty tells "<a/>".
    bool Attributes(bool &empty)
    {
        for (;;) {
            const QChar *before = FP;
            SkipSpace();
            if (FP >= FEnd)
                return Fail(QStringLiteral("Premature end of document."));
            if (FP->unicode() == u'>') {
                ++FP;
                empty = false;
                return true;
            }
            if (FP->unicode() == u'/') {
                ++FP;
                if (FP >= FEnd || FP->unicode() != u'>')
                    return Fail(QStringLiteral("Expected '>'."));
                ++FP;
                empty = true;
                return true;
            }
            if (FP == before)
                return Fail(QStringLiteral("Expected whitespace before an attribute."));
            QString name;
            if (!Name(name))
                return false;
            SkipSpace();
            if (FP >= FEnd || FP->unicode() != u'=')
                return Fail(QStringLiteral("Expected '='."));
            ++FP;
            SkipSpace();
            if (FP >= FEnd || (FP->unicode() != u'"' && FP->unicode() != u'\''))
                return Fail(QStringLiteral("Expected a quoted attribute value."));
            const char16_t quote = FP->unicode();
            ++FP;
            QString value; // read to check it; no attribute is used
            while (FP < FEnd && FP->unicode() != quote) {
                const char16_t c = FP->unicode();
                if (c == u'<')
                    return Fail(QStringLiteral("'<' in an attribute value."));
                if (c == u'&') {
                    if (!Reference(value))
                        return false;
                } else {
                    if (c < 0x20 && !IsSpace(c))
                        return Fail(QStringLiteral("Invalid XML character."));
                    ++FP;
                }
            }
            if (FP >= FEnd)
                return Fail(QStringLiteral("Premature end of document."));
            ++FP;
        }
    }

    // The root element and everything in it, without recursion.
    bool Element()
    {
        if (FP->unicode() != u'<')
            return Fail(QStringLiteral("Start tag expected."));
        ++FP;
        std::vector<TTbXmlNode *> open;
        if (!Name(FRoot.Name))
            return false;
        bool empty = false;
        if (!Attributes(empty))
            return false;
        if (empty)
            return true;
        open.push_back(&FRoot);
        while (!open.empty()) {
            if (FP >= FEnd)
                return Fail(QStringLiteral("Premature end of document."));
            TTbXmlNode &node = *open.back();
            const char16_t c = FP->unicode();
            if (c == u'&') {
                if (!Reference(node.Text))
                    return false;
            } else if (c != u'<') {
                if (!Chars(node.Text))
                    return false;
            } else if (StartsWith(QLatin1StringView("</"))) {
                FP += 2;
                QString name;
                if (!Name(name))
                    return false;
                if (name != node.Name)
                    return Fail(QStringLiteral("Opening and ending tag mismatch."));
                SkipSpace();
                if (FP >= FEnd || FP->unicode() != u'>')
                    return Fail(QStringLiteral("Expected '>'."));
                ++FP;
                open.pop_back();
            } else if (StartsWith(QLatin1StringView("<![CDATA["))) {
                FP += 9;
                const QChar *start = FP;
                if (!SkipPast(QLatin1StringView("]]>")))
                    return Fail(QStringLiteral("Unterminated CDATA section."));
                for (const QChar *q = start; q < FP - 3; ++q)
                    if (q->unicode() < 0x20 && !IsSpace(q->unicode()))
                        return Fail(QStringLiteral("Invalid XML character."));
                QString cdata(start, FP - 3 - start);
                cdata.replace(QLatin1String("\r\n"), QLatin1String("\n"));
                cdata.replace(QLatin1Char('\r'), QLatin1Char('\n'));
                node.Text += cdata;
            } else if (StartsWith(QLatin1StringView("<!--"))) {
                if (!SkipPast(QLatin1StringView("-->")))
                    return Fail(QStringLiteral("Unterminated comment."));
            } else if (StartsWith(QLatin1StringView("<?"))) {
                if (!SkipPast(QLatin1StringView("?>")))
                    return Fail(QStringLiteral("Unterminated processing instruction."));
            } else if (StartsWith(QLatin1StringView("<!"))) {
                return Fail(QStringLiteral("Unexpected markup declaration."));
            } else {
                ++FP;
                // Only the innermost open element gets children, so the
                // pointers to its ancestors stay valid.
                TTbXmlNode &child = node.Children.emplace_back();
                if (!Name(child.Name) || !Attributes(empty))
                    return false;
                if (!empty)
                    open.push_back(&child);
            }
        }
        return true;
    }

    const QChar *const FBegin;
    const QChar *FP;
    const QChar *const FEnd;
    TTbXmlNode &FRoot;
    QHash<QStringView, QString> FNames;
    QString FError;
};

} // namespace

bool TbLoadXml(const QString &text, TTbXmlNode &root, QString &error)
{
    root = TTbXmlNode();
    error.clear();
    TXmlScanner scanner(text, root);
    if (scanner.Run())
        return true;
    error = scanner.Error();
    root = TTbXmlNode();
    return false;
}

QString TbStripCharRefs(const QString &text)
{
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
        if (units > Q_INT64_C(922337203685477)) // stays within 64 bits after scaling
            badValue(text, what);
    }
    units *= 10000;
    int fraction = 0;
    if (i < t.size() && t.at(i) == QLatin1Char('.')) {
        ++i;
        qint64 scale = 1000;
        for (; i < t.size() && t.at(i).isDigit(); ++i, ++fraction) {
            const int d = t.at(i).digitValue();
            if (fraction < 4) {
                units += d * scale;
                scale /= 10;
            } else if (fraction == 4 && d >= 5) {
                units += 1;
            }
        }
    }
    if (i != t.size() || digits + fraction == 0)
        badValue(text, what);
    return TMoney(negative ? -units : units) / 10000.0;
}

bool TbToBoolean(const QString &text, const QString &what)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        noValue(what);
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

    const QString transCode = QString::number(t.TradeID);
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
    page.TotalResults = root.ReadInteger(QLatin1StringView("total_results"));
    return page;
}

TTbTradePage TbReadTradesIncrement(const TTbXmlNode &root)
{
    checkRoot(root, QLatin1StringView("trades_sold_increment_get_response"));
    TTbTradePage page;
    page.HasNext = root.ReadBoolean(QLatin1StringView("has_next"));
    page.Items = readTrades(root);
    return page;
}

TTradeItem TbReadTradeFullinfo(const TTbXmlNode &root)
{
    checkRoot(root, QLatin1StringView("trade_fullinfo_get_response"));
    return TbReadTrade(*TChildOrEmpty(root, QLatin1StringView("trade")));
}

QStringList TbReadCompanies(const TTbXmlNode &root)
{
    checkRoot(root, QLatin1StringView("logistics_companies_get_response"));
    QStringList list;
    if (const TTbXmlNode *companies = root.Child(QLatin1StringView("logistics_companies"))) {
        for (const TTbXmlNode *company : companies->ChildrenNamed(QLatin1StringView("logistics_company")))
            list << company->ReadText(QLatin1StringView("code")) + QLatin1Char('=') +
                        company->ReadText(QLatin1StringView("name"));
    }
    return list;
}

bool TbReadOfflineSend(const TTbXmlNode &root)
{
    checkRoot(root, QLatin1StringView("logistics_offline_send_response"));
    return TChildOrEmpty(root, QLatin1StringView("shipping"))->ReadBoolean(QLatin1StringView("is_success"));
}

TUserItem TbReadUser(const TTbXmlNode &root)
{
    checkRoot(root, QLatin1StringView("user_get_response"));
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
