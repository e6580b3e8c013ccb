#pragma once
// Addresses from a worksheet into the address book: which column feeds
// which field, and the insertion itself (no widgets here; the wizard and the
// windowless command both use it).

#include "import/Workbook.h"
#include "util/AddrDuplicates.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class TykIBConn;

// One field of an address the seller can fill from a column.
struct TImpField {
    QString Combo;       // name of its drop-down list
    QString Label;       // caption beside the list
    QString DefaultName; // column name that is chosen by itself
    QString Field;       // column of A_CustAddr
};
// The twelve fields in the order the mapping page shows them.
const QVector<TImpField> &ImpFields();
// The first entry of every mapping list: the field stays empty.
QString NoImportText();

// For each field, the column whose name is the field's default name
// (compared without regard to case or surrounding blanks), else -1.
QVector<int> DefaultMapping(const QStringList &columnNames);

struct TImportResult {
    int Total = 0;       // records of the sheet
    int Done = 0;        // records gone through (inserted or skipped)
    int Inserted = 0;    // addresses stored (committed)
    QList<int> SkippedRows;   // worksheet row numbers of records not stored
    int Duplicates = 0;       // records of a receiver already there (stored or skipped)
    QStringList SkipReasons;  // why, one per skipped row
    bool Completed = false;   // every record gone through and stored
    bool Cancelled = false;
    QString Error;            // why the import stopped early (reading, saving)
    // "导入 N 个地址，跳过 M 行"
    QString Summary() const;
};

class TAddressImporter {
public:
    explicit TAddressImporter(TykIBConn *conn = nullptr);

    // Rows go in with one commit per batch of this many.
    static constexpr int kBatchSize = 1000;
    // Seats of one shop that skip repeats import one at a time: the A_Param
    // row of this name is the lease (data/DbLease.h) the running one holds.
    static const QString kLeaseName;
    // How long an import holds the lease without renewing it; a seat that
    // dies in the middle blocks the others for at most this long.
    static constexpr int kLeaseSecs = 120;
    // How long an import waits for another seat's import before it gives up.
    static constexpr int kWaitLimitSecs = 600;

    // Told after each record (records gone through, record count); answers
    // false to stop. What was inserted before stopping is kept.
    using Progress = std::function<bool(int done, int total)>;
    // Told before each pause while another seat's import holds the lease
    // (`holder` as TDbLease::HolderName gives it); answers false to give up, which
    // ends the run as cancelled with nothing stored.
    using Waiting = std::function<bool(const QString &holder)>;

    // Inserts one address per record. `mapping` holds, per field of
    // ImpFields(), the column index or -1 for "<不导入>" (empty text).
    TImportResult Run(TSheetReader &sheet, const QVector<int> &mapping, const Progress &progress = {});

    // Records of a receiver already in the address book, or met earlier in
    // the sheet, are listed as skipped instead of stored. Off by default:
    // they are only counted.
    void SetSkipDuplicates(bool skip) { FSkipDuplicates = skip; }
    void SetWaiting(const Waiting &waiting) { FWaiting = waiting; }

private:
    TykIBConn *FConn;
    bool FSkipDuplicates = false;
    Waiting FWaiting;
};

// "其他电脑 host（用户 …）" for a holder of the import lease as
// TDbLease::HolderName gives it, for messages that go on "正在导入地址".
QString ImportHolderText(const QString &holder);

// The matching parts of a record under a mapping.
TAddrKey ImportRowKey(const TSheetRow &row, const QVector<int> &mapping);

// How many records of the sheet are a receiver already in the address book
// or one met earlier in the sheet: asked before the import, so that the
// seller chooses to skip them. -1 with `error` when the book or the sheet
// cannot be read.
int CountDuplicateRows(TSheetReader &sheet, const QVector<int> &mapping, QString &error,
                       TykIBConn *conn = nullptr);

// The windowless import: the named sheet (the first when empty) of the
// file, each field from the column with its default name. False with a
// message for the user when the file or sheet cannot be read; otherwise
// the result says what was stored.
bool ImportAddressFile(const QString &fileName, const QString &sheetName, TImportResult &result, QString &error,
                       TykIBConn *conn = nullptr, bool skipDuplicates = false,
                       const TAddressImporter::Waiting &waiting = {});
