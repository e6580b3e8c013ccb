#pragma once
// The data module: finds UserData.fdb, opens the user-interface thread's
// connection and carries what hangs on it, plus the in-memory print buffer.

#include "data/ykEntityFB.h"

#include <QObject>
#include <QPair>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>

// Pairs of courier code and courier name, in the platform's order.
using TCourierList = QVector<QPair<QString, QString>>;
// Fills the list; false when the platform could not be asked.
using TCourierListSource = std::function<bool(TCourierList &)>;

// Set by the order task while an order download that the user asked for
// runs (the address book then reloads when it ends, and the main window
// leaves out the "press F5" hint); read by the address book.
extern std::atomic<bool> RefreshAfterDownload;

// What to tell the user when the engine would not open the local database
// file: the case the file shows (unreadable, not a database, cut short,
// held by another process, read-only) in Chinese, with the engine's text
// after it; the engine's text alone when the file shows nothing wrong.
QString DescribeDatabaseOpenFailure(const QString &file, const QString &engineText);

class TDBHelper {
public:
    // DocumentsDir + "Brivane/UserData.fdb".
    static QString GetDBFile();
    // The first start of a local installation: when GetDBFile() does not
    // exist, copies the seed database from the installation's data folder
    // there (mode 0600). An existing file is never touched, a server seat
    // copies nothing. True when it copied; false with error empty when there
    // was nothing to do or no seed to copy, with the reason when copying failed.
    static bool CopySeedDatabaseIfMissing(QString &error);
    // Brivane.conf names a database server (DatabaseServer): the seats of a
    // shop share one database there, and no local file is used.
    static bool ServerMode();
    // The parameters the program connects with: the local file (embedded)
    // or, in server mode, DatabasePath on DatabaseServer as DatabaseUser.
    // False with the reason when Brivane.conf lacks what server mode needs.
    static bool ConnectionParams(TykIBConnString &params, QString &error);
    // Refills A_DeliveryCompany from the platform's courier list, in one
    // transaction: the table stays as it was when the list cannot be
    // fetched (false, error empty) or not be stored whole (false, error
    // says why).
    static bool UpdateDeliveryCompany(const TCourierListSource &source, TykIBConn *conn = nullptr,
                                      QString *error = nullptr);
};

class TdmMain : public QObject {
    Q_OBJECT
public:
    // How one connection attempt is made; replaced only by tests.
    using Connector = std::function<bool(TykIBConn &)>;

    explicit TdmMain(QObject *parent = nullptr, Connector connector = Connector());
    ~TdmMain() override;

    // The program's one data module (null before creation and after destruction).
    static TdmMain *Instance();

    bool DBConnected() const { return FDBConnected; }
    QString ErrMessage() const;
    TykIBConn *IBConn() const { return FIBConn.get(); }
    const TykIBConnString &IBConnStr() const { return FIBConnStr; }
    // The local file, or in server mode the path or alias on the server.
    QString DbFile() const { return FDbFile; }
    // Set when this start copied the seed database (the first start): for
    // the user, once.
    QString SeedCopiedText() const { return FSeedCopiedText; }

    // The print buffer; its Tag names the template to print with.
    TykDataSet *cdsCustAddr() const { return FcdsCustAddr; }
    // Stamp of the last print request (see the preview screen).
    qint64 G_TickPreview = 0;

    static constexpr int kConnectAttempts = 3;

    // Objects that hang on the user-interface connection (the settings, the
    // background task controller) live in libraries above this one; each
    // registers how it is made, and the module creates them, in registration
    // order, after a successful opening and frees them in reverse order
    // before the connection closes.
    using ServiceFactory = std::function<QObject *(TdmMain &dm)>;
    static void RegisterService(const QString &name, ServiceFactory factory);
    static void UnregisterService(const QString &name);
    QObject *Service(const QString &name) const;

private:
    void DataModuleCreate(const Connector &connector);
    void DataModuleDestroy();

    std::unique_ptr<TykIBConn> FIBConn;
    TykIBConnString FIBConnStr;
    bool FDBConnected = false;
    QString FDbFile;
    QString FErrMsg;
    QString FSeedCopiedText;
    TykDataSet *FcdsCustAddr = nullptr;
    QVector<QPair<QString, QObject *>> FServices;
};

// Defines the print buffer's fields (also used by the windowless printer).
void DefinePrintBufferFields(TykDataSet &ds);

// What the user is told when the database cannot be opened, `reason` the
// engine's words.
QString ConnectFailureText(const QString &reason);
