/*
 * Prints a page of rulers and numbered cross-hairs and turns two measured crosses into a stored
 * calibration for one printer. PaintCalibrationPage draws on any painter in millimetres,
 * PrintCalibrationPage sets up a printer and calls it, and the dialog starts that from PrintPage.
 * The user then enters where two crosses really landed; accept hands both to ComputeCalibration
 * and saves the result in FStore under the printer's name. The name selected in cbPrinter is the
 * key for printing, showing, saving and clearing alike.
 */
#include "printing/PrintCalibrationFrm.h"
#include "util/MsgBox.h"
#include "util/SysUtils.h"
#include "util/ykErrors.h"

#include <QComboBox>
#include <QDate>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>

namespace {

// A printed line is this wide (millimetres): thin enough to measure its
// middle, thick enough for every printer to print it.
constexpr double kLineMM = 0.2;
// Length from the centre to one end, so each line of a cross is 16 mm long.
constexpr double kCrossArmMM = 8;

QString mm(double v)
{
    return QString::number(v, 'f', 1);
}

} // namespace

void PaintCalibrationPage(QPainter &painter, const QRectF &paper, const QString &printerName)
{
    const QSizeF size = CalibrationPaperMM();
    const double kx = paper.width() / size.width(), ky = paper.height() / size.height();
    // Turns paper millimetres into device coordinates. If the paper were 210 mm wide and drawn
    // 2100 units wide, kx would be 10 and x = 50 would land 500 units right of paper.left(). Both
    // axes are scaled on their own.
    auto at = [&](double x, double y) { return QPointF(paper.left() + x * kx, paper.top() + y * ky); };

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Flat caps end a line exactly at its end point; square ones would lengthen the ticks by half
    // the pen width.
    painter.setPen(QPen(Qt::black, kLineMM * kx, Qt::SolidLine, Qt::FlatCap));
    // Fonts in points: the device's resolution sizes them.
    QFont small(QStringLiteral("WenQuanYi Zen Hei"));
    small.setPointSizeF(6);
    QFont big = small;
    big.setPointSizeF(11);

    // Rulers: a tick every millimetre, longer every 5 and numbered every 10.
    painter.setFont(small);
    for (int x = 0; x <= int(size.width()); ++x) {
        // Tens are tested first, because they are multiples of 5 as well: 20 gets 6 mm, 25 gets 4
        // mm and 23 gets 2 mm.
        const double len = x % 10 == 0 ? 6 : x % 5 == 0 ? 4 : 2;
        painter.drawLine(at(x, 0), at(x, len));
        // 0 gets no number, as its label would hang over the corner of the paper.
        if (x % 10 == 0 && x > 0)
            painter.drawText(QRectF(at(x - 5, len + 0.5), at(x + 5, len + 4)), Qt::AlignHCenter | Qt::AlignTop,
                             QString::number(x));
    }
    for (int y = 0; y <= int(size.height()); ++y) {
        const double len = y % 10 == 0 ? 6 : y % 5 == 0 ? 4 : 2;
        painter.drawLine(at(0, y), at(len, y));
        if (y % 10 == 0 && y > 0)
            painter.drawText(QRectF(at(len + 0.5, y - 2), at(len + 10, y + 2)), Qt::AlignLeft | Qt::AlignVCenter,
                             QString::number(y));
    }

    for (int n = 1; n <= kCalibrationCrossCount; ++n) {
        const QPointF c = CalibrationCross(n);
        painter.drawLine(at(c.x() - kCrossArmMM, c.y()), at(c.x() + kCrossArmMM, c.y()));
        painter.drawLine(at(c.x(), c.y() - kCrossArmMM), at(c.x(), c.y() + kCrossArmMM));
        painter.drawEllipse(at(c.x(), c.y()), 3 * kx, 3 * ky);
        painter.setFont(big);
        // Right of the cross and below its arm, clear of the lines and the
        // circle; the cross near the right edge has its label on the left.
        const bool left = c.x() + 40 > size.width();
        const QRectF box = left ? QRectF(at(c.x() - 44, c.y() + 4), at(c.x() - 4, c.y() + 11))
                                : QRectF(at(c.x() + 4, c.y() + 4), at(c.x() + 44, c.y() + 11));
        painter.drawText(box, (left ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop,
                         QStringLiteral("%1 (%2, %3)").arg(n).arg(c.x()).arg(c.y()));
    }

    painter.setFont(big);
    const QStringList lines = {
        QStringLiteral("打印校准页"),
        QStringLiteral("打印机：%1    日期：%2")
            .arg(printerName.isEmpty() ? QStringLiteral("-") : printerName,
                 QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))),
        QStringLiteral("请用直尺量出任意两个十字线的中心到纸张左边 (X) 和上边 (Y) 的距离，"),
        QStringLiteral("以毫米为单位填入“打印校准”窗口。括号中是十字线应在的位置。"),
    };
    // Millimetres from the top; the four lines start at 150, 158, 166 and 174, each in a box 7 mm
    // high.
    double y = 150;
    for (const QString &line : lines) {
        painter.drawText(QRectF(at(30, y), at(200, y + 7)), Qt::AlignLeft | Qt::AlignTop, line);
        y += 8;
    }
    painter.restore();
}

