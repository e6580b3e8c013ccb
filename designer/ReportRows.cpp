/*
 * Overwrites a row's identity fields and inserts it, so content copied from another template goes
 * along.
 */
#include "designer/ReportRows.h"
#include "data/Entities.h"

#include <QDateTime>

bool InsertUserTemplate(TxA_Report &row, const QString &name)
{
    row.SetReportID(row.GetGenValue());
    row.SetRptType(kUserTemplate);
    row.SetRptName(name);
    row.SetCTime(QDateTime::currentDateTime());
    row.SetASort(row.ReportID());
    return row.Insert();
}
