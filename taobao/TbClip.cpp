// The user-interface thread's platform actions: a trade read from a trade
// page the seller copied, and a shipment reported back.
#include "taobao/TbPlugin.h"

#include "util/EventNotify.h"
#include "util/ykDateUtils.h"
#include "util/ykEncode.h"
#include "util/ykErrors.h"
#include "util/ykLogging.h"
#include "util/ykRegExpr.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QRegularExpression>

#include <gumbo.h>

#include <functional>

namespace {

// The eight groups run in the order of the address array in ParseClipData; change both together.
// The first three may be empty, but each region part needs text and a blank after it. From
// "收货地址：A，1，，浙江省 杭州市 西湖区 文三路 1 号，310000" the third group is empty and the seventh is "文三路 1 号",
// because it stretches until a comma and six digits follow.
const QString kAddressPattern = QStringLiteral(
    "收货地址：(.*?)，(.*?)，(.*?)，(.+?)\\s(.+?)\\s(.+?)\\s(.+?)，(\\d{6})\\b");

// The pay time as a page shows it, whatever follows it on the line. Pages
// have shown "-" and "/" dates, and 年月日 in Chinese layouts.
QDateTime PayTimeOf(const QString &text)
{
    // Anchored at the start but not at the end, so text after the date or time is ignored. The
    // time is optional, and so are its seconds.
    static const QRegularExpression leading(QStringLiteral(
        "^\\s*(\\d{4})\\s*[-/年]\\s*(\\d{1,2})\\s*[-/月]\\s*(\\d{1,2})\\s*日?(?:\\s*(\\d{1,2}:\\d{1,2}(?::\\d{1,2})?))?"));
    const QRegularExpressionMatch m = leading.match(text);
    if (!m.hasMatch())
        throw EConvertError(QStringLiteral("'%1' 不是有效的日期时间").arg(text));
    // All layouts are brought to one before conversion: "2012年3月5日 9:07 起" becomes "2012-3-5
    // 9:07".
    QString normal = QStringLiteral("%1-%2-%3").arg(m.captured(1), m.captured(2), m.captured(3));
    if (!m.captured(4).isEmpty())
        normal += QLatin1Char(' ') + m.captured(4);
    return StrToDateTimeFmt(normal, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// ------------------------------------------------------------ the HTML side

bool IsElement(const GumboNode *node, GumboTag tag)
{
    // The type is tested before the tag because v is a union, and v.element holds meaning only for
    // element nodes.
    return node && node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == tag;
}

// A missing attribute and an empty one both come back as an empty string. Where mere presence
// counts, ask gumbo_get_attribute directly, as Hidden does.
QString Attribute(const GumboNode *node, const char *name)
{
    if (!node || node->type != GUMBO_NODE_ELEMENT)
        return QString();
    const GumboAttribute *a = gumbo_get_attribute(&node->v.element.attributes, name);
    return a ? QString::fromUtf8(a->value) : QString();
}

// Depth first, in document order; stops at the first node pred accepts.
// Iterative: a copied page can nest deeper than the stack likes.
const GumboNode *FindFirst(const GumboNode *root, const std::function<bool(const GumboNode *)> &pred,
                           bool includeRoot)
{
    QList<const GumboNode *> stack{root};
    while (!stack.isEmpty()) {
        const GumboNode *n = stack.takeLast();
        // A root that is left out is still expanded below, so the search covers its descendants.
        if ((n != root || includeRoot) && pred(n))
            return n;
        // Only these two node types are read as having children here; for a text node the same
        // union bytes are something else.
        if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_DOCUMENT)
            continue;
        const GumboVector &children =
            n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
        // Pushed last to first, so that the first child is popped next. With children A, B, C, the
        // whole subtree of A is visited before B.
        for (unsigned i = children.length; i > 0; --i)
            stack.append(static_cast<const GumboNode *>(children.data[i - 1]));
    }
    return nullptr;
}

// Direct children only, so the cells of a table nested in a cell do not shift the column numbers
// in GoodsLines.
QList<const GumboNode *> ChildElements(const GumboNode *node, GumboTag tag)
{
    QList<const GumboNode *> out;
    if (!node || node->type != GUMBO_NODE_ELEMENT)
        return out;
    const GumboVector &children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        const auto *c = static_cast<const GumboNode *>(children.data[i]);
        if (IsElement(c, tag))
            out.append(c);
    }
    return out;
}

// The rows of the table itself, as a browser counts them: directly under
// it or under its head, bodies and foot, never those of a nested table.
QList<const GumboNode *> TableRows(const GumboNode *table)
{
    // The caller must pass a table element, as nothing is checked here. HTML parsing puts loose
    // rows into an implied tbody, so rows normally arrive through the second branch below.
    QList<const GumboNode *> rows;
    const GumboVector &children = table->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        const auto *c = static_cast<const GumboNode *>(children.data[i]);
        if (IsElement(c, GUMBO_TAG_TR))
            rows.append(c);
        else if (IsElement(c, GUMBO_TAG_THEAD) || IsElement(c, GUMBO_TAG_TBODY) || IsElement(c, GUMBO_TAG_TFOOT))
            rows += ChildElements(c, GUMBO_TAG_TR);
    }
    return rows;
}