// Sets the paper to the calibration size without margins, so that page coordinates start at the
// paper's corner. Answers false when painting cannot begin or does not end properly.
bool PrintCalibrationPage(QPrinter &printer)
{
    // ExactMatch below keeps a size close to a standard one from being replaced by it.
    printer.setFullPage(true);
    printer.setPageLayout(QPageLayout(QPageSize(CalibrationPaperMM(), QPageSize::Millimeter, QString(),
                                                QPageSize::ExactMatch),
                                      QPageLayout::Portrait, QMarginsF()));
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    PaintCalibrationPage(painter, QRectF(0, 0, printer.width(), printer.height()), printer.printerName());
    return painter.end();
}

TfrmPrintCalibration::TfrmPrintCalibration(QWidget *owner, const QStringList &printers, const QString &iniFile)
    : TfrmLocalizeDlg(owner), FStore(iniFile)
{
    setObjectName(QStringLiteral("frmPrintCalibration"));
    setWindowTitle(QStringLiteral("打印校准"));
    btnOK()->setText(QStringLiteral("保存"));
    btnCancel()->setText(QStringLiteral("关闭"));
    SetButtonRowPlace(ButtonRowPlace::Bottom);

    auto *printerBox = new QGroupBox(QStringLiteral("打印机"), this);
    cbPrinter = new QComboBox(printerBox);
    cbPrinter->setObjectName(QStringLiteral("cbPrinter"));
    // An empty list means the printers of this computer, so a caller cannot ask for a dialog
    // without printers by passing one.
    const QStringList names = printers.isEmpty() ? QPrinterInfo::availablePrinterNames() : printers;
    cbPrinter->addItems(names);
    // -1 when the default printer is not among those offered; the box then keeps its own
    // selection.
    const int def = names.indexOf(QPrinterInfo::defaultPrinterName());
    if (def >= 0)
        cbPrinter->setCurrentIndex(def);
    btnPrintPage = new QPushButton(QStringLiteral("打印校准页"), printerBox);
    btnPrintPage->setObjectName(QStringLiteral("btnPrintPage"));
    lbCurrent = new QLabel(printerBox);
    lbCurrent->setObjectName(QStringLiteral("lbCurrent"));
    lbCurrent->setWordWrap(true);
    btnClear = new QPushButton(QStringLiteral("清除"), printerBox);
    btnClear->setObjectName(QStringLiteral("btnClear"));
    btnClear->setToolTip(QStringLiteral("取消这台打印机的校准"));
    auto *printerGrid = new QGridLayout(printerBox);
    printerGrid->addWidget(cbPrinter, 0, 0);
    printerGrid->addWidget(btnPrintPage, 0, 1);
    printerGrid->addWidget(lbCurrent, 1, 0);
    printerGrid->addWidget(btnClear, 1, 1);
    printerGrid->setColumnStretch(0, 1);

    auto *measureBox = new QGroupBox(QStringLiteral("量得的十字线位置（毫米，从纸张左上角量起）"), this);
    auto *grid = new QGridLayout(measureBox);
    const QSizeF paper = CalibrationPaperMM();
    // Cross numbers, counted from 1, while the box's indexes count from 0; hence the -1 below.
    const int defaults[2] = {1, 3};
    for (int i = 0; i < 2; ++i) {
        cbCross[i] = new QComboBox(measureBox);
        cbCross[i]->setObjectName(QStringLiteral("cbCross%1").arg(i + 1));
        // The cross number is stored as the item's data, which accept reads back instead of the
        // index.
        for (int n = 1; n <= kCalibrationCrossCount; ++n)
            cbCross[i]->addItem(QStringLiteral("十字线 %1").arg(n), n);
        cbCross[i]->setCurrentIndex(defaults[i] - 1);
        auto spin = [measureBox](const QString &name, double max) {
            auto *s = new QDoubleSpinBox(measureBox);
            s->setObjectName(name);
            s->setDecimals(1);
            s->setSingleStep(0.5);
            s->setRange(0, max);
            s->setSuffix(QStringLiteral(" 毫米"));
            return s;
        };
        // The limits let a reading lie up to 50 mm beyond the paper size.
        edtX[i] = spin(QStringLiteral("edtX%1").arg(i + 1), paper.width() + 50);
        edtY[i] = spin(QStringLiteral("edtY%1").arg(i + 1), paper.height() + 50);
        // The fields start at the intended places, so the user only changes what the ruler shows
        // differently.
        const QPointF c = CalibrationCross(defaults[i]);
        edtX[i]->setValue(c.x());
        edtY[i]->setValue(c.y());
        grid->addWidget(cbCross[i], i, 0);
        grid->addWidget(new QLabel(QStringLiteral("X:"), measureBox), i, 1);
        grid->addWidget(edtX[i], i, 2);
        grid->addWidget(new QLabel(QStringLiteral("Y:"), measureBox), i, 3);
        grid->addWidget(edtY[i], i, 4);
    }
    grid->setColumnStretch(5, 1);

    auto note = [this](const QString &text) {
        auto *l = new QLabel(text, this);
        l->setWordWrap(true);
        return l;
    };
    ClientLayout()->addWidget(printerBox);
    ClientLayout()->addWidget(measureBox);
    ClientLayout()->addWidget(note(QStringLiteral("- 先打印校准页，再用直尺量出两个十字线中心到纸张左边 (X) 和上边 (Y) 的距离。")));
    ClientLayout()->addWidget(note(QStringLiteral("- 保存后，这台打印机打印的每一张快递单都按校准结果修正位置和比例；预览和PDF文件不受影响。")));
    ClientLayout()->addWidget(note(QStringLiteral("- 校准只保存在这台电脑上。")));

    // Connected after the box is filled, so filling it calls nothing; the last line of the
    // constructor sets the first text instead.
    connect(cbPrinter, &QComboBox::currentIndexChanged, this, &TfrmPrintCalibration::UpdateCurrent);
    connect(btnPrintPage, &QPushButton::clicked, this, &TfrmPrintCalibration::PrintPage);
    connect(btnClear, &QPushButton::clicked, this, &TfrmPrintCalibration::ClearCalibration);
    // Without a printer there is no name to print on or store under, so the three actions are
    // disabled.
    const bool any = cbPrinter->count() > 0;
    btnPrintPage->setEnabled(any);
    btnClear->setEnabled(any);
    btnOK()->setEnabled(any);
    UpdateCurrent();
}

