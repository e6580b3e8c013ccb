#pragma once
// The platform's XML reply documents: a reply is loaded into a
// small element tree, and the readers below copy what the program uses into
// the records of TaobaoTypes.h.
//
// Reading follows the bindings' rules: an absent element reads as empty;
// a text read gives empty text, a numeric, money, Boolean or date-time read
// of an empty or malformed element throws EConvertError. The client catches
// that and reports it through ErrorMsg, so a caller gets a complete record
// or a failure, never a half-filled record.
#include "taobao/TaobaoTypes.h"

#include <QDateTime>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

// One element: its name, its own character data (entities and character
// references resolved, CDATA included) and its child elements in document
// order.
struct TTbXmlNode {
    QString Name;
    QString Text;
    std::vector<TTbXmlNode> Children;

    TTbXmlNode() = default;
    TTbXmlNode(const TTbXmlNode &) = default;
    TTbXmlNode(TTbXmlNode &&) noexcept = default;
    TTbXmlNode &operator=(const TTbXmlNode &) = default;
    TTbXmlNode &operator=(TTbXmlNode &&) noexcept = default;
    // Frees a tree of any depth without recursion.
    ~TTbXmlNode();

    // The first child of that name; null when there is none.
    const TTbXmlNode *Child(QLatin1StringView name) const;
    // The children of that name, in document order (the items of a
    // collection).
    std::vector<const TTbXmlNode *> ChildrenNamed(QLatin1StringView name) const;

    // Reads of a child element by its declared type.
    QString ReadText(QLatin1StringView name) const;
    int ReadInteger(QLatin1StringView name) const;
    qint64 ReadInt64(QLatin1StringView name) const;
    TMoney ReadMoney(QLatin1StringView name) const;
    bool ReadBoolean(QLatin1StringView name) const;
    QDateTime ReadDateTime(QLatin1StringView name) const;
};

// Loads the reply into root (the document element). False with the
// parser's message (and position) in error when the text is not
// well-formed XML.
bool TbLoadXml(const QString &text, TTbXmlNode &root, QString &error);
// The reply with every decimal character reference ("&#\d+?;") removed:
// the retry for replies carrying references to characters XML forbids.
QString TbStripCharRefs(const QString &text);

// Conversions of element text. what names the element in the message of
// the EConvertError they throw.
int TbToInteger(const QString &text, const QString &what);
qint64 TbToInt64(const QString &text, const QString &what);
// Fixed point with four fractional digits (the platform sends yuan with
// two: 12.50).
TMoney TbToMoney(const QString &text, const QString &what);
bool TbToBoolean(const QString &text, const QString &what);
// "yyyy-MM-dd HH:mm:ss", the platform's local time.
QDateTime TbToDateTime(const QString &text, const QString &what);

// ---- documents ---------------------------------------------------------
// Each reader checks the root element's name and throws EConvertError for
// another document.

// A "trade" element.
TTradeItem TbReadTrade(const TTbXmlNode &trade);

struct TTbTradePage {
    QList<TTradeItem> Items;
    int TotalResults = 0; // trades_sold_get_response only
    bool HasNext = false; // trades_sold_increment_get_response only
};
// "trades_sold_get_response": the trades and "total_results".
TTbTradePage TbReadTradesSold(const TTbXmlNode &root);
// "trades_sold_increment_get_response": the trades and "has_next".
TTbTradePage TbReadTradesIncrement(const TTbXmlNode &root);
// "trade_fullinfo_get_response": its trade.
TTradeItem TbReadTradeFullinfo(const TTbXmlNode &root);
// "logistics_companies_get_response": code "=" name per company, in reply
// order.
QStringList TbReadCompanies(const TTbXmlNode &root);
// "logistics_offline_send_response": "is_success" of "shipping".
bool TbReadOfflineSend(const TTbXmlNode &root);
// "user_get_response": its user.
TUserItem TbReadUser(const TTbXmlNode &root);
// "time_get_response": "time".
QDateTime TbReadTime(const TTbXmlNode &root);

struct TTbErrorDoc {
    int Code = 0; // must be a number only when there is no sub-code
    QString Msg;
    QString SubCode;
    QString SubMsg;
};
// "error_response".
TTbErrorDoc TbReadError(const TTbXmlNode &root);
