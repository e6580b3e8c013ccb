// A new seller's first day, through the real screens of the main window on
// a fresh seed database: a template from the designer, the sender from the
// settings screen, the template in the address book's print menu, and a
// waybill printed from a script with both where the designer put them.
#include "app/BvClientFrm.h"
#include "addressbook/CustAddrFrm.h"
#include "designer/DesignLabel.h"
#include "designer/RptDesignFrm.h"
#include "options/OptionFrm.h"
#include "data/Entities.h"
#include "data/dmMain.h"
#include "settings/U_Param.h"
#include "templates/TemplateData.h"
#include "tests/TestSupport.h"
#include "util/MsgBox.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

namespace {

struct WordBox {
    QString text;
    QRectF box; // points from the page's top-left corner
};

// The words of page 1 with their boxes, as pdftotext -bbox reports them.
QList<WordBox> pdfWords(const QString &pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-f"), QStringLiteral("1"),
                                          QStringLiteral("-l"), QStringLiteral("1"), pdf, QStringLiteral("-")});
    EXPECT_TRUE(p.waitForFinished(30000));
    const QString html = QString::fromUtf8(p.readAllStandardOutput());
    static const QRegularExpression word(QStringLiteral(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    QList<WordBox> words;
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        const QPointF tl(m.captured(1).toDouble(), m.captured(2).toDouble());
        const QPointF br(m.captured(3).toDouble(), m.captured(4).toDouble());
        QString text = m.captured(5);
        text.replace(QStringLiteral("&quot;"), QStringLiteral("\"")).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        text.replace(QStringLiteral("&apos;"), QStringLiteral("'")).replace(QStringLiteral("&#39;"), QStringLiteral("'"));
        words.append({text, QRectF(tl, br)});
    }
    return words;
}

const WordBox *findWord(const QList<WordBox> &words, const QString &text)
{
    for (const WordBox &w : words)
        if (w.text == text)
            return &w;
    return nullptr;
}

// Design pixels (96 per inch) in PDF points (72 per inch).
double pt(int designPixels)
{
    return designPixels * 72.0 / 96.0;
}

} // namespace