void TfrmPrintCalibration::Execute(QWidget *owner)
{
    // The busy cursor covers building the dialog and must be gone before exec, which returns only
    // when the dialog closes.
    TBusyCursor busy;
    TfrmPrintCalibration dlg(owner);
    busy.Release();
    dlg.exec();
}

// Tells apart no printer, a printer without a stored calibration, and one with it. Has is asked
// first, so that Get is used only for a stored entry.
QString TfrmPrintCalibration::CurrentText() const
{
    const QString printer = cbPrinter->currentText();
    if (printer.isEmpty())
        return QStringLiteral("没有找到打印机。");
    if (!FStore.Has(printer))
        return QStringLiteral("当前校准：无");
    const TPrintCalibration c = FStore.Get(printer);
    // The first arg fills %1 and %2 together and the others fill the lowest place left. Scales get
    // four decimals because small errors matter: 1 mm in 200 is 1.0050, which one decimal would
    // show as 1.0.
    return QStringLiteral("当前校准：横向偏移 %1 毫米，纵向偏移 %2 毫米，横向比例 %3，纵向比例 %4")
        .arg(mm(c.OffsetX), mm(c.OffsetY))
        .arg(c.ScaleX, 0, 'f', 4)
        .arg(c.ScaleY, 0, 'f', 4);
}

void TfrmPrintCalibration::UpdateCurrent()
{
    lbCurrent->setText(CurrentText());
}

void TfrmPrintCalibration::PrintPage()
{
    const QString name = cbPrinter->currentText();
    if (name.isEmpty())
        return;
    QPrinter printer(QPrinter::HighResolution);
    printer.setPrinterName(name);
    printer.setDocName(QStringLiteral("打印校准页"));
    TBusyCursor busy;
    // The name is read back first: if the printer object did not take it, nothing is printed,
    // rather than a page on some other device that would be measured for the wrong printer.
    const bool printed = printer.printerName() == name && PrintCalibrationPage(printer);
    // Released before the message box, so the user does not answer it under a busy cursor.
    busy.Release();
    if (!printed)
        ShowError(QStringLiteral("打印失败：打印机“%1”无法使用！").arg(name));
}

// Works in the order compute, store, close. Each failure returns before the base accept, which
// leaves the dialog open with the entered values.
void TfrmPrintCalibration::accept()
{
    const QString printer = cbPrinter->currentText();
    if (printer.isEmpty())
        return;
    TCrossMeasure m[2];
    // Pairs the number of the chosen cross with its measured centre, in millimetres from the
    // paper's left and top edges.
    for (int i = 0; i < 2; ++i)
        m[i] = {cbCross[i]->currentData().toInt(), QPointF(edtX[i]->value(), edtY[i]->value())};
    TPrintCalibration c;
    // An empty text means success; `c` is stored only then.
    const QString error = ComputeCalibration(m[0], m[1], c);
    if (!error.isEmpty()) {
        ShowError(error);
        return;
    }
    try {
        FStore.Set(printer, c);
    } catch (const EykError &e) {
        ShowError(QStringLiteral("无法保存打印校准：") + e.message());
        return;
    }
    TfrmLocalizeDlg::accept();
}

void TfrmPrintCalibration::ClearCalibration()
{
    const QString printer = cbPrinter->currentText();
    try {
        FStore.Clear(printer);
    } catch (const EykError &e) {
        ShowError(QStringLiteral("无法清除打印校准：") + e.message());
    }
    // Runs after a failure too, so the label shows what the store holds rather than what was
    // attempted.
    UpdateCurrent();
}
