#include "printing/RptPreviewFrm.h"
#include "data/Entities.h"
#include "data/dmMain.h"
#include "printing/PrintRequest.h"
#include "printing/ReportBuilder.h"
#include "settings/U_Param.h"
#include "util/MsgBox.h"
#include "util/SysUtils.h"
#include "util/ykErrors.h"

#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDate>
#include <QGraphicsView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QScrollBar>
#include <QStackedWidget>
#include <QDir>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

const char *const kZoomChoices = "200%,150%,100%,75%,50%,25%,页宽,整页,双页";
const double kFixedZoom[] = {2.0, 1.5, 1.0, 0.75, 0.5, 0.25};

// Tool bar pictures, drawn so that no outside artwork is needed.
enum class TNavIcon { First, Prior, Next, Last };

QIcon navIcon(TNavIcon kind)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x2B, 0x4E, 0x85), 1));
    p.setBrush(QColor(0x3E, 0x6A, 0xAA));
    const bool left = kind == TNavIcon::First || kind == TNavIcon::Prior;
    const bool bar = kind == TNavIcon::First || kind == TNavIcon::Last;
    QPainterPath tri;
    if (left) {
        tri.moveTo(11.5, 3.5);
        tri.lineTo(4.5, 8);
        tri.lineTo(11.5, 12.5);
    } else {
        tri.moveTo(4.5, 3.5);
        tri.lineTo(11.5, 8);
        tri.lineTo(4.5, 12.5);
    }
    tri.closeSubpath();
    if (bar)
        tri.translate(left ? 1.5 : -1.5, 0);
    p.drawPath(tri);
    if (bar)
        p.drawRect(left ? QRectF(2.5, 3.5, 1.5, 9) : QRectF(12, 3.5, 1.5, 9));
    return QIcon(pm);
}

QIcon printIcon()
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor edge(0x4A, 0x4A, 0x4A);
    // Paper going in at the top.
    p.setPen(QPen(edge, 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(4.5, 1.5, 7, 5));
    // The printer's body.
    p.setBrush(QColor(0x9A, 0xA7, 0xB8));
    p.drawRoundedRect(QRectF(1.5, 6.5, 13, 6), 1.5, 1.5);
    // The printed sheet coming out.
    p.setBrush(Qt::white);
    p.drawRect(QRectF(4.5, 10.5, 7, 4));
    p.setPen(QPen(QColor(0x3E, 0x6A, 0xAA), 1));
    p.drawLine(QPointF(6, 12.5), QPointF(10, 12.5));
    // Power light.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3C, 0xB0, 0x4A));
    p.drawEllipse(QRectF(11.5, 8, 2, 2));
    return QIcon(pm);
}

} // namespace

