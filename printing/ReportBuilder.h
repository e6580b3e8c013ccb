#pragma once
// Turns a stored waybill template into a report: one page the size of the
// courier's form, one band that repeats for every row of the print buffer,
// one text object per printed field.

#include <QByteArray>
#include <QString>

class QIODevice;
class TykDataSet;
class TykReport;

class TReportBuilder {
public:
    // Neither the report nor the row set is owned.
    TReportBuilder(TykReport *report, TykDataSet *dataSet);
    ~TReportBuilder();
    TReportBuilder(const TReportBuilder &) = delete;
    TReportBuilder &operator=(const TReportBuilder &) = delete;

    // Empties the report; precedes AddVar and BuildReport of a new build.
    void Clear();
    // Sets a report variable to a text (kept as a string literal).
    void AddVar(const QString &name, const QString &value);
    // Reads a template stream and adds page, band and text objects.
    // EStreamError when the stream is damaged.
    void BuildReport(const QByteArray &stream);
    void BuildReport(QIODevice &stream);

    // Off when the report only goes to paper or PDF: the background, which
    // only the screen shows, is then not decoded at all.
    void SetForScreen(bool on) { FForScreen = on; }

    // Page margins in design pixels (5 mm and 8 mm).
    int MarginH() const { return FMarginH; }
    int MarginV() const { return FMarginV; }
    QString ReportVersion() const { return FReportVersion; }

private:
    TykReport *FReport;
    TykDataSet *FDataSet;
    QString FReportVersion;
    int FMarginH;
    int FMarginV;
    bool FForScreen = true;
};

// The report variables the preview sets before every build, from the
// settings' values (Var_SendCorp … Var_RptCustomInfo) and today's date.
struct TSenderVars {
    QString SendCorp, SendName, SendMobile, SendTel, SendZip, SendAddr;
    QString RptSignName, RptItemType, RptCustomInfo;
};
void AddReportVars(TReportBuilder &builder, const TSenderVars &vars, const class QDate &today);
