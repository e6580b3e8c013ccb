/*
 * Tests the dialog for entering waybill numbers and the one that binds couriers to templates. The
 * first works on the address book's own data set: scanning an address ID locates a printed
 * address, scanning the waybill number saves it, sets the label and clears the fields for the next
 * parcel. The second loads a template into edit fields and saves the chosen courier to it. Several
 * tests move or reload the list between loading and saving, to check that the write goes to the
 * record that was loaded and not to whatever row is current.
 */
#include "addressbook/DeliveryCorpFrm.h"
#include "addressbook/DeliveryFrm.h"
#include "widgets/ykLookupEdit.h"
#include "tests/addressbook/CustAddrFixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {
// What a scanner does: the code into the field, then Enter (or Tab, as
// some are set up).
void scan(QLineEdit *edit, const QString &text, Qt::Key end = Qt::Key_Return)
{
    // The field gets the focus first, as the closing key is meant for it; setText replaces what an
    // earlier scan left there.
    edit->setFocus();
    edit->setText(text);
    QTest::keyClick(edit, end);
}
} // namespace

TEST_F(CustAddrFixture, ScannerLoopLocatesSavesLabelsAndStartsAgain)
{
    const int printed = addAddress(QStringLiteral("张三"));
    const int unprinted = addAddress(QStringLiteral("李四"));
    {
        // A ReportID other than 0 is what counts as printed for the dialog. Setting it directly
        // saves a real print run.
        TxA_CustAddr x;
        ASSERT_TRUE(x.GetObject(printed));
        x.SetReportID(1);
        x.SetSenderName(QStringLiteral("顺丰速运"));
        ASSERT_TRUE(x.Update(QStringLiteral("ReportID,SenderName")));
    }
    const int outside = addAddress(QStringLiteral("王五"));
    TfrmCustAddr *s = open();
    // 王五 exists in the database but not in the loaded list. The dialog searches the list, so his
    // ID is refused just like text that is no number.
    ASSERT_TRUE(s->OpenAddresses(QStringLiteral("CustAddrID <> %1").arg(outside)));

    TfrmDelivery dlg;
    dlg.SetDataSet(s->dstCustAddr);
    dlg.show();
    scan(dlg.edtDataID, QString());
    EXPECT_EQ(dlg.lbError->text(), QStringLiteral("*请输入数据ID！"));
    scan(dlg.edtDataID, QString::number(outside));
    EXPECT_EQ(dlg.lbError->text(), QStringLiteral("*无此数据ID！"));
    scan(dlg.edtDataID, QStringLiteral("abc"));
    EXPECT_EQ(dlg.lbError->text(), QStringLiteral("*无此数据ID！"));
    scan(dlg.edtDataID, QString::number(unprinted));
    EXPECT_EQ(dlg.lbError->text(), QStringLiteral("*此记录还没有打印快递单！"));
    // After a refused scan there is no located address, so saving must not be possible.
    EXPECT_FALSE(dlg.actSave->isEnabled());

    scan(dlg.edtDataID, QString::number(printed));
    EXPECT_TRUE(dlg.lbError->isHidden());
    EXPECT_EQ(dlg.edtRecvName->text(), QStringLiteral("张三"));
    EXPECT_EQ(dlg.edtSenderName->text(), QStringLiteral("顺丰速运"));
    scan(dlg.edtDeliveryCode, QStringLiteral("SF1234567890"));
    // Enter in the waybill field has saved the number and emptied the form, which leaves it ready
    // for the next ID.
    EXPECT_TRUE(dlg.edtDataID->text().isEmpty());
    EXPECT_TRUE(dlg.edtRecvName->text().isEmpty());
    EXPECT_FALSE(dlg.actSave->isEnabled());

    TxA_CustAddr x;
    ASSERT_TRUE(x.GetObject(printed));
    EXPECT_EQ(x.DeliveryCode(), QStringLiteral("SF1234567890"));
    EXPECT_EQ(x.ALabel(), 3); // 已填单

    // A second scan shows the stored number selected, ready to be replaced.
    scan(dlg.edtDataID, QString::number(printed));
    EXPECT_EQ(dlg.edtDeliveryCode->text(), QStringLiteral("SF1234567890"));
    EXPECT_EQ(dlg.edtDeliveryCode->selectedText(), QStringLiteral("SF1234567890"));
}

