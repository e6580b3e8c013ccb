#include "taobao/TaobaoApi.h"
#include "taobao/TbCallbackServer.h"

// Placeholders until the client is written.

TTaobaoEnv TTaobaoEnv::FromConf()
{
    return TTaobaoEnv();
}

QString DecipherSecret(const QString &, const QString &)
{
    return QString();
}

TTaobaoApi::TTaobaoApi(const TTaobaoEnv &env) : FEnv(env)
{
    FHttp.SetDisableCookie(true);
}

TTaobaoApi::~TTaobaoApi()
{
    if (FWebServer)
        FWebServer->Stop();
}

void TTaobaoApi::ApplyToken(const QString &token)
{
    FAccessToken = token;
}

TTradeList TTaobaoApi::GetTradesPaid(const QDateTime &, const QDateTime &, int) { return {}; }
TTradeList TTaobaoApi::GetTradesIncrement(const QDateTime &, const QDateTime &, int) { return {}; }
TTradeItem TTaobaoApi::GetTradeInfo(qint64) { return {}; }
bool TTaobaoApi::Delivery(qint64, const QString &, const QString &) { return false; }
bool TTaobaoApi::GetDeliveryCompanies(QStringList &list)
{
    list.clear();
    return false;
}
TUserItem TTaobaoApi::GetUser(const QString &) { return {}; }
QDateTime TTaobaoApi::GetTime() { return {}; }
QString TTaobaoApi::GetTradeUrl(qint64 tradeId) const
{
    return QString(FEnv.TradeUrl).replace(QStringLiteral("%d"), QString::number(tradeId));
}
QString TTaobaoApi::Sign(const TxPostData &, const QString &) { return {}; }
void TTaobaoApi::TranslateError(QString &, QString &) {}
void TTaobaoApi::BeginCall(const QString &) {}
void TTaobaoApi::SignParams() {}
bool TTaobaoApi::DoRequest(bool, const QString &, const QString &) { return false; }
bool TTaobaoApi::ParseJsonResponse() { return false; }
