/*
 * Checks the query dialog from its inputs to the SQL condition it gives back, and the saved
 * queries from the dialog to their stored row and the menu. Dialog tests build a TfrmQuery on the
 * address entity or on a small entity with a long-text field, fill its value editors and press its
 * buttons. The conditions they get are compared as text, and many are also run by select() against
 * real rows, since a condition can read well and still be refused or find the wrong rows. Saved
 * queries are held in a list that belongs to the dialog, offered through TQueryMenusObserver and
 * written when the dialog closes. Message boxes are answered with yes and kept in messages.
 */
#include "addressbook/CustomQuery.h"
#include "addressbook/QueryFrm.h"
#include "settings/U_Param.h"
#include "widgets/ykComboBoxTag.h"
#include "tests/data/DbFixture.h"
#include "util/AnsiText.h"
#include "util/MsgBox.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

// The screen that owns the dialog; saved queries are keyed by its class.
class TfrmQueryTestOwner : public QWidget {
    Q_OBJECT
};

namespace {

// A_CustAddr seen with one long-text field, to reach the CONTAINING forms.
class TxMemoAddr : public TykEntityFB {
public:
    // Uses the same table and key as TxA_CustAddr, so its conditions can be run on rows added
    // through that class. The type code '5' on BuyerMessage is what leads to CONTAINING instead of
    // an upper-case LIKE.
    TxMemoAddr()
    {
        FTableName = QStringLiteral("A_CustAddr");
        FKeyFieldName = QStringLiteral("CustAddrID");
        AddField('2', QStringLiteral("CustAddrID"));
        AddField('1', QStringLiteral("RecvName"));
        AddField('5', QStringLiteral("BuyerMessage"));
    }
};

// Pairs of stored value and caption. The value is not the position in the list: 已发货 is fourth but
// stands for 4, as 3 is left out.
const QString kLabels = QStringLiteral("0=<无>,1=已付款,2=已打印,4=已发货");
// The key under which the last used query field is remembered for a grid.
const QString kGrid = QStringLiteral("frmTest_grdTest_0");

// Caption first, then field name. Several names are in capitals while tests ask for RecvName, so
// lookups have to ignore case; the condition uses the spelling given here.
QList<TQueryColumn> addressColumns()
{
    return {{QStringLiteral("数据ID"), QStringLiteral("CustAddrID")},
            {QStringLiteral("标签"), QStringLiteral("ALabel")},
            {QStringLiteral("收件人"), QStringLiteral("RECVNAME")},
            {QStringLiteral("手机"), QStringLiteral("RECVMOBILE")},
            {QStringLiteral("省份"), QStringLiteral("RECVPROV")},
            {QStringLiteral("城市"), QStringLiteral("RECVCITY")},
            {QStringLiteral("旗帜"), QStringLiteral("SellerFlag")},
            {QStringLiteral("创建时间"), QStringLiteral("CTime")}};
}

// Each test gets the database from DbFixture and builds its dialogs itself, mostly through
// makeDialog(); tests with the long-text entity or their own columns call Init() directly.
class QueryTest : public DbFixture {
protected:
    void SetUp() override
    {
        DbFixture::SetUp();
        // Yes is the answer to each box, so a test that expects no question must check that
        // messages is empty.
        SetMsgBoxHandler([this](MsgKind, const QString &, const QString &text) {
            messages << text;
            return true;
        });
        // Built on the fixture's connection, so it has to come after the base SetUp().
        param = std::make_unique<TAppParam>(conn.get());
    }
    void TearDown() override
    {
        // The handler refers to this object and has to be removed before the fixture is gone;
        // param goes before the base closes the connection it was built on.
        SetMsgBoxHandler(nullptr);
        param.reset();
        DbFixture::TearDown();
    }

    // A dialog as the address book sets it up.
    std::unique_ptr<TfrmQuery> makeDialog(TQueryMenusObserver *observer = nullptr)
    {
        // The owner is the parent, but the unique_ptr is a local of the test and deletes the
        // dialog first, which takes it off the owner's list of children.
        auto dlg = std::make_unique<TfrmQuery>(&owner);
        dlg->SetAppParam(param.get());
        // Without an observer the dialog has no part for saved queries; with one it shares its
        // list with the menu.
        dlg->Init(&entity, addressColumns(), kGrid, observer);
        dlg->SetDefaultField(QStringLiteral("RecvName"));
        // Gives ALabel a list of captions to choose from in place of a number field.
        dlg->SetTypedField(QStringLiteral("ALabel"), kLabels);
        return dlg;
    }

    static int rowOf(TfrmQuery &dlg, const QString &caption)
    {
        for (int i = 0; i < dlg.lbxFields->count(); ++i)
            if (dlg.lbxFields->item(i)->text() == caption)
                return i;
        // Passed on to setCurrentRow(), -1 selects nothing, so a misspelt caption leads to a
        // refused condition and not to one on another field.
        return -1;
    }

    // Adds one advanced condition through the dialog's inputs.
    static void addCondition(TfrmQuery &dlg, const QString &caption, const QString &op1,
                             const std::function<void(TQueryValueEdit *)> &value1, bool orGroup = false,
                             const QString &op2 = TfrmQuery::kIgnore,
                             const std::function<void(TQueryValueEdit *)> &value2 = nullptr)
    {
        // The field has to be chosen first: it decides which editor takes the value, and it sets
        // the second operator back to the ignore entry.
        dlg.lbxFields->setCurrentRow(rowOf(dlg, caption));
        dlg.cbxOp1->setCurrentText(op1);
        value1(dlg.edtValue1);
        dlg.cbxOp2->setCurrentText(op2);
        // Without a setter the second value is left as it is, which does not matter while the
        // second operator is the ignore entry.
        if (value2)
            value2(dlg.edtValue2);
        (orGroup ? dlg.rbOr : dlg.rbAnd)->setChecked(true);
        dlg.btnAdd->click();
    }

