#pragma once
// Takes over the data of the maker's older waybill program from its
// database file Tarnwell.fdb: the sender data become our sender settings,
// its waybill templates (kind 1) our user templates, its recipient
// addresses rows of the address book. No widgets: the first-run guide
// shows what this reports.
//
// Two generations of the older database exist. The first keeps each sender
// value in its own S_Param row (it has a "SendName" row) and lacks the
// company and custom fields of the addresses and the templates' sort
// order; the second keeps the sender values as an XML entity document in
// the ValueBlob of the row "Deliver".
//
// Everything one DoImp writes into our database is kept or dropped as a
// whole: a failure (or a stop asked for by the progress callback) leaves
// the settings, templates and addresses as they were before.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class TAppParam;
class TykIBConn;
class TxG_DeliverAddr;
class TxS_Param;
class TxS_Report;

class TTarnwellImp {
public:
    enum class TStep { Settings, Templates, Addresses };
    // Called before the first row of a step (done 0) and after each row;
    // returning false stops the import, which then keeps nothing.
    using TProgress = std::function<bool(TStep step, int done, int total)>;

    // The import writes through `target` (default: the program's connection)
    // and the settings object `settings` working on that same connection
    // (default: the program's; without one the importer makes its own).
    explicit TTarnwellImp(TykIBConn *target = nullptr, TAppParam *settings = nullptr);
    ~TTarnwellImp();
    TTarnwellImp(const TTarnwellImp &) = delete;
    TTarnwellImp &operator=(const TTarnwellImp &) = delete;

    // "Tarnwell.fdb": the only file name the import accepts.
    static QString DBFileName();
    // Empty when the file may be imported; otherwise what to tell the user:
    // the file is missing, or its name is not DBFileName() (case aside).
    // Looks at the name only, never at the contents.
    static QString CheckDBFile(const QString &fileName);
    // Empty when the file's header says our engine can open it, or when the
    // header is no database header at all (the engine then says what is
    // wrong); otherwise what to tell the user, for a database written by an
    // older engine the way to convert it.
    static QString CheckFileVersion(const QString &fileName);

    // Opens the older database (after CheckDBFile and CheckFileVersion; a
    // file refused by either is never opened). False with ErrMessage set.
    // A second call replaces the first connection.
    bool ConnectDB(const QString &ADBFile);
    bool Connected() const;
    // The connected database is of the first generation (known after DoImp).
    bool Version1x() const { return FVersion1x; }

    void SetOnProgress(TProgress progress) { FOnProgress = std::move(progress); }

    // Runs the three steps (settings, templates, addresses) in one
    // transaction on the target connection. True when everything was
    // stored; false with ErrMessage when nothing was (a stop included).
    bool DoImp();

    // Rows read by the last successful DoImp (0 after a failed one).
    int CountReport() const { return FCountReport; }
    int CountAddr() const { return FCountAddr; }
    // Rows read but left out because a value does not fit our column, one
    // line each for the user (the counters include them).
    const QStringList &SkippedRows() const { return FSkipped; }
    // The last failure of ConnectDB or DoImp; empty after a success.
    QString ErrMessage() const { return FErrMessage; }
    // What the last DoImp did, for the user: the counts, and the rows left
    // out when there were any; ErrMessage after a failure.
    QString ResultText() const;

private:
    struct TStop {}; // the progress callback asked to stop
    void importSettings();
    void importTemplates();
    void importAddresses();
    void progress(TStep step, int done, int total);
    void closeOld();

    TykIBConn *FTarget;
    TAppParam *FSettings;
    std::unique_ptr<TAppParam> FOwnSettings;
    std::unique_ptr<TykIBConn> FIBConn;
    std::unique_ptr<TxG_DeliverAddr> FPrnAddr;
    std::unique_ptr<TxS_Param> FPrnParam;
    std::unique_ptr<TxS_Report> FPrnReport;
    TProgress FOnProgress;
    QString FErrMessage;
    QStringList FSkipped;
    int FCountReport = 0;
    int FCountAddr = 0;
    bool FVersion1x = false;
    bool FDone = false; // the last DoImp stored its work
};
