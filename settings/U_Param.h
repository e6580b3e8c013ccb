#pragma once
// The program's named settings. Most belong to the user's data and live in
// the database table A_Param (they travel with UserData.fdb; setters change
// only the cache until UpdateFile); the few that concern the installation
// live in Config.ini in the documents folder and are written at once.
//
// One object belongs to the user-interface thread (made by the data module
// on its connection, see AppParam()); each background task makes its own on
// its own connection. An object is used only by the thread that made it.

#include "settings/ykParam.h"
#include "util/TagPairs.h"

#include <QColor>
#include <QDate>
#include <QObject>

#include <functional>

class TykIBConn;

class TAppParam : public QObject {
    Q_OBJECT
public:
    static constexpr int kDataLabelCount = 8;

    struct TDataLabel {
        QColor Color;
        QString Name; // empty: the label is not offered
    };

    // Makes the three stores; with a connection, the database store loads
    // the whole table. A table that cannot be read leaves the database
    // settings at their defaults and refuses to write them (LoadError says
    // why).
    explicit TAppParam(TykIBConn *ADBConn = nullptr, QObject *parent = nullptr);
    ~TAppParam() override;

    QString LoadError() const { return FLoadError; }
    // What to tell the user when the database settings could not be read
    // (empty when they were): every waybill would carry the default sender.
    QString LoadErrorText() const;

    // --- installation settings (Config.ini, section "Param")
    int NotifyID() const;
    void SetNotifyID(int value);
    QString UpdateID() const;
    void SetUpdateID(const QString &value);
    bool GuideTaobaoDown() const;
    void SetGuideTaobaoDown(bool value);
    // The daily backup at the first start of a day. On unless switched off;
    // BRIVANE_AUTO_BACKUP=0 in the environment turns the default off (the
    // test harness, whose windows come and go by the hundred).
    bool AutoBackup() const;
    void SetAutoBackup(bool value);
    // Where backups go; empty is TDbBackup::DefaultFolder().
    QString BackupFolder() const;
    void SetBackupFolder(const QString &value);
    int GuideReportID() const;
    void SetGuideReportID(int value);
    // The template the designer last had open on this seat; 0 for none.
    int DesignReportID() const;
    void SetDesignReportID(int value);
    // The platform authorisations asked for and not yet answered, sealed
    // like the access token (the text is the platform client's). A value
    // that cannot be opened reads empty. EInOutError when it cannot be
    // sealed; nothing is written then.
    QString TbAuthStates() const;
    void SetTbAuthStates(const QString &value);
    // The signatures of the last container replies taken (the text is the
    // platform client's), so that a copy handed to a later start is refused.
    QString TbSeenReplies() const;
    void SetTbSeenReplies(const QString &value);

    // --- sender and waybill texts (database)
    QString SendCorp() const;
    void SetSendCorp(const QString &value);
    QString SendName() const;
    void SetSendName(const QString &value);
    QString SendMobile() const;
    void SetSendMobile(const QString &value);
    QString SendTel() const;
    void SetSendTel(const QString &value);
    QString SendZip() const;
    void SetSendZip(const QString &value);
    QString SendCountry() const;
    void SetSendCountry(const QString &value);
    QString SendProv() const;
    void SetSendProv(const QString &value);
    QString SendCity() const;
    void SetSendCity(const QString &value);
    QString SendDistrict() const;
    void SetSendDistrict(const QString &value);
    QString SendAddr() const;
    void SetSendAddr(const QString &value);
    QString RptSignName() const;
    void SetRptSignName(const QString &value);
    QString RptItemType() const;
    void SetRptItemType(const QString &value);
    QString RptCustomInfo() const;
    void SetRptCustomInfo(const QString &value);
    // What each reads while nothing is stored: samples for the seller to
    // replace (the guide shows them as hints, never as the seller's data).
    static QString DefaultSendCorp();
    static QString DefaultSendName();
    static QString DefaultSendMobile();
    static QString DefaultSendTel();
    static QString DefaultSendZip();
    static QString DefaultSendCountry();
    static QString DefaultSendProv();
    static QString DefaultSendCity();
    static QString DefaultSendDistrict();
    static QString DefaultSendAddr();
    static QString DefaultRptSignName();
    static QString DefaultRptItemType();
    static QString DefaultRptCustomInfo();

    bool DataLabelColor() const;
    void SetDataLabelColor(bool value);