// Judges the node by itself, not by its ancestors. That is enough for VisibleText, which does not
// descend into a hidden node.
bool Hidden(const GumboNode *node)
{
    if (node->type != GUMBO_NODE_ELEMENT)
        return false;
    switch (node->v.element.tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_TEMPLATE:
        return true;
    default:
        break;
    }
    // The attribute hides by being there; its value is usually empty.
    if (gumbo_get_attribute(&node->v.element.attributes, "hidden"))
        return true;
    // Blanks are dropped so that "display: none" and "display:none" compare alike. Only the inline
    // style is seen, not rules from a style sheet.
    QString style = Attribute(node, "style");
    style.remove(QLatin1Char(' '));
    return style.contains(QLatin1String("display:none"), Qt::CaseInsensitive);
}

// What a reader sees of the cell: text outside scripts and hidden parts,
// white space run together.
QString VisibleText(const GumboNode *node)
{
    QString text;
    QList<const GumboNode *> stack{node};
    while (!stack.isEmpty()) {
        const GumboNode *n = stack.takeLast();
        // White-space nodes are kept too, otherwise words in neighbouring elements would run
        // together.
        if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
            text += QString::fromUtf8(n->v.text.text);
            continue;
        }
        if (n->type != GUMBO_NODE_ELEMENT || Hidden(n))
            continue;
        // A line break separates words for the reader: "A<br>B" gives "A B".
        if (n->v.element.tag == GUMBO_TAG_BR)
            text += QLatin1Char(' ');
        const GumboVector &children = n->v.element.children;
        for (unsigned i = children.length; i > 0; --i)
            stack.append(static_cast<const GumboNode *>(children.data[i - 1]));
    }
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return TrimWide(text.replace(blanks, QStringLiteral(" ")));
}