    // Returns the new row's id. All rows are created at noon on 2024-05-01, so a comparison with
    // the bare date, which means midnight, would miss them.
    int addAddress(const QString &name, const QString &prov = QString(), const QString &city = QString(),
                   int label = 0, const QString &message = QString())
    {
        TxA_CustAddr a;
        a.SetRecvName(name);
        a.SetRecvProv(prov);
        a.SetRecvCity(city);
        a.SetALabel(label);
        a.SetBuyerMessage(message);
        a.SetCTime(QDateTime(QDate(2024, 5, 1), QTime(12, 0)));
        // EXPECT is used because an ASSERT cannot stand in a function that returns a value.
        EXPECT_TRUE(a.Insert()) << a.ErrMsg().toStdString();
        return a.CustAddrID();
    }

    // The rows the address book would list with this condition.
    QList<int> select(const QString &filter)
    {
        // A condition the database refuses fails the test here, so some tests call this just for
        // that and ignore the ids. Other callers compare the list with ids in the order the rows
        // were added.
        TxA_CustAddr a;
        TykDataSet ds;
        EXPECT_TRUE(a.OpenDataSet(ds, filter, 1000, QStringLiteral("CustAddrID"))) << a.ErrMsg().toStdString();
        QList<int> ids;
        for (ds.First(); !ds.Eof(); ds.Next())
            ids << ds.FieldValue(QStringLiteral("CustAddrID")).toInt();
        return ids;
    }

    TfrmQueryTestOwner owner;
    TxA_CustAddr entity;
    std::unique_ptr<TAppParam> param;
    QStringList messages;
};

using Setter = std::function<void(TQueryValueEdit *)>;
Setter text(const QString &t)
{
    // The text is captured by value, because the setter is kept in a case table and runs after the
    // argument is gone.
    return [t](TQueryValueEdit *e) { e->edtText->setText(t); };
}
Setter number(const QString &t)
{
    // The number is given as text so that a case can also leave the field empty.
    return [t](TQueryValueEdit *e) { e->edtNumber->setText(t); };
}
Setter date(const QDate &d)
{
    return [d](TQueryValueEdit *e) { e->edtDate->setDate(d); };
}
Setter typed(const QString &caption)
{
    // Chooses by the caption the user sees; the condition must then hold the value behind it, such
    // as 2 for 已打印.
    return [caption](TQueryValueEdit *e) { e->cbxTyped->setCurrentText(caption); };
}

} // namespace

// Goes through one dialog with a field of each kind and checks which editor is shown, the
// condition and that the database accepts it.
TEST_F(QueryTest, SimpleModeConditionPerFieldKind)
{
    struct Case {
        QString field;
        // A plain function pointer is enough, since the lambdas below capture nothing and convert
        // to it.
        QWidget *(*editor)(TQueryValueEdit *);
        Setter set;
        QString expected;
    };
    auto textEd = [](TQueryValueEdit *e) -> QWidget * { return e->edtText; };
    auto numEd = [](TQueryValueEdit *e) -> QWidget * { return e->edtNumber; };
    auto dateEd = [](TQueryValueEdit *e) -> QWidget * { return e->edtDate; };
    auto typedEd = [](TQueryValueEdit *e) -> QWidget * { return e->cbxTyped; };
    // Blanks at both ends are cut, the full-width one included, and text is compared in capitals.
    // Numbers get two decimals, 12 becoming 12.00. A date becomes a half-open day: 2024-02-29 runs
    // up to but not including 2024-03-01, as 2024 is a leap year.
    const Case cases[] = {
        {QStringLiteral("RecvName"), textEd, text(QStringLiteral("  张三\u3000")),
         QStringLiteral("(UPPER(RECVNAME) LIKE '%张三%')")},
        {QStringLiteral("RecvName"), textEd, text(QStringLiteral("li ming")),
         QStringLiteral("(UPPER(RECVNAME) LIKE '%LI MING%')")},
        {QStringLiteral("ALabel"), typedEd, typed(QStringLiteral("已打印")), QStringLiteral("(ALabel = 2)")},
        {QStringLiteral("SellerFlag"), numEd, number(QStringLiteral("12")), QStringLiteral("(SellerFlag = 12.00)")},
        {QStringLiteral("CTime"), dateEd, date(QDate(2024, 2, 29)),
         QStringLiteral("(CTime >= '2024-02-29') AND (CTime < '2024-03-01')")},
    };
    auto dlg = makeDialog();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        // Changing the field swaps the editor, so this comes before the value is set.
        dlg->SetDefaultField(c.field);
        // Exactly one editor stands in the value's place.
        EXPECT_EQ(dlg->edtValue->Editor(), c.editor(dlg->edtValue));
        c.set(dlg->edtValue);
        // The case before left the result at Accepted, and without this a button that did nothing
        // would still pass.
        dlg->setResult(QDialog::Rejected);
        dlg->btnQuery->click();
        EXPECT_EQ(dlg->result(), QDialog::Accepted);
        EXPECT_EQ(dlg->RetFilter(), c.expected);
        // The database takes it.
        select(dlg->RetFilter());
    }
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(QueryTest, SimpleModeNumberAndLongTextForms)
{
    TxMemoAddr memo;
    auto dlg = std::make_unique<TfrmQuery>(&owner);
    // No default field is set here, so the first column, the long text, is the one selected.
    dlg->Init(&memo,
              {{QStringLiteral("留言"), QStringLiteral("BuyerMessage")}, {QStringLiteral("ID"), QStringLiteral("CustAddrID")}},
              kGrid, nullptr);
    dlg->SetAppParam(param.get());
    EXPECT_EQ(dlg->edtValue->Editor(), dlg->edtValue->edtText);
    dlg->edtValue->edtText->setText(QStringLiteral(" it's "));
    dlg->btnQuery->click();
    // The blanks around the word are cut and the quote is doubled. UPPER is not needed, as
    // CONTAINING ignores case by itself.
    EXPECT_EQ(dlg->RetFilter(), QStringLiteral("(BuyerMessage CONTAINING 'it''s')"));

    dlg->SetDefaultField(QStringLiteral("custaddrid"));
    // A number field starts at 0 and not empty, so pressing the button at once gives a full
    // condition on 0.00.
    EXPECT_EQ(dlg->edtValue->edtNumber->text(), QStringLiteral("0"));
    dlg->btnQuery->click();
    EXPECT_EQ(dlg->RetFilter(), QStringLiteral("(CustAddrID = 0.00)"));
}