TEST(FirstDay, DesignerSettingsAddressBookAndAPrintedWaybill)
{
    ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
    RegisterAppParamService();
    QStringList boxes;
    SetMsgBoxHandler([&boxes](MsgKind, const QString &, const QString &text) {
        boxes << text;
        return true;
    });
    const QString sender = QStringLiteral("老王\"杂货\"铺");
    const QString recipient = QStringLiteral("张三丰");
    int templateId = 0;
    QRect original;
    QRect moved;
    {
        auto dm = std::make_unique<TdmMain>();
        ASSERT_TRUE(dm->DBConnected()) << dm->ErrMessage().toStdString();
        // A seller who removed the built-in templates and makes a form's
        // template of their own (the first start with them: the guide's
        // tests).
        TxA_Report builtIn;
        ASSERT_TRUE(builtIn.Delete(QStringLiteral("RptType = 1")));
        auto win = std::make_unique<TfrmBvClient>();
        win->tmrRunOnce->stop();
        win->resize(1100, 760);
        win->show();
        win->activateWindow();
        QApplication::processEvents();

        // Before any template the print menu says where to make one.
        win->actCustAddr->trigger();
        auto *book = qobject_cast<TfrmCustAddr *>(win->CurrentScreen());
        ASSERT_NE(book, nullptr);
        ASSERT_EQ(book->mnuPrint->actions().size(), 1);
        EXPECT_EQ(book->mnuPrint->actions().first()->text(), QStringLiteral("还没有快递单模板，请先打开设计器"));
        EXPECT_FALSE(book->mnuPrint->actions().first()->isEnabled());

        // The designer makes "空模板" from the seed; one field is dragged
        // far from where the seed had it, then nudged by the keys.
        ASSERT_TRUE(win->actDesign->isEnabled());
        win->actDesign->trigger();
        auto *design = qobject_cast<TfrmRptDesign *>(win->CurrentScreen());
        ASSERT_NE(design, nullptr);
        templateId = design->Report().ReportID();
        ASSERT_GT(templateId, 0);
        EXPECT_EQ(design->Report().RptName(), QStringLiteral("空模板"));
        TykDesignLabel *name = design->Label(QStringLiteral("lbR_Name"));
        ASSERT_NE(name, nullptr);
        ASSERT_TRUE(name->IsVisible());
        original = name->Bounds();
        const QPoint from = name->rect().center();
        const QPoint start = name->mapToGlobal(from);
        const QPoint delta(120, 90);
        QTest::mousePress(name, Qt::LeftButton, {}, from);
        QTest::mouseMove(name, name->mapFromGlobal(start + delta / 2));
        QTest::mouseMove(name, name->mapFromGlobal(start + delta));
        QTest::mouseRelease(name, Qt::LeftButton, {}, name->mapFromGlobal(start + delta));
        ASSERT_EQ(name->Bounds(), original.translated(delta));
        QTest::keyClick(name, Qt::Key_Right, Qt::ControlModifier);
        QTest::keyClick(name, Qt::Key_Down, Qt::ShiftModifier);
        moved = original.translated(delta + QPoint(1, 0)).adjusted(0, 0, 0, 1);
        ASSERT_EQ(name->Bounds(), moved);
        QTest::keyClick(design, Qt::Key_S, Qt::ControlModifier);
        EXPECT_TRUE(boxes.contains(QStringLiteral("快递单保存成功！"))) << boxes.join(QLatin1Char('|')).toStdString();
        EXPECT_FALSE(design->IsModified());

        // The sender, with a quote and Chinese text.
        win->actOption->trigger();
        auto *options = qobject_cast<TfrmOption *>(win->CurrentScreen());
        ASSERT_NE(options, nullptr);
        options->edtSendName->setFocus();
        options->edtSendName->selectAll();
        QTest::keyClick(options->edtSendName, Qt::Key_Delete);
        options->edtSendName->insert(sender);
        ASSERT_TRUE(options->Save());

        // The address book builds its print menu when it is created: closed
        // and opened again, it offers the new template.
        win->ShowSDIForm<TfrmCustAddr>();
        win->CloseWindow();
        ASSERT_LT(win->IndexOfScreenClass(TfrmCustAddr::staticMetaObject), 0);
        win->actCustAddr->trigger();
        book = qobject_cast<TfrmCustAddr *>(win->CurrentScreen());
        ASSERT_NE(book, nullptr);
        QStringList offered;
        for (QAction *a : book->mnuPrint->actions())
            if (a->isEnabled())
                offered << a->text().remove(QLatin1Char('&'));
        EXPECT_TRUE(offered.contains(QStringLiteral("空模板"))) << offered.join(QLatin1Char('|')).toStdString();

        // Quit asks nothing: everything was saved.
        boxes.clear();
        EXPECT_TRUE(win->QueryCloseScreens());
        win.reset();
        dm.reset();
    }
    SetMsgBoxHandler({});

    // One address, then the waybill from a script.
    {
        TykIBConn conn(TykIBConnString{QString(), TDBHelper::GetDBFile(), QStringLiteral("sysdba"), QString()});
        ASSERT_TRUE(conn.ConnectDB(true));
        TxA_CustAddr a(&conn);
        a.SetRecvName(recipient);
        a.SetRecvMobile(QStringLiteral("13800001111"));
        a.SetRecvProv(QStringLiteral("浙江省"));
        a.SetRecvCity(QStringLiteral("杭州市"));
        a.SetRecvAddr(QStringLiteral("文三路1号"));
        ASSERT_TRUE(a.Insert()) << a.ErrMsg().toStdString();

        // What the designer stored is what it showed.
        TxA_Report r(&conn);
        ASSERT_TRUE(r.GetObject(templateId));
        const TTemplateData t = TTemplateData::Load(r.Content());
        ASSERT_NE(t.Label(QStringLiteral("lbR_Name")), nullptr);
        EXPECT_EQ(t.Label(QStringLiteral("lbR_Name"))->TextRect, moved.adjusted(4, 4, -4, -4));
        conn.Disconnect();
    }
    const QString pdf = TestHomeDir() + QStringLiteral("/first-day.pdf");
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BRIVANE_NONINTERACTIVE"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    run.setProcessEnvironment(env);
    run.start(QStringLiteral(BRIVANE_EXE),
              {QStringLiteral("--print-pdf"), pdf, QStringLiteral("--template"), QString::number(templateId)});
    ASSERT_TRUE(run.waitForFinished(60000));
    ASSERT_EQ(run.exitCode(), 0) << QString::fromUtf8(run.readAllStandardError()).toStdString();

    const QList<WordBox> words = pdfWords(pdf);
    const WordBox *s = findWord(words, sender);
    EXPECT_NE(s, nullptr) << "sender name not on the waybill";
    const WordBox *n = findWord(words, recipient);
    ASSERT_NE(n, nullptr) << "recipient name not on the waybill";
    // The text starts at the moved text rectangle's top-left corner, far
    // from where the seed had it.
    const QRect text = moved.adjusted(4, 4, -4, -4);
    EXPECT_NEAR(n->box.left(), pt(text.left()), 2.0);
    EXPECT_NEAR(n->box.top(), pt(text.top()), 4.0);
    EXPECT_GT(n->box.left() - pt(original.left() + 4), 80.0);
}

// A label named in the settings screen reaches the open address book through
// the main window's notification, and a cleared one leaves its menu.
TEST(FirstDay, AClearedLabelLeavesTheOpenAddressBooksLabelMenu)
{
    ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
    RegisterAppParamService();
    SetMsgBoxHandler([](MsgKind, const QString &, const QString &) { return true; });
    auto dm = std::make_unique<TdmMain>();
    ASSERT_TRUE(dm->DBConnected()) << dm->ErrMessage().toStdString();
    auto win = std::make_unique<TfrmBvClient>();
    win->tmrRunOnce->stop();
    win->show();
    win->activateWindow();

    const auto labelTexts = [](const TfrmCustAddr *book) {
        QStringList t;
        for (QAction *a : book->mnuSetLabel->actions())
            t << a->text();
        return t;
    };
    const auto saveLabel7 = [&win](const QString &name) {
        win->actOption->trigger();
        auto *options = qobject_cast<TfrmOption *>(win->CurrentScreen());
        ASSERT_NE(options, nullptr);
        options->LabelNameEdit(7)->setText(name);
        ASSERT_TRUE(options->Save());
        QCoreApplication::sendPostedEvents(win.get()); // code 5 through the queue
        QApplication::processEvents();
    };

    win->actCustAddr->trigger();
    auto *book = qobject_cast<TfrmCustAddr *>(win->CurrentScreen());
    ASSERT_NE(book, nullptr);
    ASSERT_FALSE(labelTexts(book).contains(QStringLiteral("加急")));
    saveLabel7(QStringLiteral("加急"));
    EXPECT_TRUE(labelTexts(book).contains(QStringLiteral("加急")));
    saveLabel7(QString());
    EXPECT_FALSE(labelTexts(book).contains(QStringLiteral("加急")));
    EXPECT_EQ(book->LabelTypedList(), QStringLiteral("0=<无>,1=已付款,2=已打印,3=已填单,4=已发货,5=退货,6=完成"));

    win.reset();
    dm.reset();
    SetMsgBoxHandler({});
}
