#pragma once
// Addresses on the maker's web server. Its base address (scheme, host and
// optional port) is the installation setting WebHost; every builder returns
// an empty text while that setting is empty, which switches the update
// check, the logon and the links to the server off.
#include <QString>

// The setting without surrounding blanks or trailing "/".
QString WebHostUrl();
QString UpdateXmlUrl();
QString LogonUrl();
QString HomePageUrl();
QString TemplateRequestUrl();
// The authorisation redirect page registered with the platform.
QString PublishUrl();