TEST_F(QueryTest, ShowQueryRunsOnEnterAndRemembersTheField)
{
    // The remembered field should win over the default RecvName that makeDialog() sets; it is
    // stored in small letters and still found.
    param->SetRecentQuery(kGrid, QStringLiteral("recvmobile"));
    auto dlg = makeDialog();
    QString seenField;
    // ShowQuery() does not return while the dialog is open, so the user's part is queued before
    // the call and runs inside it.
    QTimer::singleShot(0, [&] {
        seenField = dlg->cbxFields->Value();
        dlg->SetDefaultField(QStringLiteral("RecvCity"));
        QLineEdit *e = dlg->edtValue->edtText;
        e->setText(QStringLiteral("杭州 "));
        // The keys are added after the blank already in the field, which is then inside the text
        // and has to stay: 杭州 HZ.
        QTest::keyClicks(e, "hz");
        QTest::keyClick(e, Qt::Key_Return);
        // If Return did not run the query, this closes the dialog, and the test fails instead of
        // hanging.
        if (dlg->isVisible())
            dlg->reject();
    });
    QString filter;
    EXPECT_TRUE(dlg->ShowQuery(filter));
    EXPECT_EQ(seenField, QStringLiteral("RECVMOBILE"));
    EXPECT_EQ(filter, QStringLiteral("(UPPER(RECVCITY) LIKE '%杭州 HZ%')"));
    // The field used last is now the remembered one, replacing recvmobile.
    EXPECT_EQ(param->GetRecentQuery(kGrid), QStringLiteral("RECVCITY"));

    // 关闭 gives false and leaves the caller's text alone.
    QTimer::singleShot(0, [&] { dlg->btnClose->click(); });
    // A marker text, so that an emptied or rewritten argument would be noticed.
    filter = QStringLiteral("unchanged");
    EXPECT_FALSE(dlg->ShowQuery(filter));
    EXPECT_EQ(filter, QStringLiteral("unchanged"));
}

TEST_F(QueryTest, ModeToggleResizesAndSwitchesInputs)
{
    QMenu menu;
    menu.addAction(QStringLiteral("查询"));
    // The saved-query part needs an observer, while the click handler may be null.
    TQueryMenusObserver observer(&owner, &menu, nullptr);
    auto withCustom = makeDialog(&observer);
    auto plain = makeDialog();

    EXPECT_EQ(withCustom->btnMode->text(), QStringLiteral("高级查询 >>"));
    // The small form is 360 by 91. Advanced mode makes it 355 high, and the saved-query panel adds
    // 200 to the width, giving 560.
    EXPECT_EQ(withCustom->size(), QSize(360, 91));
    QTest::mouseClick(withCustom->btnMode, Qt::LeftButton);
    EXPECT_TRUE(withCustom->IsComplex());
    EXPECT_EQ(withCustom->btnMode->text(), QStringLiteral("高级查询 <<"));
    EXPECT_EQ(withCustom->size(), QSize(560, 355));
    // The simple inputs are switched off in advanced mode, so the condition can come only from the
    // list.
    EXPECT_FALSE(withCustom->cbxFields->isEnabled());
    EXPECT_FALSE(withCustom->edtValue->isEnabled());
    EXPECT_TRUE(withCustom->btnSaveCustom->isEnabled());
    QTest::mouseClick(withCustom->btnMode, Qt::LeftButton);
    EXPECT_EQ(withCustom->size(), QSize(360, 91));
    EXPECT_TRUE(withCustom->cbxFields->isEnabled());

    plain->SetComplex(true);
    // Without an observer the panel stays hidden and the width stays at 360, even in advanced
    // mode.
    EXPECT_EQ(plain->size(), QSize(360, 355));
    EXPECT_TRUE(plain->pnlCustom->isHidden());
}