TfrmRptPreview::TfrmRptPreview(QWidget *parent) : TfrmLocalizeSDI(parent)
{
    setObjectName(QStringLiteral("frmRptPreview"));
    setWindowTitle(QStringLiteral("打印快递单"));

    // Tool bar: zoom list, page moves, print.
    cbZoom = new QComboBox(this);
    cbZoom->setObjectName(QStringLiteral("cbZoom"));
    cbZoom->addItems(QString::fromUtf8(kZoomChoices).split(QLatin1Char(',')));
    cbZoom->setCurrentIndex(zc100);
    cbZoom->setMinimumContentsLength(5);
    cbZoom->setFocusPolicy(Qt::ClickFocus);
    FZoomAction = tbOperate()->addWidget(cbZoom);
    FZoomAction->setObjectName(QStringLiteral("actZoom"));
    FZoomAction->setText(QStringLiteral("Zoom"));
    tbOperate()->addSeparator();

    auto makeAction = [this](const char *name, const QString &text, const QIcon &icon) {
        auto *a = new QAction(icon, text, this);
        a->setObjectName(QString::fromLatin1(name));
        tbOperate()->addAction(a);
        return a;
    };
    actFirst = makeAction("actFirst", QStringLiteral("第一页"), navIcon(TNavIcon::First));
    actPrior = makeAction("actPrior", QStringLiteral("上一页"), navIcon(TNavIcon::Prior));
    actNext = makeAction("actNext", QStringLiteral("下一页"), navIcon(TNavIcon::Next));
    actLast = makeAction("actLast", QStringLiteral("最后一页"), navIcon(TNavIcon::Last));
    tbOperate()->addSeparator();
    actPrint = makeAction("actPrint", QStringLiteral("打印"), printIcon());
    actPrint->setToolTip(QStringLiteral("打印"));
    actPrint->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));

    // The preview area over the default printer.
    rptPreview = new QPrintPreviewWidget(&FPreviewPrinter, this);
    rptPreview->setObjectName(QStringLiteral("rptPreview"));
    FView = rptPreview->findChild<QGraphicsView *>();
    if (FView) {
        FView->viewport()->installEventFilter(this);
        // Scrolled by the seller: the page in view is the current one. At a
        // small zoom several pages are in view, and the page our own paging
        // went to must stay current, or 下一页 would skip the ones below it.
        connect(FView->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
            if (!FPaging)
                FPage = FTwoPages ? 2 * rptPreview->currentPage() - 1 : rptPreview->currentPage();
            UpdateStatus();
        });
        setFocusProxy(FView);
    }
    // The preview widget keeps the pages it was last given when nothing is
    // painted, so a request without pages shows this instead.
    FEmptyPanel = new QLabel(QStringLiteral("没有可预览的快递单。"), this);
    FEmptyPanel->setObjectName(QStringLiteral("lbNoPages"));
    FEmptyPanel->setAlignment(Qt::AlignCenter);
    FEmptyPanel->setAutoFillBackground(true);
    {
        // The same desk colour as behind the pages.
        QPalette pal = FEmptyPanel->palette();
        const QBrush desk = FView ? FView->backgroundBrush() : QBrush();
        pal.setBrush(QPalette::Window, desk.style() != Qt::NoBrush ? desk : pal.brush(QPalette::Dark));
        pal.setColor(QPalette::WindowText, Qt::white);
        FEmptyPanel->setPalette(pal);
    }
    FPreviewStack = new QStackedWidget(this);
    FPreviewStack->addWidget(rptPreview);
    FPreviewStack->addWidget(FEmptyPanel);
    FPreviewStack->setCurrentWidget(FEmptyPanel);
    ClientLayout()->addWidget(FPreviewStack, 1);

    sbStatus = new QStatusBar(this);
    sbStatus->setObjectName(QStringLiteral("sbStatus"));
    sbStatus->setSizeGripEnabled(false);
    FStatusLabel = new QLabel(sbStatus);
    FStatusLabel->setContentsMargins(4, 0, 4, 0);
    sbStatus->addWidget(FStatusLabel, 1);
    FPrintedLabel = new QLabel(sbStatus);
    FPrintedLabel->setObjectName(QStringLiteral("lbPrinted"));
    FPrintedLabel->setContentsMargins(4, 0, 4, 0);
    FPrintedLabel->hide();
    sbStatus->addPermanentWidget(FPrintedLabel);
    ClientLayout()->addWidget(sbStatus);

    pmPreview = new QMenu(this);
    pmPreview->setObjectName(QStringLiteral("pmPreview"));
    for (int i = 0; i < cbZoom->count(); ++i)
        connect(pmPreview->addAction(cbZoom->itemText(i)), &QAction::triggered, this, [this, i] { PopupZoom(i); });

    connect(cbZoom, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!FUpdating && index >= 0)
            ApplyZoom(index);
    });
    connect(actFirst, &QAction::triggered, this, [this] { GoToPage(1); });
    connect(actPrior, &QAction::triggered, this, [this] { GoToPage(CurrentPage() - Step()); });
    connect(actNext, &QAction::triggered, this, [this] { GoToPage(CurrentPage() + Step()); });
    connect(actLast, &QAction::triggered, this, [this] { GoToPage(PageCount()); });
    connect(actPrint, &QAction::triggered, this, &TfrmRptPreview::Print);
    connect(rptPreview, &QPrintPreviewWidget::paintRequested, this, &TfrmRptPreview::PaintRequested);
    connect(rptPreview, &QPrintPreviewWidget::previewChanged, this, &TfrmRptPreview::UpdateStatus);

    // The wheel scrolls the pages wherever it turns on the screen, also over
    // the zoom list, which would otherwise change the zoom.
    for (QWidget *w : findChildren<QWidget *>())
        if (!w->isWindow() && w != rptPreview && !rptPreview->isAncestorOf(w) && !w->isAncestorOf(rptPreview))
            w->installEventFilter(this);

    TdmMain *dm = TdmMain::Instance();
    FBuilder = std::make_unique<TReportBuilder>(&FReport, dm ? dm->cdsCustAddr() : nullptr);
    ApplyZoom(zc100);
    UpdateStatus();
}