    // --- Taobao (database)
    bool TaobaoActive() const;
    void SetTaobaoActive(bool value);
    // A credential: stored sealed (see ykSecret.h), never logged or shown.
    // A plain value left by an older version reads as it stands and is
    // sealed at the next UpdateFile; one that cannot be opened reads empty.
    QString TbAccessToken() const;
    void SetTbAccessToken(const QString &value);
    // How the token is sealed: with the per-user key, or in server mode
    // with the shop key that every seat of the shop holds.
    static QString SealToken(const QString &plain);
    QString TbUsername() const;
    // A different seller account (exact comparison) starts its order
    // download 30 days back: TbLastOrderTime is reset first.
    void SetTbUsername(const QString &value);
    // Without a stored value: today's date minus 30 days, at each read.
    QDateTime TbLastOrderTime() const;
    void SetTbLastOrderTime(const QDateTime &value);
    // Trades of an order download that could not be written; the next
    // download fetches them one by one (its window has moved past them).
    // Each carries the day it first failed, so that one that never comes
    // right is given up after a few days. A list stored without days (an
    // older release) reads as failed today.
    struct TRetryTrade {
        qint64 TradeID = 0;
        QDate Since;
        bool operator==(const TRetryTrade &o) const { return TradeID == o.TradeID && Since == o.Since; }
    };
    QList<TRetryTrade> TbRetryTradeList() const;
    void SetTbRetryTradeList(const QList<TRetryTrade> &value);
    // The numbers alone; setting them this way dates new ones today and
    // keeps the day of those already listed.
    QList<qint64> TbRetryTrades() const;
    void SetTbRetryTrades(const QList<qint64> &value);
    bool TbLabelAfterCreate() const;
    void SetTbLabelAfterCreate(bool value);
    int TbLabelCreateIndex() const;
    void SetTbLabelCreateIndex(int value);
    bool TbLabelAfterPrint() const;
    void SetTbLabelAfterPrint(bool value);
    int TbLabelPrintIndex() const;
    void SetTbLabelPrintIndex(int value);
    bool TbLabelAfterCode() const;
    void SetTbLabelAfterCode(bool value);
    int TbLabelCodeIndex() const;
    void SetTbLabelCodeIndex(int value);
    bool TbLabelAfterDelivery() const;
    void SetTbLabelAfterDelivery(bool value);
    int TbLabelDeliveryIndex() const;
    void SetTbLabelDeliveryIndex(int value);

    // --- program state (database)
    // When the first-run initialisation finished; day 0 (1899-12-30) before.
    QDateTime FirstDate() const;
    void SetFirstDate(const QDateTime &value);
    // Carried by the shipped database; not acted upon.
    QString DBVersion() const;

    // --- derived
    bool TbLabelCreateEnabled() const { return TaobaoActive() && TbLabelAfterCreate(); }
    bool TbLabelPrintEnabled() const { return TaobaoActive() && TbLabelAfterPrint(); }
    bool FirstUse() const;

    // --- labels 1 … 8 (colour and name in one row, "DataLabel_<n>")
    static TDataLabel DefaultDataLabel(int n);
    // An empty label for n outside 1 … 8.
    TDataLabel GetDataLabel(int n) const;
    // EAssertionFailed for n outside 1 … 8.
    void SetDataLabel(int n, const QColor &color, const QString &name);
    // "0=<无>" and ",n=name" for every label with a name.
    QString FillLabels() const;
    // The same as pairs, for a tag combo box: a name holding "," or "=" stays
    // whole, which the list text cannot promise.
    TykTagPairs LabelPairs() const;

    // --- recent queries (Config.ini, "RecentQuery_<name>")
    QString GetRecentQuery(const QString &name) const;
    void SetRecentQuery(const QString &name, const QString &value);

    // Saves the database settings. EykError on failure, the cache keeping
    // the changes for another try: EDatabaseError when the table cannot be
    // written, EInOutError when the access token cannot be sealed (nothing
    // is written then). Inside a batch scope on the connection the commit
    // is the scope's.
    void UpdateFile();
    // Drops unsaved database settings and reads the table again.
    void Refresh();

    // "Today" for computed defaults; replaced only by tests.
    void SetTodayProvider(std::function<QDate()> provider);
    QDate Today() const;

    IxParamPtr IniParam() const { return FIniParam; }
    IxParamPtr DBParam() const { return FDBParam; }
    IxParamPtr RegParam() const { return FRegParam; }

    // The key of label n: "DataLabel_<n>".
    static QString DataLabelKey(int n);
    // Config.ini in the documents folder.
    static QString IniFileName();

private:
    QString dbText(const QString &key, const QString &def) const;
    bool dbBool(const QString &key, bool def) const;
    int dbInt(const QString &key, int def) const;

    IxParamPtr FIniParam;
    IxParamPtr FDBParam;
    IxParamPtr FRegParam;
    QString FLoadError;
    std::function<QDate()> FToday;
};

// Lets the data module make the user-interface thread's settings object on
// its connection once the database is open. Call before the module is made.
void RegisterAppParamService();
// The user-interface thread's settings object; null while no data module
// with an open database exists.
TAppParam *AppParam();
