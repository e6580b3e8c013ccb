#pragma once
#include <QString>

// Settings of the installation (endpoints, keys, the database password):
// Brivane.conf, section [Settings]: the file named by the environment
// variable BRIVANE_CONF, else the installation's (beside the program, or
// /etc/brivane for a package; see InstalledConfFile). Values are never
// logged.
QString AppConfFile();
QString AppConfValue(const QString &key, const QString &defaultValue = QString());
