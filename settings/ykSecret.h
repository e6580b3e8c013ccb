#pragma once
// Secrets at rest (the platform access token): sealed with a per-user key
// that lives in a file of mode 0600 in the application's configuration
// folder, made on first use. A sealed text carries a marker, so that plain
// values written by older versions are still recognised as such.

#include <QString>

// The marker in front of every text sealed with the per-user key.
extern const QLatin1String kProtectedMarker;
// The marker in front of texts sealed with the shop key.
extern const QLatin1String kSharedMarker;

// The per-user key file.
QString SecretKeyFileName();

bool IsProtectedText(const QString &text);
// Marker + Base64(nonce + sealed text). Throws EInOutError when no key can
// be read or made: a secret is never stored in the clear instead.
QString ProtectText(const QString &plain);
// The plain text of a sealed one (either key); empty when it is not
// sealed, or cannot be opened (other key, damaged text).
QString UnprotectText(const QString &text);

// The seats of a shop that share one database server share their secrets
// too: those are sealed with the shop key from Brivane.conf (ShopKey, made
// by the server set-up), which every seat holds, instead of a key that
// only this user on this computer has.
bool HasShopKey();
bool IsSharedText(const QString &text);
// kSharedMarker + Base64(nonce + sealed text). Throws EInOutError when
// Brivane.conf has no usable ShopKey.
QString ProtectSharedText(const QString &plain);
