#pragma once
#include <QString>

// Settings of the installation (endpoints, keys, the database password):
// Brivane.conf beside the program, section [Settings], or the file named by
// the environment variable BRIVANE_CONF. Values are never logged.
QString AppConfFile();
QString AppConfValue(const QString &key, const QString &defaultValue = QString());