TEST_F(CustAddrFixture, AScannerEndingWithTabOrBlanksCompletesTheScan)
{
    const int printed = addAddress(QStringLiteral("张三"));
    {
        TxA_CustAddr x;
        ASSERT_TRUE(x.GetObject(printed));
        x.SetReportID(1);
        ASSERT_TRUE(x.Update(QStringLiteral("ReportID")));
    }
    TfrmCustAddr *s = open();
    ASSERT_TRUE(s->OpenAddresses(QString()));
    TfrmDelivery dlg;
    dlg.SetDataSet(s->dstCustAddr);
    dlg.show();
    // The blanks around the ID must be dropped before the lookup, and Tab must count as the end of
    // the scan just as Enter does.
    scan(dlg.edtDataID, QStringLiteral(" %1 ").arg(printed), Qt::Key_Tab);
    EXPECT_TRUE(dlg.lbError->isHidden()) << dlg.lbError->text().toStdString();
    EXPECT_EQ(dlg.edtRecvName->text(), QStringLiteral("张三"));
    scan(dlg.edtDeliveryCode, QStringLiteral(" SF555 \t"), Qt::Key_Tab);
    EXPECT_TRUE(dlg.edtDataID->text().isEmpty()) << "the loop starts again";
    // The dialog's own focusWidget is asked, which works even when the dialog is not the active
    // window. The cursor must be back in the ID field, or the next scan would land in the wrong
    // place.
    EXPECT_EQ(dlg.focusWidget(), dlg.edtDataID);
    TxA_CustAddr x;
    ASSERT_TRUE(x.GetObject(printed));
    // Blanks and the tab character around the number are not stored: " SF555 \t" becomes SF555.
    EXPECT_EQ(x.DeliveryCode(), QStringLiteral("SF555"));
}

TEST_F(CustAddrFixture, CourierBindingWithTheOtherRule)
{
    {
        TxA_DeliveryCompany c;
        c.SetCompCode(QStringLiteral("SF"));
        c.SetCompName(QStringLiteral("顺丰速运"));
        ASSERT_TRUE(c.Insert());
        // Clear empties the object, so it can be filled and inserted again as a second courier.
        c.Clear();
        c.SetCompCode(QStringLiteral("OTHER"));
        c.SetCompName(QStringLiteral("其他"));
        ASSERT_TRUE(c.Insert());
    }
    const int tpl = addTemplate(QStringLiteral("我的快递单"), 1);
    TfrmDeliveryCorp dlg;
    // One row, the template added above: the seed's RptType 10 report is not offered for binding.
    ASSERT_EQ(dlg.dstReport->RecordCount(), 1);
    EXPECT_TRUE(dlg.actEdit->isEnabled());
    dlg.Edit();
    EXPECT_EQ(dlg.edtRptName->text(), QStringLiteral("我的快递单"));
    // The code OTHER names no particular courier, so the sender name becomes the template's own
    // name and not 其他. With SF, the courier's name is taken instead.
    dlg.edtSenderCode->SetKeyValue(QStringLiteral("OTHER"));
    EXPECT_EQ(dlg.edtSenderName->text(), QStringLiteral("我的快递单"));
    dlg.edtSenderCode->SetKeyValue(QStringLiteral("SF"));
    EXPECT_EQ(dlg.edtSenderName->text(), QStringLiteral("顺丰速运"));
    dlg.Save();
    EXPECT_FALSE(dlg.Editing());
    TxA_Report r;
    ASSERT_TRUE(r.GetObject(tpl));
    EXPECT_EQ(r.SenderCode(), QStringLiteral("SF"));
    EXPECT_EQ(r.SenderName(), QStringLiteral("顺丰速运"));
}