TEST_F(QueryTest, AdvancedConditionsJoinAndGroupsBeforeOneOrGroup)
{
    // The five rows differ in province, city and label so that each part of the condition shuts
    // out at least one of them.
    const int hz2 = addAddress(QStringLiteral("a"), QStringLiteral("浙江"), QStringLiteral("杭州"), 2);
    const int wz1 = addAddress(QStringLiteral("b"), QStringLiteral("浙江"), QStringLiteral("温州"), 1);
    addAddress(QStringLiteral("c"), QStringLiteral("浙江"), QStringLiteral("杭州"), 0);
    addAddress(QStringLiteral("d"), QStringLiteral("浙江"), QStringLiteral("宁波"), 2);
    addAddress(QStringLiteral("e"), QStringLiteral("江苏"), QStringLiteral("苏州"), 1);

    auto dlg = makeDialog();
    dlg->SetComplex(true);
    // AND and OR conditions are added in turn on purpose, to show that the result depends on the
    // group and not on the order of input.
    addCondition(*dlg, QStringLiteral("省份"), QStringLiteral("="), text(QStringLiteral("浙江")));
    addCondition(*dlg, QStringLiteral("标签"), QStringLiteral("="), typed(QStringLiteral("已打印")), true);
    addCondition(*dlg, QStringLiteral("城市"), TfrmQuery::kContains, text(QStringLiteral("州")));
    addCondition(*dlg, QStringLiteral("标签"), QStringLiteral("="), typed(QStringLiteral("已付款")), true);
    ASSERT_EQ(dlg->lvQuery->topLevelItemCount(), 4);
    EXPECT_EQ(dlg->lvQuery->topLevelItem(1)->text(0), QStringLiteral("或者"));
    EXPECT_EQ(dlg->lvQuery->topLevelItem(1)->text(1), QStringLiteral("标签 = 已打印"));

    dlg->btnQuery->click();
    // All AND lines come first and the OR lines follow together in one bracket. Province was added
    // before city but stands after it, so the order of input is not kept either.
    EXPECT_EQ(dlg->RetFilter(), QStringLiteral(" ((UPPER(RECVCITY) LIKE '%州%'))\n"
                                               "AND ((UPPER(RECVPROV) = '浙江'))\n"
                                               "AND ( ((ALabel = 1))\n"
                                               "OR ((ALabel = 2)))\n"));
    // Row c fails on label 0, row d because 宁波 has no 州, and row e on its province, which leaves
    // the first two.
    EXPECT_EQ(select(dlg->RetFilter()), (QList<int>{hz2, wz1}));

    // A lone 或者 row is just that condition in brackets.
    dlg->btnClear->click();
    addCondition(*dlg, QStringLiteral("收件人"), QStringLiteral("="), text(QStringLiteral("e")), true);
    dlg->btnQuery->click();
    EXPECT_EQ(dlg->RetFilter(), QStringLiteral(" ( ((UPPER(RECVNAME) = 'E')))\n"));
    // The typed e is put in capitals and so is the column, so the row named e is found.
    EXPECT_EQ(select(dlg->RetFilter()).size(), 1);

    // 删除 takes the selected row together with its condition.
    addCondition(*dlg, QStringLiteral("收件人"), QStringLiteral("="), text(QStringLiteral("a")));
    // Row 0 is the older 或者 condition. If the list and the tree got out of step, the wrong line
    // would be left in FilterList().
    dlg->lvQuery->setCurrentItem(dlg->lvQuery->topLevelItem(0));
    dlg->btnDel->click();
    EXPECT_EQ(dlg->FilterList(), QStringList{QStringLiteral("AND ((UPPER(RECVNAME) = 'A'))")});
}

