#pragma once
// Secrets at rest (the platform access token): sealed with a per-user key
// that lives in a file of mode 0600 in the application's configuration
// folder, made on first use. A sealed text carries a marker, so that plain
// values written by older versions are still recognised as such.

#include <QString>

// The marker in front of every sealed text.
extern const QLatin1String kProtectedMarker;

// The per-user key file.
QString SecretKeyFileName();

bool IsProtectedText(const QString &text);
// Marker + Base64(nonce + sealed text). Throws EInOutError when no key can
// be read or made: a secret is never stored in the clear instead.
QString ProtectText(const QString &plain);
// The plain text of a sealed one; empty when it is not sealed, or cannot be
// opened (other key, damaged text).
QString UnprotectText(const QString &text);
