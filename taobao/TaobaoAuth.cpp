#include "taobao/TaobaoApi.h"
#include "taobao/TbCallbackServer.h"

// Placeholders until the authorisation flows are written.

QString TTaobaoApi::AuthOpen(bool)
{
    FAccessToken.clear();
    return QString();
}

QString TTaobaoApi::AuthParse(const QStringList &)
{
    return QStringLiteral("认证失败！");
}

bool TTaobaoApi::StartCallbackServer()
{
    return false;
}

QByteArray TTaobaoApi::HandleCallback(const QStringList &)
{
    return QByteArray();
}

QString TTaobaoApi::ParseOAuthReply(const QStringList &)
{
    return QString();
}

bool TTaobaoApi::ExchangeCode(const QString &)
{
    return false;
}

QString TTaobaoApi::ParseContainerReply(const QStringList &)
{
    return QString();
}

void TTaobaoApi::DoAuthSuccess(const QString &username)
{
    FUsername = username;
    if (OnAuthSuccess)
        OnAuthSuccess(username);
}
