#pragma once
// A print request: the address rows go into the print buffer, and each
// address row records the template, the courier and (when so configured)
// the "printed" label at the moment of the request.

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>

class TykDataSet;
class TxA_CustAddr;
class TAppParam;
struct TSenderVars;

// Reads one field of an address row by name.
using TAddrField = std::function<QVariant(const QString &field)>;

// Appends one row to the print buffer: the address's own fields, RecvStreet
// := the stored street address, RecvAddr := province + city + district +
// street joined without separators.
void AddPrintRow(TykDataSet &buffer, const TAddrField &addr);
// The fields of a row in the print buffer that AddPrintRow fills, and an
// address's values for them in that order.
const QStringList &PrintRowFields();
QVector<QVariant> PrintRowValues(const TAddrField &addr);
void AddPrintRow(TykDataSet &buffer, const TxA_CustAddr &addr);

// What an address row takes from the template it is printed with.
struct TPrintTemplate {
    int ReportID = 0;
    QString RptName;
    QString SenderName;
    QString SenderCode;
};
struct TAddressPrintMark {
    int ReportID = 0;
    QString SenderName;
    QString SenderCode; // empty: leave the row's code unchanged
    bool SetLabel = false;
    int Label = 0;
};
// The template's courier when it has a code, else the template's name as
// the courier name with the code left alone; the label when printing
// labels are on.
TAddressPrintMark PrintMarkFor(const TPrintTemplate &tpl, bool labelPrintEnabled, int labelPrintIndex);

// The sender and report variables from the settings.
TSenderVars SenderVarsFrom(const TAppParam &param);

// Windowless printing: fills the print buffer from the given address rows
// (all rows in key order when `ids` is empty), builds the report with the
// template and writes a PDF; only once the PDF is written does each row
// record the template as the address book does. Needs an open data module
// with its settings, read from the database (otherwise the settings'
// LoadErrorText is the reason). Returns an empty text on success, else the
// reason (nothing is recorded then).
QString PrintAddressesToPdf(const QString &pdfFile, int templateId, const QList<int> &ids);

// Why a windowless print did nothing: no address to print.
QString NothingToPrintText();
// Why a template without a paper size cannot print.
QString NoPaperSizeText();