TfrmRptPreview::~TfrmRptPreview()
{
    // The preview paints from our report and printer, which go before the
    // child widgets would. Its view is let go first: the viewport still has
    // events while the view is being taken down, and our filter must not ask
    // a half-destroyed view for it.
    if (FView)
        FView->viewport()->removeEventFilter(this);
    FView = nullptr;
    delete rptPreview;
    rptPreview = nullptr;
    FBuilder.reset();
    if (TdmMain *dm = TdmMain::Instance())
        if (TykDataSet *buffer = dm->cdsCustAddr(); buffer && buffer->Active())
            buffer->EmptyDataSet();
}

QString TfrmRptPreview::PrintedText() const
{
    return FPrintedLabel->text();
}

QString TfrmRptPreview::StatusText() const
{
    return FStatusLabel->text();
}

void TfrmRptPreview::showEvent(QShowEvent *event)
{
    TfrmLocalizeSDI::showEvent(event);
    RefreshReport();
}

void TfrmRptPreview::RefreshReport()
{
    TdmMain *dm = TdmMain::Instance();
    if (!dm || dm->G_TickPreview == FTick)
        return;
    const qint64 tick = dm->G_TickPreview;
    FBuilder->Clear();
    const TAppParam *param = AppParam();
    AddReportVars(*FBuilder, param ? SenderVarsFrom(*param) : TSenderVars(), QDate::currentDate());
    const QString err = LoadAndBuild(dm->cdsCustAddr() ? dm->cdsCustAddr()->Tag() : 0);
    if (!err.isEmpty()) {
        // The print buffer already holds the new rows: neither the old
        // report nor a half-built one may show or print them.
        FBuilder->Clear();
        ShowPages();
        // After the showing is done, so the host has released its busy
        // cursor and drawing freeze; FTick stays, the next showing retries.
        QTimer::singleShot(0, this, [err] { ShowError(err); });
        return;
    }
    // What is shown is what prints, also after the next request has emptied
    // or refilled the print buffer behind this screen.
    FReport.Prepare();
    ShowPages();
    GoToPage(1);
    FTick = tick;
}

void TfrmRptPreview::ShowPages()
{
    FHasPages = FReport.PageCount() > 0;
    // A template without a paper size gives pages of no size: they are
    // there and counted, but there is nothing to lay out on screen, and the
    // preview would go on showing the last request's pages.
    const bool paper = !FReport.PageSizeMM(0).isEmpty();
    if (FHasPages && paper)
        rptPreview->updatePreview();
    FEmptyPanel->setText(FHasPages && !paper ? QStringLiteral("快递单模板没有设置纸张大小，无法显示。")
                                             : QStringLiteral("没有可预览的快递单。"));
    FPreviewStack->setCurrentWidget(FHasPages && paper ? static_cast<QWidget *>(rptPreview) : FEmptyPanel);
    UpdateStatus();
}

int TfrmRptPreview::PageCount() const
{
    return FHasPages ? FReport.PageCount() : 0;
}

QString TfrmRptPreview::LoadAndBuild(int reportId)
{
    TxA_Report rpt;
    if (!rpt.GetObject(reportId)) {
        if (rpt.ErrMsg().isEmpty())
            return QStringLiteral("快递单模板不存在或已被删除，无法预览！");
        return QStringLiteral("读取快递单模板失败：") + rpt.ErrMsg();
    }
    QByteArray content;
    if (!rpt.BlobRead(QStringLiteral("Content"), content))
        return QStringLiteral("读取快递单模板失败：") + rpt.ErrMsg();
    try {
        FBuilder->BuildReport(content);
    } catch (const EykError &e) {
        return QStringLiteral("快递单模板已损坏，无法预览：") + e.message();
    }
    FReport.Name = rpt.RptName();
    SetFormDesc(rpt.RptName());
    return QString();
}

