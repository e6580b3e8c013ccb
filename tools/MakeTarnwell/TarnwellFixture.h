#pragma once
// Databases in the older product's format (Tarnwell.fdb) for tests and
// hand runs: the schema of either generation with a default character set
// of none, every text stored as GBK bytes, old-style template streams.
// The contents are described first (a fixture), so that a test can change
// them before the file is written and compare what an import gives with
// what was put in.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

struct TTarnwellParam {
    int Id = 0;
    QString Code;
    QVariant ValueChar; // text; null for NULL
    QByteArray ValueBlob; // stored as it stands; null for NULL
};

struct TTarnwellReport {
    int Id = 0;
    int AType = 1;
    QString Name;
    QDateTime CDate; // invalid for NULL
    QVariant ASort; // second generation only
    QByteArray Content;
};

// Texts are QVariant: null for NULL, else a string.
struct TTarnwellAddr {
    int Id = 0;
    int CustId = 0;
    QVariant AddrName, CorpName, RecvMan, Mobile, Tel, Postcode, RecvAddr;
    QVariant F[6];
    QDateTime CDate; // invalid for NULL
};

struct TTarnwellFixture {
    int Generation = 2;
    QList<TTarnwellParam> Params;
    QList<TTarnwellReport> Reports;
    QList<TTarnwellAddr> Addrs; // written in this order
    // False leaves the address table out: a damaged database on which an
    // import fails in its last step.
    bool WithAddressTable = true;
};

// A typical database of the generation: sender values (the first
// generation one row each, the second the "Deliver" document), templates
// of kind 1 and of other kinds stored out of their order, `addressCount`
// generated addresses plus the rows that test the empty recipient and
// address rules.
TTarnwellFixture StandardTarnwellFixture(int generation, int addressCount = 300);

// The "Deliver" document of the second generation: an XML entity document
// with one item holding the fields in order, as GBK bytes.
QByteArray TarnwellDeliverDocument(const QList<QPair<QString, QString>> &fields);
// A template stream as the older product wrote it: the GB2312 document
// with the values of format `version` ("" or "2"), length-prefixed and
// compressed.
QByteArray TarnwellTemplateStream(const QString &version, int pageWidth, int pageHeight);
// GBK bytes by iconv.
QByteArray TarnwellGbk(const QString &text);

// Creates `file` (which must not exist). EDatabaseError on failure; a file
// begun is removed again.
void WriteTarnwellDatabase(const QString &file, const TTarnwellFixture &fixture);
