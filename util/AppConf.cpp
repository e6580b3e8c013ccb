#include "util/AppConf.h"
#include "util/InstallLayout.h"

#include <QSettings>

QString AppConfFile()
{
    const QByteArray env = qgetenv("BRIVANE_CONF");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    return InstalledConfFile();
}

QString AppConfValue(const QString &key, const QString &defaultValue)
{
    QSettings conf(AppConfFile(), QSettings::IniFormat);
    return conf.value(QStringLiteral("Settings/") + key, defaultValue).toString();
}
