/*
 * Builds the server's addresses by appending a fixed path to the WebHost setting, which is asked
 * for anew on each call.
 */
#include "web/WebHost.h"

#include "util/AppConf.h"

namespace {

QString onHost(const char *path)
{
    const QString host = WebHostUrl();
    return host.isEmpty() ? QString() : host + QLatin1String(path);
}

} // namespace

QString WebHostUrl()
{
    QString host = AppConfValue(QStringLiteral("WebHost")).trimmed();
    // The paths bring their own leading slash, so "host//" has to shrink to "host" first.
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    return host;
}

QString UpdateXmlUrl() { return onHost("/update/update.xml"); }
QString LogonUrl() { return onHost("/Api/Logon"); }
QString HomePageUrl() { return onHost("/"); }
QString TemplateRequestUrl() { return onHost("/template"); }
QString PublishUrl() { return onHost("/publish"); }