TEST_F(CustAddrFixture, WaybillNumberGoesToTheLocatedAddressAfterAReload)
{
    QList<int> ids;
    // Each address is marked as printed, since the dialog refuses one that is not.
    for (const QString &name : {QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙")}) {
        const int id = addAddress(name);
        TxA_CustAddr x;
        ASSERT_TRUE(x.GetObject(id));
        x.SetReportID(1);
        ASSERT_TRUE(x.Update(QStringLiteral("ReportID")));
        ids << id;
    }
    TfrmCustAddr *s = open();
    TfrmDelivery dlg;
    dlg.SetDataSet(s->dstCustAddr);
    dlg.show();
    // Reads the number from the database with a new object, so the check does not depend on the
    // reloaded list.
    auto code = [](int id) {
        TxA_CustAddr x;
        EXPECT_TRUE(x.GetObject(id));
        return x.DeliveryCode();
    };

    // 乙 located in the middle; the list reloaded without 甲 moves 丙 to
    // where 乙 stood.
    scan(dlg.edtDataID, QString::number(ids[1]));
    ASSERT_EQ(dlg.edtRecvName->text(), QStringLiteral("乙"));
    // Before the reload the rows are 甲 0, 乙 1, 丙 2; afterwards 乙 is 0 and 丙 is 1. A dialog that
    // remembered row 1 would now write the number to 丙.
    ASSERT_TRUE(s->OpenAddresses(QStringLiteral("CustAddrID <> %1").arg(ids[0])));
    scan(dlg.edtDeliveryCode, QStringLiteral("YT100"));
    EXPECT_EQ(code(ids[1]), QStringLiteral("YT100"));
    EXPECT_TRUE(code(ids[2]).isEmpty());

    // The located address filtered out meanwhile: said so, nothing stored.
    scan(dlg.edtDataID, QString::number(ids[2]));
    ASSERT_TRUE(s->OpenAddresses(QStringLiteral("CustAddrID <> %1").arg(ids[2])));
    scan(dlg.edtDeliveryCode, QStringLiteral("YT200"));
    EXPECT_EQ(dlg.lbError->text(), QStringLiteral("*无此数据ID！"));
    EXPECT_FALSE(dlg.actSave->isEnabled());
    TxA_CustAddr x;
    // The count runs over the whole table, which shows that the number went to no other address
    // either.
    EXPECT_EQ(x.Count(QStringLiteral("DeliveryCode = ?"), {QStringLiteral("YT200")}), 0);
}

TEST_F(CustAddrFixture, CourierBindingGoesToTheTemplateBeingEdited)
{
    {
        TxA_DeliveryCompany c;
        c.SetCompCode(QStringLiteral("SF"));
        c.SetCompName(QStringLiteral("顺丰速运"));
        ASSERT_TRUE(c.Insert());
    }
    const int first = addTemplate(QStringLiteral("甲模板"), 1);
    const int second = addTemplate(QStringLiteral("乙模板"), 2);
    TfrmDeliveryCorp dlg;
    dlg.show();
    ASSERT_EQ(dlg.dstReport->RecordCount(), 2);
    dlg.actEdit->trigger();
    ASSERT_EQ(dlg.edtRptName->text(), QStringLiteral("甲模板"));

    // A click on the other template leaves the list on the one being edited.
    const QModelIndex other = dlg.grdReport->model()->index(1, dlg.dstReport->FindField(QStringLiteral("RptName")));
    QTest::mouseClick(dlg.grdReport->viewport(), Qt::LeftButton, Qt::NoModifier,
                      dlg.grdReport->visualRect(other).center());
    EXPECT_EQ(dlg.dstReport->RecNo(), 0);

    // Wherever the cursor stands, 保存 writes to the template 修改 loaded.
    dlg.dstReport->SetRecNo(1);
    dlg.edtSenderCode->SetKeyValue(QStringLiteral("SF"));
    dlg.actSave->trigger();
    TxA_Report r;
    // The names are checked along with the codes: a save to the row under the cursor would have
    // put 甲模板 over the name of the second template.
    ASSERT_TRUE(r.GetObject(first));
    EXPECT_EQ(r.RptName(), QStringLiteral("甲模板"));
    EXPECT_EQ(r.SenderCode(), QStringLiteral("SF"));
    ASSERT_TRUE(r.GetObject(second));
    EXPECT_EQ(r.RptName(), QStringLiteral("乙模板"));
    EXPECT_TRUE(r.SenderCode().isEmpty());
    EXPECT_TRUE(dlg.grdReport->isEnabled());
}