TEST_F(QueryTest, AdvancedConditionTexts)
{
    // line is the entry the dialog keeps in FilterList(), with its leading AND, and shown is the
    // text the user reads in the tree.
    struct Case {
        QString caption;
        QString op1;
        Setter v1;
        QString op2;
        Setter v2;
        QString line;
        QString shown;
    };
    const QString ign = TfrmQuery::kIgnore;
    // Bounds on a date move to day limits: "<= 05-03" becomes "< 05-04", and "> 05-01" becomes ">=
    // 05-02". The shown text keeps the operator and date as chosen, and numbers as typed, so 1.5
    // is shown where the condition has 1.50.
    const Case cases[] = {
        {QStringLiteral("收件人"), TfrmQuery::kContains, text(QStringLiteral("zhang")), ign, nullptr,
         QStringLiteral("AND ((UPPER(RECVNAME) LIKE '%ZHANG%'))"), QStringLiteral("收件人 包含 zhang")},
        {QStringLiteral("收件人"), QStringLiteral(">="), text(QStringLiteral("a")), QStringLiteral("<"),
         text(QStringLiteral("c")), QStringLiteral("AND ((UPPER(RECVNAME) >= 'A') AND (UPPER(RECVNAME) < 'C'))"),
         QStringLiteral("收件人 >= a 同时 < c")},
        {QStringLiteral("旗帜"), QStringLiteral(">"), number(QStringLiteral("1.5")), QStringLiteral("<="),
         number(QStringLiteral("3")), QStringLiteral("AND ((SellerFlag > 1.50) AND (SellerFlag <= 3.00))"),
         QStringLiteral("旗帜 > 1.5 同时 <= 3")},
        // An empty second value leaves the second part out.
        {QStringLiteral("旗帜"), QStringLiteral("="), number(QStringLiteral("7")), QStringLiteral(">"),
         number(QString()), QStringLiteral("AND ((SellerFlag = 7.00))"), QStringLiteral("旗帜 = 7")},
        // Dates are whole days: the chosen day's time stamps belong to it.
        {QStringLiteral("创建时间"), QStringLiteral(">="), date(QDate(2024, 5, 1)), QStringLiteral("<="),
         date(QDate(2024, 5, 3)), QStringLiteral("AND ((CTime >= '2024-05-01') AND (CTime < '2024-05-04'))"),
         QStringLiteral("创建时间 >= 2024-05-01 同时 <= 2024-05-03")},
        {QStringLiteral("创建时间"), QStringLiteral("="), date(QDate(2024, 5, 1)), ign, nullptr,
         QStringLiteral("AND ((CTime >= '2024-05-01') AND (CTime < '2024-05-02'))"),
         QStringLiteral("创建时间 = 2024-05-01")},
        {QStringLiteral("创建时间"), QStringLiteral(">"), date(QDate(2024, 5, 1)), ign, nullptr,
         QStringLiteral("AND ((CTime >= '2024-05-02'))"), QStringLiteral("创建时间 > 2024-05-01")},
    };
    addAddress(QStringLiteral("x")); // created 2024-05-01 12:00
    auto dlg = makeDialog();
    dlg->SetComplex(true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        // Conditions add up until they are cleared, and the checks below look at entry 0.
        dlg->btnClear->click();
        addCondition(*dlg, c.caption, c.op1, c.v1, false, c.op2, c.v2);
        ASSERT_EQ(dlg->FilterList().size(), 1);
        EXPECT_EQ(dlg->FilterList().first(), c.line);
        EXPECT_EQ(dlg->lvQuery->topLevelItem(0)->text(1), c.shown);
        // The rows do not matter here; the call shows that the composed text is valid SQL.
        select(TfrmQuery::ComposeFilter(dlg->FilterList()));
    }
    // "= that day" finds the noon row that a bare timestamp comparison misses.
    dlg->btnClear->click();
    addCondition(*dlg, QStringLiteral("创建时间"), QStringLiteral("="), date(QDate(2024, 5, 1)));
    EXPECT_EQ(select(TfrmQuery::ComposeFilter(dlg->FilterList())).size(), 1);

    // Choosing a field starts its second operator afresh.
    dlg->cbxOp2->setCurrentText(QStringLiteral(">"));
    // The operator was set to ">" just before, and a change of field has to put it back so that an
    // old second part does not slip into the next condition.
    dlg->lbxFields->setCurrentRow(rowOf(*dlg, QStringLiteral("收件人")));
    EXPECT_EQ(dlg->cbxOp2->currentText(), ign);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(QueryTest, ContainsOnLongTextAndRefusals)
{
    TxMemoAddr memo;
    TfrmQuery dlg(&owner);
    dlg.Init(&memo,
             {{QStringLiteral("留言"), QStringLiteral("BuyerMessage")},
              {QStringLiteral("收件人"), QStringLiteral("RecvName")},
              {QStringLiteral("ID"), QStringLiteral("CustAddrID")}},
             kGrid, nullptr);
    dlg.SetComplex(true);
    addCondition(dlg, QStringLiteral("留言"), TfrmQuery::kContains, text(QStringLiteral("Fast")), false,
                 QStringLiteral(">"), text(QStringLiteral("it's")));
    // Long text is compared without UPPER in both parts, so Fast keeps its case, and the quote in
    // the second value is doubled.
    EXPECT_EQ(dlg.FilterList().value(0),
              QStringLiteral("AND ((BuyerMessage CONTAINING 'Fast') AND (BuyerMessage > 'it''s'))"));

    struct Refusal {
        std::function<void()> act;
        QString message;
    };
    // The value 5 is a good number, so the first refusal is due to the operator alone. The last
    // entry clears the list itself, because the condition added above is still in it.
    const Refusal refusals[] = {
        {[&] { addCondition(dlg, QStringLiteral("ID"), TfrmQuery::kContains, number(QStringLiteral("5"))); },
         QStringLiteral("“包含”只能用于文字字段！")},
        {[&] {
             dlg.lbxFields->setCurrentRow(-1);
             dlg.btnAdd->click();
         },
         QStringLiteral("请选择要查询的字段！")},
        {[&] {
             dlg.btnClear->click();
             dlg.btnQuery->click();
         },
         QStringLiteral("请输入查询条件！")},
    };
    for (const Refusal &r : refusals) {
        messages.clear();
        // Set before each action, so that Rejected afterwards means the refused query did not
        // accept the dialog.
        dlg.setResult(QDialog::Rejected);
        r.act();
        // Comparing the whole list also proves that one refusal gives one message.
        EXPECT_EQ(messages, QStringList{r.message});
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
    }
    EXPECT_TRUE(dlg.FilterList().isEmpty());

    // Typed and date fields refuse it too.
    auto full = makeDialog();
    full->SetComplex(true);
    messages.clear();
    addCondition(*full, QStringLiteral("标签"), TfrmQuery::kContains, typed(QStringLiteral("已付款")));
    addCondition(*full, QStringLiteral("创建时间"), TfrmQuery::kContains, date(QDate(2024, 5, 1)));
    // One message for the label and one for the date, and neither condition was added.
    EXPECT_EQ(messages.size(), 2);
    EXPECT_TRUE(full->FilterList().isEmpty());
}

TEST_F(QueryTest, TypedValuesCannotChangeTheStatement)
{
    // This row and the one with 500 differ at the percent sign. If % acted as a wildcard, "50%
    // off" would find both.
    const int quote = addAddress(QStringLiteral("O'Brien 50% off -- now"));
    const int under = addAddress(QStringLiteral("a_b c:\\d"));
    const int plain = addAddress(QStringLiteral("O'Brien 500 off -- now"));
    // There to catch "_" used as a wildcard: a_b would then match axb too.
    addAddress(QStringLiteral("axb"), QString(), QString(), 0, QStringLiteral("x"));
    const int memoRow = addAddress(QStringLiteral("m"), QString(), QString(), 0, QStringLiteral("say 'hi'; --"));
    const int chinese = addAddress(QStringLiteral("张'三 -- ；李四; 店"));

    struct Case {
        QString typedText;
        QList<int> rows;
    };
    // The texts hold quotes, comment marks, LIKE wildcards, a backslash and %1, and should be
    // searched for as plain characters. An empty list means that the text occurs in no name, not
    // that the condition failed.
    const Case simple[] = {
        {QStringLiteral("o'brien 50% off --"), {quote}},
        {QStringLiteral("O'Brien 50"), {quote, plain}},
        {QStringLiteral("a_b"), {under}},
        {QStringLiteral("c:\\d"), {under}},
        {QStringLiteral("%"), {quote}},
        {QStringLiteral("x' OR '1'='1"), {}},
        {QStringLiteral("'); DELETE FROM A_CustAddr; --"), {}},
        {QStringLiteral("%1 %2"), {}},
        {QStringLiteral("'三 -- ；李四; "), {chinese}},
        {QStringLiteral("张' OR '1'='1"), {}},
    };
    auto dlg = makeDialog();
    for (const Case &c : simple) {
        SCOPED_TRACE(c.typedText.toStdString());
        dlg->SetDefaultField(QStringLiteral("RecvName"));
        dlg->edtValue->edtText->setText(c.typedText);
        dlg->btnQuery->click();
        // select() also fails if the text breaks the statement, so both the syntax and the rows
        // found are checked.
        EXPECT_EQ(select(dlg->RetFilter()), c.rows) << dlg->RetFilter().toStdString();
    }
    // The same through the advanced inputs, long text included.
    TxMemoAddr memo;
    TfrmQuery adv(&owner);
    adv.Init(&memo,
             {{QStringLiteral("留言"), QStringLiteral("BuyerMessage")}, {QStringLiteral("收件人"), QStringLiteral("RecvName")}},
             kGrid, nullptr);
    adv.SetComplex(true);
    // The same kind of text, now with two operators. In the last case the bounds s and w take in
    // "say 'hi'; --" and leave out the message x.
    const struct {
        QString caption;
        QString op1;
        QString value;
        QString op2;
        QString value2;
        QList<int> rows;
    } advanced[] = {
        {QStringLiteral("收件人"), QStringLiteral("="), QStringLiteral("x' OR '1'='1"), TfrmQuery::kIgnore, QString(), {}},
        {QStringLiteral("收件人"), TfrmQuery::kContains, QStringLiteral("50%"), TfrmQuery::kIgnore, QString(), {quote}},
        {QStringLiteral("留言"), TfrmQuery::kContains, QStringLiteral("'hi'; --"), TfrmQuery::kIgnore, QString(), {memoRow}},
        {QStringLiteral("留言"), QStringLiteral(">="), QStringLiteral("s"), QStringLiteral("<"),
         QStringLiteral("w' OR 1=1 --"), {memoRow}},
    };
    for (const auto &c : advanced) {
        SCOPED_TRACE(c.value.toStdString());
        adv.btnClear->click();
        // An empty Setter converts to a null function, which addCondition() skips.
        addCondition(adv, c.caption, c.op1, text(c.value), false, c.op2, c.value2.isEmpty() ? Setter() : text(c.value2));
        adv.btnQuery->click();
        EXPECT_EQ(select(adv.RetFilter()), c.rows) << adv.RetFilter().toStdString();
    }
    TxA_CustAddr all;
    // Six rows were added, and all must still be there after the DELETE text was searched for.
    EXPECT_EQ(all.Count(), 6);
}

// Field names go into the condition as they stand, without quoting, so a column whose name is more
// than a plain identifier must not get into the lists.
TEST_F(QueryTest, FieldListFollowsTheColumnsAndKeepsOnlyPlainNames)
{
    auto dlg = std::make_unique<TfrmQuery>(&owner);
    dlg->Init(&entity,
              {{QStringLiteral("收件人"), QStringLiteral("RecvName")},
               {QStringLiteral("坏列"), QStringLiteral("RecvName) OR (1=1")},
               {QStringLiteral("无字段"), QString()},
               {QStringLiteral("城市"), QStringLiteral("RecvCity")}},
              kGrid, nullptr);
    // Of the four columns, the one with SQL in its name and the one without a field are dropped,
    // from the simple and the advanced list alike.
    ASSERT_EQ(dlg->cbxFields->count(), 2);
    ASSERT_EQ(dlg->lbxFields->count(), 2);
    // The field name comes first here and the caption second, the reverse of the column pairs
    // given to Init().
    dlg->AddField(QStringLiteral("RecvZip"), QStringLiteral("邮编"));
    dlg->DelField(QStringLiteral("recvname"));
    // With RecvName removed, in spite of the small letters, the city moves to the front and the
    // added field is second.
    EXPECT_EQ(dlg->cbxFields->ValueAt(0), QStringLiteral("RecvCity"));
    EXPECT_EQ(dlg->lbxFields->item(1)->text(), QStringLiteral("邮编"));
    dlg->SetComplex(true);
    addCondition(*dlg, QStringLiteral("邮编"), QStringLiteral("="), text(QStringLiteral("310000")));
    EXPECT_EQ(dlg->FilterList().value(0), QStringLiteral("AND ((UPPER(RecvZip) = '310000'))"));
}

// Saved queries are stored in this form, so each case is run in both directions: what is written
// must read back as the same lines.
TEST(CommaText, MatchesTheStoredForm)
{
    // An empty list gives empty text, while one empty line gives a pair of quotes, so the two can
    // be told apart. A line with a blank, comma, quote or line break is quoted, with inner quotes
    // doubled. An empty line after others is just the trailing comma.
    const struct {
        QStringList lines;
        QString text;
    } cases[] = {
        {{}, QString()},
        {{QString()}, QStringLiteral("\"\"")},
        {{QStringLiteral("a"), QStringLiteral("b=c")}, QStringLiteral("a,b=c")},
        {{QStringLiteral("x=(F = 'a b')"), QStringLiteral("say \"hi\""), QStringLiteral("1,2")},
         QStringLiteral("\"x=(F = 'a b')\",\"say \"\"hi\"\"\",\"1,2\"")},
        {{QStringLiteral("a\r\nb"), QString()}, QStringLiteral("\"a\r\nb\",")},
        {{QStringLiteral("查询=(A = '张')")}, QStringLiteral("\"查询=(A = '张')\"")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(StringsToCommaText(c.lines), c.text);
        EXPECT_EQ(CommaTextToStrings(c.text), c.lines);
    }
    // Text written by hand: unquoted blanks separate, blanks around commas go.
    EXPECT_EQ(CommaTextToStrings(QStringLiteral(" a b , \"c\" ,d")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}));
    // A quote that is not closed runs to the end of the text.
    EXPECT_EQ(CommaTextToStrings(QStringLiteral("\"open")), QStringList{QStringLiteral("open")});
}

TEST_F(QueryTest, SavedQueriesAreNamedStoredAndOfferedInTheMenu)
{
    QMenu menu;
    QAction *queryAction = menu.addAction(QStringLiteral("查询"));
    QList<QAction *> clicked;
    // The callback receives the action that was clicked; its data holds the index to pass to
    // GetFilter().
    TQueryMenusObserver observer(&owner, &menu, [&](QAction *a) { clicked << a; });
    auto dlg = makeDialog(&observer);

    // No saved queries: 查询 and a lone separator, however often rebuilt.
    observer.LoadQueryMenus();
    ASSERT_EQ(menu.actions().size(), 2);
    EXPECT_EQ(menu.actions()[0], queryAction);
    EXPECT_TRUE(menu.actions()[1]->isSeparator());

    dlg->SetComplex(true);
    addCondition(*dlg, QStringLiteral("旗帜"), QStringLiteral("="), number(QStringLiteral("5")));
    QStringList prompts;
    // Queues the answer to the name prompt. It has to be called before the button is clicked,
    // because the prompt is modal and the click returns only after it is closed.
    auto answer = [&](const QString &name) {
        // The name is captured by value, since the timer fires after this function has returned.
        QTimer::singleShot(0, [&, name] {
            auto *in = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
            ASSERT_NE(in, nullptr);
            // Title, label and suggested name are joined so that one comparison covers the whole
            // prompt; the suggestion is the condition as the list shows it.
            prompts << in->windowTitle() + QLatin1Char('|') + in->labelText() + QLatin1Char('|') + in->textValue();
            in->setTextValue(name);
            in->accept();
        });
    };
    // A stored line is the name, "=" and the condition, so an "=" in the name would split it in
    // the wrong place. It is replaced by 等于.
    answer(QStringLiteral("旗帜=5"));
    dlg->btnSaveCustom->click();
    // The same name a second time is kept under a new one, ending in _1, and does not replace the
    // first query.
    answer(QStringLiteral("旗帜=5"));
    dlg->btnSaveCustom->click();
    answer(QStringLiteral("表情😀"));
    dlg->btnSaveCustom->click();
    EXPECT_EQ(prompts.value(0), QStringLiteral("保存自定义查询|请输入过滤器名称:|旗帜 = 5"));
    // The third name has a character the stored form cannot hold. It is refused as soon as it is
    // entered, and the list stays at two.
    EXPECT_EQ(messages, QStringList{QStringLiteral("名称或查询条件中含有无法保存的字符！")});
    ASSERT_EQ(dlg->lbxCustom->count(), 2);
    EXPECT_EQ(dlg->lbxCustom->item(0)->text(), QStringLiteral("旗帜等于5"));
    EXPECT_EQ(dlg->lbxCustom->item(1)->text(), QStringLiteral("旗帜等于5_1"));
    // Nothing is written while the dialog is open.
    TxA_Report rpt;
    EXPECT_FALSE(rpt.GetObject(QStringLiteral("RptType = 21"), {}));

    // Closing the dialog is what writes the list, as a row of type 21 named after the owner's
    // class.
    dlg->btnClose->click();
    ASSERT_TRUE(rpt.GetObject(QStringLiteral("RptType = 21"), {}));
    EXPECT_EQ(rpt.RptName(), QStringLiteral("TfrmQueryTestOwner"));
    const QString filter = TfrmQuery::ComposeFilter({QStringLiteral("AND ((SellerFlag = 5.00))")});
    const QStringList lines{QStringLiteral("旗帜等于5=") + filter, QStringLiteral("旗帜等于5_1=") + filter};
    // The content is the comma text in the ANSI code page, not in Unicode.
    EXPECT_EQ(rpt.Content(), QStringToAnsi(StringsToCommaText(lines)));
    EXPECT_TRUE(rpt.Content().contains(QByteArray("\xB5\xC8\xD3\xDA"))); // 等于 in GBK

    // The menu now offers both, each telling its index.
    ASSERT_EQ(menu.actions().size(), 4);
    EXPECT_EQ(menu.actions()[3]->text(), QStringLiteral("旗帜等于5_1"));
    // Saved queries follow 查询 and the separator, so the action at position 3 is the query with
    // index 1.
    EXPECT_EQ(menu.actions()[3]->data().toInt(), 1);
    menu.actions()[3]->trigger();
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_EQ(observer.GetFilter(clicked[0]->data().toInt()), filter);

    // A later dialog of the same screen reads them back; deleting one saves.
    dlg.reset();
    // The list went with the dialog, and the observer has to answer with an empty filter instead
    // of reaching for it.
    EXPECT_EQ(observer.GetFilter(0), QString());
    auto again = makeDialog(&observer);
    // The new dialog starts from the stored row and gets the same lines in the same order.
    EXPECT_EQ(again->CustomList()->Lines(), lines);
    EXPECT_EQ(menu.actions().size(), 4);
    again->SetComplex(true);
    again->lbxCustom->setCurrentRow(0);
    again->btnDelCustom->click();
    again->btnClose->click();
    // Read through a list of its own, so the result comes from the database and not from the
    // dialog.
    TCustomQueryStrings stored(nullptr, QStringLiteral("TfrmQueryTestOwner"));
    ASSERT_TRUE(stored.Load());
    EXPECT_EQ(stored.Lines(), QStringList{lines[1]});
    // 查询, the separator and the one query that is left.
    EXPECT_EQ(menu.actions().size(), 3);

    // Another screen's list is its own.
    TCustomQueryStrings other(nullptr, QStringLiteral("TfrmOther"));
    // Load() is true though this screen has no row yet: nothing saved is not an error, unlike a
    // failed read.
    EXPECT_TRUE(other.Load());
    EXPECT_EQ(other.Count(), 0);
}

// The stored row is in code page 936, which lacks rare name characters (𠮷
// beyond the Basic Multilingual Plane, 䶮 within it). A list holding a query
// on one is refused with its name and leaves the row as it was, instead of
// storing "?" in the character's place and so another condition.
TEST_F(QueryTest, SavedQueriesTheCodePageCannotHoldAreRefused)
{
    // The owner's class name, the same key the dialog uses.
    const QString key = QStringLiteral("TfrmQueryTestOwner");
    TCustomQueryStrings first(nullptr, key);
    first.AddItem(QStringLiteral("张三"), QStringLiteral("(RecvName = '张三')"));
    ASSERT_TRUE(first.Save()) << first.ErrMsg().toStdString();
    TxA_Report rpt;
    ASSERT_TRUE(rpt.GetObject(QStringLiteral("RptType = 21"), {}));
    // The bytes before any refused save, to compare with afterwards.
    const QByteArray stored = rpt.Content();

    // The name that can be stored comes last, because its save changes the row and the kept bytes
    // would no longer match.
    for (const QString &name : {QStringLiteral("吉𠮷祥"), QStringLiteral("刘䶮"), QStringLiteral("张三")}) {
        SCOPED_TRACE(name.toStdString());
        const bool storable = name == QStringLiteral("张三");
        TCustomQueryStrings list(nullptr, key);
        ASSERT_TRUE(list.Load());
        // The condition holds the name too, so both parts of the line have the rare character. The
        // returned name is the one the error message must give.
        const QString added = list.AddItem(name, QStringLiteral("(RecvName = '%1')").arg(name));
        EXPECT_EQ(list.Save(), storable);
        if (storable) {
            EXPECT_TRUE(list.ErrMsg().isEmpty());
            continue;
        }
        EXPECT_EQ(list.ErrMsg(), QStringLiteral("自定义查询“%1”中含有无法保存的字符").arg(added));
        // The row is read again for the comparison, as rpt still holds what was loaded before the
        // save.
        ASSERT_TRUE(rpt.GetObject(QStringLiteral("RptType = 21"), {}));
        EXPECT_EQ(rpt.Content(), stored);
    }
}

TEST_F(QueryTest, UnreadableSavedQueriesAreNotOverwritten)
{
    TxA_Report rpt;
    rpt.SetRptType(21);
    rpt.SetRptName(QStringLiteral("TfrmQueryTestOwner"));
    // The content is a well-formed list, so nothing but the lost connection can make the reading
    // fail.
    rpt.SetContent(QStringToAnsi(QStringLiteral("a=(X = 1)")));
    ASSERT_TRUE(rpt.Insert());
    QMenu menu;
    TQueryMenusObserver observer(&owner, &menu, nullptr);
    // A connection that is gone: reading fails.
    conn->Disconnect();
    auto dlg = makeDialog(&observer);
    dlg->SetComplex(true);
    // The list is empty because it could not be read, and saving it would replace the stored
    // queries. Both buttons that change it are therefore switched off.
    EXPECT_FALSE(dlg->btnSaveCustom->isEnabled());
    EXPECT_FALSE(dlg->btnDelCustom->isEnabled());
    EXPECT_EQ(dlg->CustomList()->Count(), 0);
}

#include "test_query.moc"