// Compares whole class names: "last Order-Item" has the class "order-item", "order-item-last" does
// not.
bool HasClass(const GumboNode *node, QLatin1String name)
{
    const QStringList classes = Attribute(node, "class").split(QRegularExpression(QStringLiteral("\\s+")),
                                                               Qt::SkipEmptyParts);
    for (const QString &c : classes)
        if (c.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// "￥1,234.50" gives 1234.5. Text that is still no number gives 0, which the caller cannot tell
// from a real price of 0.
double PriceOf(QString text)
{
    // The cell may carry the currency sign and thousands separators.
    text.remove(QChar(0xFFE5)).remove(QChar(0x00A5)).remove(QLatin1Char(',')).remove(QLatin1Char(' '));
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? v : 0;
}

QList<TOrderItem> GoodsLines(const QString &html, const QString &tradeCode)
{
    QList<TOrderItem> lines;
    if (html.isEmpty())
        return lines;
    // The parse tree keeps pointers into this buffer, so it has to live until the tree is
    // destroyed.
    const QByteArray bytes = html.toUtf8();
    GumboOutput *out = gumbo_parse_with_options(&kGumboDefaultOptions, bytes.constData(), size_t(bytes.size()));
    if (!out)
        return lines;
    const GumboNode *view = FindFirst(
        out->document,
        [](const GumboNode *n) {
            return n->type == GUMBO_NODE_ELEMENT &&
                   Attribute(n, "id").compare(QLatin1String("J_TabView"), Qt::CaseInsensitive) == 0;
        },
        false);
    // The first table in document order below the view; without a view or a table the result is an
    // empty list.
    const GumboNode *table =
        view ? FindFirst(view, [](const GumboNode *n) { return IsElement(n, GUMBO_TAG_TABLE); }, false) : nullptr;
    if (table) {
        for (const GumboNode *row : TableRows(table)) {
            if (!HasClass(row, QLatin1String("order-item")))
                continue;
            const QList<const GumboNode *> cells = ChildElements(row, GUMBO_TAG_TD);
            // A row with too few cells reads as empty text instead of running past the list. A
            // hidden cell also reads empty but still counts as a column.
            auto cellText = [&cells](int i) { return i < cells.size() ? VisibleText(cells[i]) : QString(); };
            TOrderItem line;
            line.TransCode = tradeCode;
            line.Title = cellText(0);
            // Columns count from 0: title in 0, price in 3, quantity in 4. Columns 1 and 2 are not
            // read.
            line.Price = PriceOf(cellText(3));
            bool ok = false;
            line.Quantity = cellText(4).toInt(&ok);
            if (!ok)
                line.Quantity = 0;
            lines.append(line);
        }
    }
    // Reached with or without a table, so the tree is freed on each path that built one. The lines
    // hold strings of their own and outlive it; view and table do not.
    gumbo_destroy_output(&kGumboDefaultOptions, out);
    return lines;
}

} // namespace

TTradeItem TTbPlugin::ParseClipData(const QString &text, const QString &html)
{
    TTradeItem item;
    // Both section headings must be present, otherwise the text is no trade page and the item goes
    // back as constructed.
    if (!text.contains(QStringLiteral("订单信息")) || !text.contains(QStringLiteral("收货和物流信息")))
        return item;

    TykPerlRegEx re;
    auto match = [&re, &text](const QString &pattern, int group) {
        QString value;
        re.GetMatch(text, pattern, value, group);
        return value;
    };
    item.BuyerNick = match(QStringLiteral("昵称：(.+?)\\s"), 1);
    item.BuyerName = match(QStringLiteral("真实姓名：(.*?)\\s"), 1);
    // Target n takes group n + 1 of kAddressPattern, since group 0 is the whole match: RecvName
    // gets group 1 and RecvZip group 8.
    QString *const address[] = {&item.RecvName, &item.RecvMobile,   &item.RecvTel,    &item.RecvProv,
                                &item.RecvCity, &item.RecvDistrict, &item.RecvStreet, &item.RecvZip};
    for (int g = 0; g < 8; ++g)
        *address[g] = match(kAddressPattern, g + 1);
    const QString tradeCode = match(QStringLiteral("订单编号：(.+?)\\s"), 1);
    bool ok = false;
    // The code is also kept as text for the goods lines and the log. A code that is not a number,
    // or too large for 64 bits, leaves TradeID 0, which callers read as no trade, even though
    // other fields may be filled.
    item.TradeID = tradeCode.toLongLong(&ok);
    if (!ok)
        item.TradeID = 0;

    // Greedy, so the value can carry words after the time; PayTimeOf ignores them.
    const QString payTime = match(QStringLiteral("付款时间：(.+)\\b"), 1);
    if (!payTime.isEmpty()) {
        // Nothing keeps the pay time, so a layout we cannot read costs the
        // seller nothing but this line in the log.
        try {
            item.PayTime = PayTimeOf(payTime);
        } catch (const EConvertError &e) {
            Logger().Warn(QStringLiteral("剪贴板订单 %1 的付款时间无法识别：%2").arg(tradeCode, e.message()));
        }
    }

    // Without HTML the trade is still returned, just with no goods lines.
    item.Orders = GoodsLines(html, tradeCode);
    return item;
}

TTradeItem TTbPlugin::ParseClip()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        return TTradeItem();
    // The HTML as copied, not lower-cased: goods titles keep their letters.
    QString html = data->hasHtml() ? data->html() : QString();
    // Cuts at the first NUL, so that anything behind the markup does not reach the parser. A NUL
    // at position 0 leaves no HTML and therefore no goods lines.
    const qsizetype zero = html.indexOf(QChar(0));
    if (zero >= 0)
        html.truncate(zero);
    return ParseClipData(data->text(), html);
}

bool TTbPlugin::Delivery(qint64 tradeId, const QString &code, const QString &company)
{
    if (FApi->Delivery(tradeId, code, company))
        return true;
    // The reason is read from the same client straight after the failed call, before another call
    // can replace it.
    EventNotify().PostText(QStringLiteral("发货操作失败：%1").arg(FApi->ErrorMsg()));
    return false;
}