void TfrmRptPreview::PaintRequested(QPrinter *printer)
{
    // No rows, no pages: without a painter the preview stays empty.
    if (FReport.PageCount() <= 0)
        return;
    if (!FTwoPages) {
        FReport.Render(*printer, /*screen*/ true);
        return;
    }
    // 双页: the preview's own facing view leaves the first page alone on
    // the right. Each sheet of the preview carries two waybills side by
    // side instead, the first with the second, the third with the fourth.
    const QSizeF mm = FReport.PageSizeMM(0);
    if (mm.isEmpty())
        return;
    const double gapMM = 6;
    const QPageSize sheet(QSizeF(2 * mm.width() + gapMM, mm.height()), QPageSize::Millimeter, QString(),
                          QPageSize::ExactMatch);
    printer->setPageLayout(QPageLayout(sheet, QPageLayout::Portrait, QMarginsF()));
    QPainter painter;
    if (!painter.begin(printer))
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const double w = printer->width(), h = printer->height();
    const double pageW = w * mm.width() / sheet.size(QPageSize::Millimeter).width();
    const int count = FReport.PageCount();
    for (int p = 0; p < count; p += 2) {
        if (p > 0)
            printer->newPage();
        FReport.PaintPage(painter, p, QRectF(0, 0, pageW, h), true);
        if (p + 1 < count) {
            // The gap is the desk between two sheets of paper.
            painter.fillRect(QRectF(pageW, 0, w - 2 * pageW, h), rptPreview->palette().color(QPalette::Dark));
            FReport.PaintPage(painter, p + 1, QRectF(w - pageW, 0, pageW, h), true);
        } else {
            painter.fillRect(QRectF(pageW, 0, w - pageW, h), rptPreview->palette().color(QPalette::Dark));
        }
    }
    painter.end();
}

void TfrmRptPreview::UpdateStatus()
{
    if (!rptPreview)
        return;
    const int count = PageCount();
    const int current = count > 0 ? CurrentPage() : 0;
    if (FTwoPages && current < count)
        FStatusLabel->setText(QStringLiteral("页 %1-%2 / %3").arg(current).arg(current + 1).arg(count));
    else
        FStatusLabel->setText(QStringLiteral("页 %1 / %2").arg(current).arg(count));
    UpdateActions();
}

void TfrmRptPreview::UpdateActions()
{
    // A hidden screen's actions stay off (the host switched them off).
    if (!rptPreview || !isEnabled())
        return;
    const int count = PageCount();
    const int current = count > 0 ? CurrentPage() : 0;
    actFirst->setEnabled(current > 1);
    actPrior->setEnabled(current > 1);
    actNext->setEnabled(current + Step() <= count);
    actLast->setEnabled(current + Step() <= count);
    actPrint->setEnabled(count > 0);
}

void TfrmRptPreview::GoToPage(int page)
{
    const int count = PageCount();
    if (count <= 0)
        return;
    FPage = qBound(1, page, count);
    // Two waybills a sheet: a sheet begins with an odd page.
    if (FTwoPages)
        FPage -= (FPage - 1) % 2;
    FPaging = true;
    rptPreview->setCurrentPage(FTwoPages ? (FPage + 1) / 2 : FPage);
    FPaging = false;
    UpdateStatus();
}

int TfrmRptPreview::Step() const
{
    return FTwoPages ? 2 : 1;
}

int TfrmRptPreview::CurrentPage() const
{
    const int count = PageCount();
    return count > 0 ? qBound(1, FPage, count) : 0;
}

