#pragma once
// The print preview screen "打印快递单": shows the waybills of the current
// print request page by page and sends them to the printer.
//
// A print request is the print buffer (rows and Tag = ReportID of the
// template) plus a new G_TickPreview on the data module; each showing of
// the screen rebuilds the report once per new stamp.

#include "ui/LocalizeFrm.h"
#include "printing/ykReport.h"

#include <QPrinter>

#include <functional>
#include <memory>

class QAction;
class QComboBox;
class QGraphicsView;
class QLabel;
class QMenu;
class QPrintPreviewWidget;
class QStackedWidget;
class QStatusBar;
class TReportBuilder;

class TfrmRptPreview : public TfrmLocalizeSDI {
    Q_OBJECT
public:
    // Indices of the zoom choices.
    enum TZoomChoice { zc200, zc150, zc100, zc75, zc50, zc25, zcPageWidth, zcWholePage, zcTwoPages };

    explicit TfrmRptPreview(QWidget *parent = nullptr);
    ~TfrmRptPreview() override;

    const TykReport &Report() const { return FReport; }
    qint64 Tick() const { return FTick; }
    QString StatusText() const;
    // Where the last print went ("已打印到文件：…"); empty before one.
    QString PrintedText() const;
    // The page paging goes on from: the one paged to, or the one the seller
    // scrolled into view.
    int CurrentPage() const;
    // Pages per sheet of the preview: two in 双页.
    int Step() const;
    // Pages shown (0 when the request has none or its template failed).
    int PageCount() const;

    // Asks where to print (printer, copies, pages) and prints; replaced by
    // tests, which cannot answer a modal dialog.
    using TPrintDialogHook = std::function<bool(QPrinter &printer, int pageCount)>;
    void SetPrintDialogHook(TPrintDialogHook hook) { FPrintDialogHook = std::move(hook); }

    void UpdateActions() override;

    QComboBox *cbZoom;
    QAction *FZoomAction; // the zoom list on the tool bar
    QAction *actFirst;
    QAction *actPrior;
    QAction *actNext;
    QAction *actLast;
    QAction *actPrint;
    QPrintPreviewWidget *rptPreview;
    QMenu *pmPreview;
    QStatusBar *sbStatus;

protected:
    void showEvent(QShowEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Virtual so that tests can see how often a zoom is applied.
    virtual void ApplyZoom(int choice);
    // The printer whose calibration the print gets; none for output to a
    // file, which no printer's error should bend. Virtual so that tests,
    // which have no printer, can name one.
    virtual QString CalibrationPrinterName(const QPrinter &printer) const;

private:
    void RefreshReport();
    QString LoadAndBuild(int reportId);
    void ShowPages();
    void PaintRequested(QPrinter *printer);
    void UpdateStatus();
    void GoToPage(int page);
    void PopupZoom(int choice);
    void Print();
    void ForwardWheel(QWheelEvent *event);

    TykReport FReport; // rptMain
    std::unique_ptr<TReportBuilder> FBuilder;
    qint64 FTick = 0;
    bool FUpdating = false;
    QPrinter FPreviewPrinter;
    std::unique_ptr<QPrinter> FPrinter; // the user's printer choice, kept between prints
    TPrintDialogHook FPrintDialogHook;
    QGraphicsView *FView = nullptr; // the preview's scroll area
    QLabel *FStatusLabel;
    QLabel *FPrintedLabel; // where the last print went
    int FPage = 1;
    bool FTwoPages = false; // 双页: two waybills on each sheet of the preview
    bool FPaging = false;
    QStackedWidget *FPreviewStack;
    QLabel *FEmptyPanel;
    bool FHasPages = false;
};
