// The first start of a new seller on the shipped database, through the real
// main window: the guide offers the built-in templates, and finished with
// the test print ticked, the address book prints its top row once on the
// chosen one; from the preview the waybill goes to paper (here a PDF).

#include "addressbook/CustAddrFrm.h"
#include "app/BvClientFrm.h"
#include "data/Entities.h"
#include "data/dmMain.h"
#include "import/GuideFrm.h"
#include "import/ykWizard.h"
#include "printing/RptPreviewFrm.h"
#include "settings/U_Param.h"
#include "tests/TestSupport.h"
#include "ui/PopHintFrm.h"
#include "util/MsgBox.h"
#include "widgets/ykComboBoxTag.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

QString pdfText(const QString &pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

TEST(GuidePrint, FirstStartToATestWaybillOnTheFirstBuiltInTemplate)
{
    ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
    RegisterAppParamService();
    QStringList boxes;
    SetMsgBoxHandler([&boxes](MsgKind, const QString &, const QString &text) {
        boxes << text;
        return false;
    });
    auto dm = std::make_unique<TdmMain>();
    ASSERT_TRUE(dm->DBConnected()) << dm->ErrMessage().toStdString();
    ASSERT_TRUE(AppParam()->FirstUse());

    // The templates as shipped, and one address to print (from an import,
    // say), with a second below it that must not print.
    TxA_Report first;
    {
        TykQuery q;
        ASSERT_TRUE(first.OpenQuery(q, QStringLiteral("ReportID"), QStringLiteral("ASort"), {}, QStringLiteral("RptType = 1")));
        ASSERT_GT(q.RecordCount(), 0);
        ASSERT_TRUE(first.GetObject(q.Value(0, 0).toInt()));
    }
    ASSERT_EQ(first.RptName(), QStringLiteral("通用快递单 230×127"));
    TxA_CustAddr top, below;
    top.SetRecvName(QStringLiteral("欧阳晓明"));
    top.SetRecvMobile(QStringLiteral("13800001111"));
    top.SetRecvAddr(QStringLiteral("文三路478号华星时代广场A座1201室"));
    top.SetReportID(0);
    ASSERT_TRUE(top.Insert());
    below.SetRecvName(QStringLiteral("李四"));
    below.SetReportID(0);
    ASSERT_TRUE(below.Insert());

    auto win = std::make_unique<TfrmBvClient>();
    win->tmrRunOnce->stop();
    win->SetProcessLauncher([](const QString &, const QStringList &) { return true; });
    win->resize(1100, 760);
    win->show();

    // The seller: not on the platform, the Excel step skipped, the sender
    // typed, the test print ticked on the template the guide proposes.
    int guides = 0;
    QString offered;
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        TfrmGuide *g = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<TfrmGuide *>(w); d && d->isVisible())
                g = d;
        if (!g)
            return;
        answer.stop();
        ++guides;
        g->chkTaobao->setChecked(false);
        g->chkSkipExcel->setChecked(true);
        for (int i = 0; i < 6 && g->pcGuide->currentIndex() != TfrmGuide::pgSender; ++i)
            g->wizGuide->btnNext()->click();
        g->edtSendName->setText(QStringLiteral("诸葛晓峰"));
        g->edtSendMobile->setText(QStringLiteral("13900002222"));
        g->edtSendAddr->setText(QStringLiteral("浙江省杭州市余杭区文一西路998号"));
        g->wizGuide->btnNext()->click();
        if (!g->wizGuide->Finished())
            return;
        // On the box itself, where a seller clicks.
        QTest::mouseClick(g->chkPrintDemo, Qt::LeftButton, {}, QPoint(8, g->chkPrintDemo->height() / 2));
        EXPECT_TRUE(g->chkPrintDemo->isChecked());
        offered = g->cbxTemplateSelect->currentText();
        g->wizGuide->btnNext()->click();
    });
    answer.start();
    win->tmrRunOnce->start(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !AppParam()->FirstUse() && AppParam()->GuideReportID() == 0; }));
    EXPECT_EQ(guides, 1);
    EXPECT_EQ(offered, first.RptName());
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();

    // The preview of exactly the top row on that template.
    ASSERT_TRUE(QTest::qWaitFor([&] { return qobject_cast<TfrmRptPreview *>(win->CurrentScreen()) != nullptr; }));
    auto *preview = qobject_cast<TfrmRptPreview *>(win->CurrentScreen());
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview->PageCount() > 0; }));
    EXPECT_EQ(preview->PageCount(), 1);
    EXPECT_EQ(preview->Report().Name, first.RptName());
    TxA_CustAddr printed;
    ASSERT_TRUE(printed.GetObject(top.CustAddrID()));
    EXPECT_EQ(printed.ReportID(), first.ReportID());
    ASSERT_TRUE(printed.GetObject(below.CustAddrID()));
    EXPECT_EQ(printed.ReportID(), 0);
    const qint64 stamp = dm->G_TickPreview;

    // 打印 in the preview: the waybill with the recipient and the sender
    // typed in the guide.
    const QString pdf = TestHomeDir() + QStringLiteral("/guide-test-waybill.pdf");
    preview->SetPrintDialogHook([&pdf](QPrinter &printer, int) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
    });
    preview->actPrint->trigger();
    const QString text = pdfText(pdf);
    EXPECT_TRUE(text.contains(QStringLiteral("欧阳晓明"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("诸葛晓峰"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("李四"))) << text.toStdString();

    // Once: the address book closed and opened again prints nothing.
    win->actCustAddr->trigger();
    ASSERT_NE(qobject_cast<TfrmCustAddr *>(win->CurrentScreen()), nullptr);
    win->actCloseWindow->trigger();
    ASSERT_EQ(win->IndexOfScreenClass(TfrmCustAddr::staticMetaObject), -1);
    win->actCustAddr->trigger();
    ASSERT_NE(qobject_cast<TfrmCustAddr *>(win->CurrentScreen()), nullptr);
    QApplication::processEvents();
    EXPECT_EQ(dm->G_TickPreview, stamp);
    EXPECT_EQ(AppParam()->GuideReportID(), 0);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();

    FreeOpenPopHints();
    win.reset();
    dm.reset();
    SetMsgBoxHandler({});
}