void TfrmRptPreview::ApplyZoom(int choice)
{
    if (choice >= zc200 && choice <= zc25) {
        rptPreview->setViewMode(QPrintPreviewWidget::SinglePageView);
        rptPreview->setZoomFactor(kFixedZoom[choice]);
    } else if (choice == zcPageWidth) {
        rptPreview->setViewMode(QPrintPreviewWidget::SinglePageView);
        rptPreview->fitToWidth();
    } else if (choice == zcWholePage) {
        rptPreview->setViewMode(QPrintPreviewWidget::SinglePageView);
        rptPreview->fitInView();
    }
    const bool two = choice == zcTwoPages;
    if (two != FTwoPages) {
        // The sheets change: the page in view stays in view.
        const int page = CurrentPage();
        FTwoPages = two;
        rptPreview->updatePreview();
        GoToPage(page);
    }
    if (two) {
        rptPreview->setViewMode(QPrintPreviewWidget::SinglePageView);
        rptPreview->fitInView();
    }
}

void TfrmRptPreview::PopupZoom(int choice)
{
    ApplyZoom(choice);
    FUpdating = true;
    cbZoom->setCurrentIndex(choice);
    FUpdating = false;
}

void TfrmRptPreview::Print()
{
    const int count = PageCount();
    if (count <= 0)
        return;
    // Not the printer's fault: there is no paper to choose a printer for.
    if (FReport.PageSizeMM(0).isEmpty()) {
        ShowError(QStringLiteral("无法打印：") + NoPaperSizeText());
        return;
    }
    if (!FPrinter)
        FPrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
    FPrinter->setDocName(FReport.Name);
    bool accepted;
    if (FPrintDialogHook) {
        accepted = FPrintDialogHook(*FPrinter, count);
    } else {
        QPrintDialog dlg(FPrinter.get(), this);
        dlg.setMinMax(1, count);
        dlg.setOption(QAbstractPrintDialog::PrintPageRange);
        dlg.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
        accepted = dlg.exec() == QDialog::Accepted;
    }
    if (!accepted)
        return;
    TBusyCursor busy;
    const TPrintCalibration calibration = TPrintCalibrationStore().Get(CalibrationPrinterName(*FPrinter));
    const bool printed = FReport.Print(*FPrinter, calibration);
    busy.Release();
    if (!printed) {
        ShowError(QStringLiteral("打印失败：打印机“%1”无法使用！").arg(FPrinter->printerName()));
        return;
    }
    // A file appears nowhere on the screen otherwise: say where it went.
    const QString file = FPrinter->outputFileName();
    FPrintedLabel->setText(file.isEmpty() ? QStringLiteral("已发送到打印机：%1").arg(FPrinter->printerName())
                                          : QStringLiteral("已打印到文件：%1").arg(QDir::toNativeSeparators(file)));
    FPrintedLabel->setToolTip(FPrintedLabel->text());
    FPrintedLabel->show();
}

QString TfrmRptPreview::CalibrationPrinterName(const QPrinter &printer) const
{
    return printer.outputFormat() == QPrinter::NativeFormat && printer.outputFileName().isEmpty() ? printer.printerName()
                                                                                                 : QString();
}

void TfrmRptPreview::ForwardWheel(QWheelEvent *event)
{
    event->accept();
    if (!FView)
        return;
    // Sent, not posted: a sent wheel event does not travel up to its
    // parents again, so one the preview leaves (at its end) stops there.
    QWidget *vp = FView->viewport();
    QWheelEvent copy(vp->mapFromGlobal(event->globalPosition()), event->globalPosition(), event->pixelDelta(),
                     event->angleDelta(), event->buttons(), event->modifiers(), event->phase(), event->inverted(),
                     event->source());
    QCoreApplication::sendEvent(vp, &copy);
}

void TfrmRptPreview::wheelEvent(QWheelEvent *event)
{
    ForwardWheel(event);
}

bool TfrmRptPreview::eventFilter(QObject *watched, QEvent *event)
{
    if (FView && watched == FView->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            FView->setFocus(Qt::MouseFocusReason);
            break;
        case QEvent::ContextMenu:
            pmPreview->popup(static_cast<QContextMenuEvent *>(event)->globalPos());
            return true;
        default:
            break;
        }
    } else if (event->type() == QEvent::Wheel) {
        ForwardWheel(static_cast<QWheelEvent *>(event));
        return true;
    }
    return TfrmLocalizeSDI::eventFilter(watched, event);
}
