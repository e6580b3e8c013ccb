#pragma once
// Brings a database made by an older release (a local file, or a shop's
// shared database) up to the tables this release writes. Only additions,
// so the older reader of the file still opens it.

#include <QString>

class TykIBConn;

// The trades written into the address book, one row per trade number: its
// primary key is what turns a second import of a trade away, whichever
// seat tries it.
inline constexpr const char *kTradeImportedTable = "A_TradeImported";

// Adds what is missing, when the connection's user may; run at every
// start, by any seat, as often as it likes. Empty when the database has
// everything now; else what the user is to be told (on a shared server
// whose shop user may not change the tables: the administrator has to run
// server-setup.sh).
QString BringSchemaUpToDate(TykIBConn &conn);

// Whether the table exists (false also when the database cannot say).
bool TableExists(TykIBConn &conn, const QString &table);
