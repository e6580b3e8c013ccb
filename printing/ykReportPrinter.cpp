// Kept apart from the rest of the report: a program that only writes PDF
// files does not load the printing libraries.
#include "printing/ykReport.h"

#include <QPrinter>

bool TykReport::Print(QPrinter &printer, const TPrintCalibration &calibration) const
{
    printer.setFullPage(true);
    int from = 0, to = -1;
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        from = printer.fromPage() - 1;
        to = printer.toPage() - 1;
    }
    return Render(printer, false, from, to, calibration);
}
