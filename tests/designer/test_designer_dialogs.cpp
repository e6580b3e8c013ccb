/*
 * Drives the template manager, page setup, background picture and name prompt dialogs through
 * their own widgets and checks what they leave behind in the database, the report design or a
 * file. Clicks and triggers run the dialog code synchronously, so each test prepares its answers
 * first: fixture handlers answer message boxes, name prompts and file questions, and a callback
 * given to OnNextModal works a dialog whose call blocks until it closes. The handlers are shared
 * by the whole process, so a fixture that installs them takes them out again in TearDown. The
 * manager tests run on a newly installed seed database, while the page setup tests need only fake
 * labels and a fake surface.
 */
#include "data/Entities.h"
#include "data/dmMain.h"
#include "data/ykDataSet.h"
#include "designer/AskFileName.h"
#include "designer/RptBackFrm.h"
#include "designer/RptManagerFrm.h"
#include "designer/RptPageSetupFrm.h"
#include "templates/LabelTable.h"
#include "templates/ReportDesign.h"
#include "templates/TemplateUnits.h"
#include "tests/TestSupport.h"
#include "tests/designer/ModalDialogs.h"
#include "tests/templates/TemplateFixtures.h"
#include "ui/InputQuery.h"
#include "util/MsgBox.h"
#include "util/SysUtils.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

// A file that cannot be opened yields marker text instead of an empty array, so a comparison can
// tell a missing file from an empty one.
QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// WriteOnly truncates, so an existing file is replaced as a whole. A short write counts as failure
// just like a failed open. The bytes are flushed when f goes out of scope, so a dialog can read
// them as soon as this returns.
bool WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Takes column 0 of the rows in the order shown, which lets a test compare names and sorting in
// one step. Column 1, the date, is checked separately where it matters.
QStringList EntryNames(const QTreeWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out << list->topLevelItem(i)->text(0);
    return out;
}

// A stored user template as the tests look at it.
struct StoredTemplate {
    int ReportID = 0;
    QString RptName;
    // The sort key of the menu. It starts out equal to ReportID but drifts away from it once a
    // template is moved.
    int ASort = 0;
};

} // namespace

// A fresh seed database, message boxes and name prompts answered by the test.
class DesignerDbTest : public ::testing::Test {
protected:
    // An ASSERT that fails here keeps the test body from running, but TearDown still runs. That is
    // why TearDown must cope with a setup that stopped halfway.
    void SetUp() override
    {
        // The seed file has to be in place before TdmMain is built, because the connection is
        // already checked on the line after its construction.
        ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
        dm = std::make_unique<TdmMain>();
        ASSERT_TRUE(dm->DBConnected()) << dm->ErrMessage().toStdString();
        // The tests make the templates they list; the shipped starter
        // templates would only stand before them.
        TxA_Report starters;
        ASSERT_TRUE(starters.Delete(QStringLiteral("RptType = 1"))) << starters.ErrMsg().toStdString();
        // A confirmation gets confirmAnswer and other kinds of box get false. The text is recorded
        // in either case, so an unexpected box shows up in boxes.
        SetMsgBoxHandler([this](MsgKind kind, const QString &, const QString &text) {
            boxes << text;
            return kind == MsgKind::Confirm && confirmAnswer;
        });
        // The value is recorded before it is overwritten, so the third part of the entry is the
        // preset the dialog offered. An unset nameAnswer plays Cancel and leaves value alone; a
        // set but empty one plays OK with an empty name.
        SetInputQueryHandler([this](const QString &caption, const QString &prompt, QString &value) {
            prompts << caption + QLatin1Char('|') + prompt + QLatin1Char('|') + value;
            if (!nameAnswer)
                return false;
            value = *nameAnswer;
            return true;
        });
        // Records caption, filter and preset name as one string, then returns the path the test
        // chose beforehand in fileAnswer.
        SetFileQuestionHandler([this](const TFileQuestion &q) {
            fileQuestions << q.Caption + QLatin1Char('|') + q.Filter + QLatin1Char('|') + q.PresetName;
            return fileAnswer;
        });
        ASSERT_TRUE(files.isValid());
    }
    // The handlers capture this fixture, so they must be gone before it is destroyed. The data
    // module is released as well, before the next SetUp installs the seed file again.
    void TearDown() override
    {
        SetFileQuestionHandler({});
        SetInputQueryHandler({});
        SetMsgBoxHandler({});
        dm.reset();
    }

    // Reads the row of type 10, the one new templates are copied from. It is fetched anew on each
    // call, so a test that deletes that row can no longer use this helper or AddTemplate.
    QByteArray SeedContent()
    {
        TxA_Report seed;
        EXPECT_TRUE(seed.GetObject(QStringLiteral("RptType = :T"), {10}));
        return seed.Content();
    }

    // Stores a user template (type 1) holding the seed's content and returns its key. ASort is set
    // to the key, so later templates sort behind earlier ones as long as the keys ascend. The
    // insert is checked with EXPECT because gtest's ASSERT cannot be used in a function that
    // returns a value.
    int AddTemplate(const QString &name, const QDateTime &ctime = QDateTime::currentDateTime())
    {
        TxA_Report rpt;
        rpt.SetReportID(rpt.GetGenValue());
        rpt.SetRptType(1);
        rpt.SetRptName(name);
        rpt.SetASort(rpt.ReportID());
        rpt.SetCTime(ctime);
        rpt.SetContent(SeedContent());
        EXPECT_TRUE(rpt.Insert()) << rpt.ErrMsg().toStdString();
        return rpt.ReportID();
    }

    // The user templates in menu order.
    QList<StoredTemplate> Stored()
    {
        TxA_Report rpt;
        TykQuery q;
        QList<StoredTemplate> out;
        // The loop below reads the columns by position, so this field list must keep the order of
        // the members of StoredTemplate. The {1} is bound to :T and keeps the seed row out.
        EXPECT_TRUE(rpt.OpenQuery(q, QStringLiteral("ReportID, RptName, ASort"), QStringLiteral("ASort"), {1},
                                  QStringLiteral("RptType = :T")));
        for (int i = 0; i < q.RecordCount(); ++i)
            out.append({q.Value(i, 0).toInt(), q.Value(i, 1).toString(), q.Value(i, 2).toInt()});
        return out;
    }

    QStringList StoredNames()
    {
        QStringList out;
        for (const StoredTemplate &t : Stored())
            out << t.RptName;
        return out;
    }

    // Makes the row current, which the manager's buttons and actions then work on. Rows count from
    // 0 in the order shown. It is static so that a callback can use it on a dialog it was handed.
    static void Select(TfrmRptManager &dlg, int row)
    {
        dlg.lvReport->setCurrentItem(dlg.lvReport->topLevelItem(row));
    }

    std::unique_ptr<TdmMain> dm;
    QTemporaryDir files;
    // Texts of the message boxes in the order they appeared. They pile up over a test, so one that
    // checks several rounds must clear the list itself.
    QStringList boxes;
    QStringList prompts;
    QStringList fileQuestions;
    // Confirmations are accepted unless a test says otherwise.
    bool confirmAnswer = true;
    // Unset means the name prompt is cancelled, which is also the state a test starts in.
    std::optional<QString> nameAnswer;
    QString fileAnswer;
};

using RptManagerTest = DesignerDbTest;

TEST_F(RptManagerTest, ListsUserTemplatesInMenuOrderWithDateAndKey)
{
    // The time of day is given on purpose: the list is expected to show the date alone.
    const int a = AddTemplate(QStringLiteral("圆通"), QDateTime(QDate(2021, 3, 4), QTime(15, 16)));
    const int b = AddTemplate(QStringLiteral("申通"));
    // Menu order is ASort, not the key.
    TxA_Report rpt;
    // The first template keeps its key as ASort, so 0 puts the second one ahead of it although its
    // key was drawn later. Sorting by key would give the opposite order.
    ASSERT_TRUE(rpt.ExecSQL(QStringLiteral("UPDATE A_Report SET ASort = 0 WHERE ReportID = :ID"), {b}));

    TfrmRptManager dlg;
    ASSERT_EQ(EntryNames(dlg.lvReport), (QStringList{QStringLiteral("申通"), QStringLiteral("圆通")}));
    const QTreeWidgetItem *second = dlg.lvReport->topLevelItem(1);
    EXPECT_EQ(second->text(1), QStringLiteral("2021-03-04"));
    // The row shown second must yield the key of the template inserted first, which proves that
    // the key travels with its row rather than being derived from the position.
    Select(dlg, 1);
    EXPECT_EQ(dlg.SelectedReportID(), a);
    // The seed row is no user template.
    EXPECT_EQ(dlg.lvReport->topLevelItemCount(), 2);
}

TEST_F(RptManagerTest, NewStoresACopyOfTheSeedThatSortsLast)
{
    AddTemplate(QStringLiteral("圆通"));
    TfrmRptManager dlg;
    // The answer must be set before the click, since the prompt is answered while click() is still
    // running.
    nameAnswer = QStringLiteral("顺丰");
    dlg.btnNew->click();

    EXPECT_EQ(prompts, QStringList{QStringLiteral("新建快递单|请输入快递单名称|")});
    const QList<StoredTemplate> stored = Stored();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored.last().RptName, QStringLiteral("顺丰"));
    // With ASort equal to a newly drawn key, the new template lands behind the existing one, which
    // got its place the same way.
    EXPECT_EQ(stored.last().ASort, stored.last().ReportID);
    TxA_Report made;
    ASSERT_TRUE(made.GetObject(stored.last().ReportID));
    EXPECT_EQ(made.RptType(), 1);
    EXPECT_EQ(made.Content(), SeedContent());
    EXPECT_EQ(EntryNames(dlg.lvReport), (QStringList{QStringLiteral("圆通"), QStringLiteral("顺丰")}));
    EXPECT_EQ(dlg.lvReport->topLevelItem(1)->text(1), FormatDate(QDate::currentDate()));

    // Cancelling the name stores nothing.
    nameAnswer.reset();
    dlg.btnNew->click();
    // Still the two templates from before. The empty boxes checked next also cover the first
    // click, so neither creating nor cancelling reports anything.
    EXPECT_EQ(Stored().size(), 2);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();
}

TEST_F(RptManagerTest, NewWithoutTheSeedRowSaysTheSystemIsDamaged)
{
    TxA_Report rpt;
    // Removes the row that new templates are copied from. No template is added in this test
    // because AddTemplate reads that same row.
    ASSERT_TRUE(rpt.Delete(QStringLiteral("RptType = 10")));
    TfrmRptManager dlg;
    nameAnswer = QStringLiteral("顺丰");
    dlg.btnNew->click();
    EXPECT_EQ(boxes, QStringList{QStringLiteral("找不到模板快递单，您的系统可能已经损坏！")});
    // The missing seed is noticed before a name is asked for, so the user does not type one in
    // vain.
    EXPECT_TRUE(prompts.isEmpty());
    EXPECT_TRUE(Stored().isEmpty());
}

TEST_F(RptManagerTest, TheNamePromptsOfTheRealDialogAreCaptionedInChinese)
{
    // Without a handler InputQuery shows its own dialog. The handler sees the prompt as the
    // manager passes it, while the label of the real dialog ends in a colon, hence the colon in
    // the expected texts here.
    SetInputQueryHandler({});
    AddTemplate(QStringLiteral("圆通"));
    TfrmRptManager dlg;
    dlg.show();
    struct Case {
        QPushButton *button;
        QString seen; // caption | prompt | preset
    };
    const Case cases[] = {
        {dlg.btnNew, QStringLiteral("新建快递单|请输入快递单名称:|")},
        {dlg.btnRename, QStringLiteral("重命名快递单|请输入快递单名称:|圆通")},
        {dlg.btnCopy, QStringLiteral("复制快递单|请输入快递单名称:|圆通")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seen.toStdString());
        // Rename and copy take the preset from the selected row. New offers an empty preset
        // whatever is selected.
        Select(dlg, 0);
        QString seen;
        // Must be registered before the click below, which does not return until the prompt is
        // closed.
        OnNextModal([&](QDialog *d) {
            auto *edit = d->findChild<QLineEdit *>(QStringLiteral("edtValue"));
            auto *label = d->findChild<QLabel *>(QStringLiteral("lbPrompt"));
            ASSERT_TRUE(edit && label);
            seen = d->windowTitle() + QLatin1Char('|') + label->text() + QLatin1Char('|') + edit->text();
            // Cancelling ends the modal loop and stores nothing, so the three rounds all start
            // from the same single template.
            d->findChild<QPushButton *>(QStringLiteral("btnCancel"))->click();
        });
        c.button->click();
        EXPECT_EQ(seen, c.seen);
    }
    EXPECT_EQ(StoredNames(), QStringList{QStringLiteral("圆通")});
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();
}

TEST_F(RptManagerTest, RenameAcceptsAnEmptyNameAndKeepsTheChangeTime)
{
    // A date in the past, so that a rename which set the change time to now would be noticed both
    // in the row and in the list.
    const QDateTime ctime(QDate(2020, 1, 2), QTime(3, 4, 5));
    const int id = AddTemplate(QStringLiteral("韵达"), ctime);
    TfrmRptManager dlg;
    Select(dlg, 0);
    // Assigning a QString fills the optional, so this is OK with an empty name and not a cancelled
    // prompt.
    nameAnswer = QString();
    dlg.btnRename->click();

    EXPECT_EQ(prompts, QStringList{QStringLiteral("重命名快递单|请输入快递单名称|韵达")});
    TxA_Report rpt;
    ASSERT_TRUE(rpt.GetObject(id));
    EXPECT_EQ(rpt.RptName(), QString());
    EXPECT_EQ(rpt.CTime(), ctime);
    EXPECT_EQ(dlg.lvReport->topLevelItem(0)->text(0), QString());
    EXPECT_EQ(dlg.lvReport->topLevelItem(0)->text(1), QStringLiteral("2020-01-02"));
}

TEST_F(RptManagerTest, DeleteRemovesTheRowOnlyWhenConfirmed)
{
    AddTemplate(QStringLiteral("圆通"));
    AddTemplate(QStringLiteral("申通"));
    TfrmRptManager dlg;
    Select(dlg, 0);

    // The refused deletion comes first: the question must be asked and both the table and the list
    // must stay as they are.
    confirmAnswer = false;
    dlg.btnDelete->click();
    EXPECT_EQ(boxes, QStringList{QStringLiteral("要删除您选择的记录吗？")});
    EXPECT_EQ(StoredNames().size(), 2);
    EXPECT_EQ(dlg.lvReport->topLevelItemCount(), 2);

    confirmAnswer = true;
    // Works on the same row without selecting it again, as the refused deletion left the selection
    // untouched.
    dlg.btnDelete->click();
    EXPECT_EQ(StoredNames(), QStringList{QStringLiteral("申通")});
    EXPECT_EQ(EntryNames(dlg.lvReport), QStringList{QStringLiteral("申通")});

    // The last template may go too.
    Select(dlg, 0);
    dlg.btnDelete->click();
    EXPECT_TRUE(Stored().isEmpty());
    EXPECT_EQ(dlg.lvReport->topLevelItemCount(), 0);
}

TEST_F(RptManagerTest, CopyKeepsSenderAndContentUnderTheNewName)
{
    // The old date lets the test tell a fresh change time on the copy from one taken over from the
    // source.
    const int source = AddTemplate(QStringLiteral("中通"), QDateTime(QDate(2019, 5, 6), QTime(7, 8)));
    TxA_Report rpt;
    // Content that differs from the seed. AddTemplate stored the seed's bytes, so without this a
    // copy wrongly filled from the seed row would pass.
    const QByteArray content = HandMadeStream({{QStringLiteral("PageWidth3"), QStringLiteral("700")}});
    ASSERT_TRUE(rpt.GetObject(source));
    rpt.SetSenderName(QStringLiteral("张三"));
    rpt.SetSenderCode(QStringLiteral("ZS01"));
    rpt.SetContent(content);
    // The named columns are the ones to be written; a field set on the object but left out of this
    // list would not be covered by the update.
    ASSERT_TRUE(rpt.Update(QStringLiteral("SenderName, SenderCode, Content"))) << rpt.ErrMsg().toStdString();

    TfrmRptManager dlg;
    Select(dlg, 0);
    nameAnswer = QStringLiteral("中通 副本");
    dlg.btnCopy->click();

    EXPECT_EQ(prompts, QStringList{QStringLiteral("复制快递单|请输入快递单名称|中通")});
    const QList<StoredTemplate> stored = Stored();
    ASSERT_EQ(stored.size(), 2);
    const StoredTemplate &copy = stored.last();
    EXPECT_EQ(copy.RptName, QStringLiteral("中通 副本"));
    // The copy is a row of its own. Its ASort equals its new key, so it goes to the end of the
    // menu instead of sharing the place of its source.
    EXPECT_NE(copy.ReportID, source);
    EXPECT_EQ(copy.ASort, copy.ReportID);
    TxA_Report made;
    ASSERT_TRUE(made.GetObject(copy.ReportID));
    EXPECT_EQ(made.SenderName(), QStringLiteral("张三"));
    EXPECT_EQ(made.SenderCode(), QStringLiteral("ZS01"));
    EXPECT_EQ(made.Content(), content);
    // Unlike a rename, copying dates the template today.
    EXPECT_EQ(made.CTime().date(), QDate::currentDate());
    // The source stays as it was.
    ASSERT_TRUE(rpt.GetObject(source));
    EXPECT_EQ(rpt.RptName(), QStringLiteral("中通"));
    EXPECT_EQ(EntryNames(dlg.lvReport), (QStringList{QStringLiteral("中通"), QStringLiteral("中通 副本")}));
}

TEST_F(RptManagerTest, ImportNamesTheTemplateAfterTheFileAndExportGivesTheSameBytes)
{
    const QByteArray content = SeedContent();
    ASSERT_FALSE(content.isEmpty());
    // The name of the template comes from the file name without folder and extension, so this file
    // must give 百世汇通.
    const QString imported = files.filePath(QStringLiteral("百世汇通.prp"));
    ASSERT_TRUE(WriteAll(imported, content));

    TfrmRptManager dlg;
    fileAnswer = imported;
    dlg.btnImport->click();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();
    // value(0) gives an empty string if no question was asked, so a failure is reported instead of
    // reading past the end. The import question has no preset name, hence the trailing bar.
    EXPECT_EQ(fileQuestions.value(0), QStringLiteral("导入快递单|快递单 (*.prp)|"));
    const QList<StoredTemplate> stored = Stored();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].RptName, QStringLiteral("百世汇通"));
    EXPECT_EQ(stored[0].ASort, stored[0].ReportID);
    EXPECT_EQ(EntryNames(dlg.lvReport), QStringList{QStringLiteral("百世汇通")});

    // Export replaces a file that is already there.
    const QString exported = files.filePath(QStringLiteral("导出.prp"));
    // The old file is twice as long as the content. If export only wrote over its beginning, the
    // rest of the x bytes would remain and the byte comparison at the end would fail.
    ASSERT_TRUE(WriteAll(exported, QByteArray(content.size() * 2, 'x')));
    Select(dlg, 0);
    fileAnswer = exported;
    dlg.btnExport->click();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();
    // Export proposes the template's name plus the extension, the reverse of what import does with
    // the file name.
    EXPECT_EQ(fileQuestions.value(1), QStringLiteral("导出快递单|快递单 (*.prp)|百世汇通.prp"));
    EXPECT_EQ(ReadAll(exported), content);
}

TEST_F(RptManagerTest, ImportRefusesAFileThatIsNoTemplate)
{
    // The three files fail at different stages: bytes that are no compressed stream, no bytes at
    // all, and a stream that inflates but holds no XML.
    struct Case {
        const char *file;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"乱码.prp", QByteArray("PK\x03\x04 this is a zip, not a template")},
        {"空文件.prp", QByteArray()},
        // Inflates fine, but is no XML document.
        {"文本.prp", ZlibStream(QByteArray("just some text, no document"))},
    };
    AddTemplate(QStringLiteral("圆通"));
    TfrmRptManager dlg;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // Cleared in each round so that exactly one box can be demanded per file. The box must
        // name the file that was refused.
        boxes.clear();
        const QString path = files.filePath(QString::fromUtf8(c.file));
        ASSERT_TRUE(WriteAll(path, c.bytes));
        fileAnswer = path;
        dlg.btnImport->click();
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes[0].contains(QString::fromUtf8(c.file))) << boxes[0].toStdString();
        // A refused import leaves no row behind, neither in the table nor in the list, and the
        // existing template is untouched.
        EXPECT_EQ(StoredNames(), QStringList{QStringLiteral("圆通")});
        EXPECT_EQ(EntryNames(dlg.lvReport), QStringList{QStringLiteral("圆通")});
    }
}

TEST_F(RptManagerTest, OpenNeedsASelectedTemplate)
{
    AddTemplate(QStringLiteral("圆通"));
    const int wanted = AddTemplate(QStringLiteral("申通"));
    bool stayedOpen = false;
    // EnterManager blocks until the dialog closes, so the whole exchange happens in this callback:
    // OK without a selection, then OK with one. Whether the dialog stayed open has to be noted
    // here, since it is closed by the time the call returns.
    OnNextModal([&](QDialog *d) {
        auto *dlg = qobject_cast<TfrmRptManager *>(d);
        ASSERT_TRUE(dlg);
        // OK without a selected row must show the message and keep the dialog open.
        dlg->lvReport->clearSelection();
        dlg->btnOK()->click();
        stayedOpen = dlg->isVisible();
        Select(*dlg, 1);
        dlg->btnOK()->click();
    });
    int id = 0;
    EXPECT_TRUE(TfrmRptManager::EnterManager(nullptr, id));
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(boxes, QStringList{QStringLiteral("请选择一个快递单！")});
    EXPECT_EQ(id, wanted);

    // Cancel returns nothing.
    OnNextModal([&](QDialog *d) { d->reject(); });
    // Back to 0, so that the last check shows a cancelled dialog does not write the key.
    id = 0;
    EXPECT_FALSE(TfrmRptManager::EnterManager(nullptr, id));
    EXPECT_EQ(id, 0);
}

TEST_F(RptManagerTest, MovingSwapsMenuPlacesAndTheOrderSurvivesReopening)
{
    // The keys serve as ASort, so the starting order is A, B, C.
    for (const char *name : {"A", "B", "C"})
        AddTemplate(QString::fromLatin1(name));
    {
        // Lives in an inner scope so that it is destroyed before a second manager is opened. That
        // one can then get the order only from the database.
        TfrmRptManager dlg;
        struct Enabling {
            int row;
            bool up, down;
        };
        // The first row cannot go up and the last cannot go down; the middle one can do both.
        for (const Enabling e : {Enabling{0, false, true}, Enabling{1, true, true}, Enabling{2, true, false}}) {
            Select(dlg, e.row);
            EXPECT_EQ(dlg.actUp->isEnabled(), e.up) << "row " << e.row;
            EXPECT_EQ(dlg.actDown->isEnabled(), e.down) << "row " << e.row;
        }
        dlg.lvReport->clearSelection();
        EXPECT_FALSE(dlg.actUp->isEnabled());
        EXPECT_FALSE(dlg.actDown->isEnabled());

        Select(dlg, 0);
        // A trades places with its lower neighbour: A B C becomes B A C.
        dlg.actDown->trigger();
        EXPECT_EQ(EntryNames(dlg.lvReport), (QStringList{QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("C")}));
        // The moved template stays selected at its new place.
        EXPECT_EQ(dlg.lvReport->currentItem()->text(0), QStringLiteral("A"));
        // Triggered again without a new selection. As A is still the current row, B A C becomes B
        // C A, and A at the bottom can go no further down.
        dlg.actDown->trigger();
        EXPECT_EQ(EntryNames(dlg.lvReport), (QStringList{QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("A")}));
        EXPECT_FALSE(dlg.actDown->isEnabled());
        // Its key moved with it.
        const int keyOfA = dlg.SelectedReportID();
        // The key read from the list must match the last row of the table, so the visible rows and
        // the stored order have not drifted apart.
        EXPECT_EQ(Stored().last().ReportID, keyOfA);
    }
    const QList<StoredTemplate> stored = Stored();
    EXPECT_EQ(StoredNames(), (QStringList{QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("A")}));
    // Strictly ascending, because two equal ASort values would leave the order of those templates
    // open.
    for (int i = 1; i < stored.size(); ++i)
        EXPECT_LT(stored[i - 1].ASort, stored[i].ASort);

    TfrmRptManager reopened;
    EXPECT_EQ(EntryNames(reopened.lvReport), (QStringList{QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("A")}));
    Select(reopened, 2);
    // A stands in row 2 after reopening, so one step up turns B C A into B A C.
    reopened.actUp->trigger();
    EXPECT_EQ(StoredNames(), (QStringList{QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("C")}));
}

TEST_F(RptManagerTest, RequestLinkOpensTheConfiguredAddressOrSaysThereIsNone)
{
    // The address is WebHost with /template added. A WebHost that is empty and one that is absent
    // are treated alike: nothing is opened and the user gets one message.
    struct Case {
        const char *confLine;
        QStringList opened;
        bool told;
    };
    const Case cases[] = {
        {"WebHost=http://127.0.0.1:9", {QStringLiteral("http://127.0.0.1:9/template")}, false},
        {"WebHost=", {}, true},
        {"", {}, true},
    };
    // Kept so that the setting can be put back after the loop. The environment belongs to the
    // process and would otherwise leak into later tests.
    const QByteArray oldConf = qgetenv("BRIVANE_CONF");
    const QString conf = files.filePath(QStringLiteral("Brivane.conf"));
    qputenv("BRIVANE_CONF", conf.toLocal8Bit());
    QStringList opened;
    // SetUrlOpener hands back the opener it replaces. That one is restored below, since this
    // lambda refers to a local variable and must not outlive the test.
    const auto oldOpener = TfrmRptManager::SetUrlOpener([&](const QString &url) { opened << url; });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.confLine);
        opened.clear();
        boxes.clear();
        // The settings are written before the dialog of this round is built, so it cannot work
        // with the line of the round before.
        ASSERT_TRUE(WriteAll(conf, QByteArray("[Settings]\n") + c.confLine + '\n'));
        TfrmRptManager dlg;
        // Emits the label's signal directly, so no mouse click has to hit the link in the laid out
        // text.
        Q_EMIT dlg.lbRequest->linkActivated(QStringLiteral("request"));
        EXPECT_EQ(opened, c.opened);
        EXPECT_EQ(boxes.size(), c.told ? 1 : 0);
    }
    TfrmRptManager::SetUrlOpener(oldOpener);
    // An empty old value is taken as not set, so the variable is removed rather than set to an
    // empty text.
    if (oldConf.isEmpty())
        qunsetenv("BRIVANE_CONF");
    else
        qputenv("BRIVANE_CONF", oldConf);
}

// ---------------------------------------------------------------- page setup

class RptPageSetupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The outer panel size in pixels, from which the expected paper size and label positions
        // in these tests are derived.
        surface.FPanel = QSize(302, 202);
        design.InitLabels(labels.List());
    }

    // Finds a widget by type and object name, so the object names in the dialog are part of what
    // these tests rely on. The name is printed when nothing is found.
    template <class T>
    T *Field(QWidget &dlg, const char *name)
    {
        auto *w = dlg.findChild<T *>(QString::fromLatin1(name));
        EXPECT_TRUE(w) << name;
        return w;
    }

    FakeSurface surface;
    FakeLabels labels;
    // Holds a pointer to surface and must stay declared after it: members are destroyed in reverse
    // order, so the design goes first.
    TReportDesign design{&surface};
};

TEST_F(RptPageSetupTest, OpensWithTheDesignsValues)
{
    // One hidden label and two different spacings, so that mixed up fields or check boxes cannot
    // pass unnoticed.
    labels[QStringLiteral("lbR_F3")].FVisible = false;
    labels[QStringLiteral("lbS_Postcode")].FCharSpacing = 3;
    labels[QStringLiteral("lbR_Postcode")].FCharSpacing = 5;
    design.PageParam() = TPageParam{-20, 35, true, QString(), true};

    TfrmRptPageSetup dlg(nullptr, design);
    // Indexed by the numeric value of the label's group, so these titles must follow the order of
    // that enum.
    const QString groupTitle[] = {QStringLiteral("发件人"), QStringLiteral("收件人"), QStringLiteral("其他字段")};
    for (const TLabelInfo &info : LabelTable()) {
        SCOPED_TRACE(info.Name.toStdString());
        auto *check = dlg.findChild<QCheckBox *>(info.CheckBoxName());
        ASSERT_TRUE(check);
        EXPECT_EQ(check->text(), info.PageSetupCaption);
        // Only lbR_F3 was hidden above, so its box alone must be unchecked.
        EXPECT_EQ(check->isChecked(), info.Name != QStringLiteral("lbR_F3"));
        // The box must sit directly in its group box; another container between them would make
        // the cast fail.
        auto *group = qobject_cast<QGroupBox *>(check->parentWidget());
        ASSERT_TRUE(group);
        EXPECT_EQ(group->title(), groupTitle[int(info.Group)]);
    }
    EXPECT_EQ(Field<QSpinBox>(dlg, "edtSPChSpace")->value(), 3);
    EXPECT_EQ(Field<QSpinBox>(dlg, "edtRPChSpace")->value(), 5);
    // The outer panel size, border included.
    EXPECT_EQ(Field<QSpinBox>(dlg, "edtWidth")->value(), PixelsToTenthMM(302));
    EXPECT_EQ(Field<QSpinBox>(dlg, "edtHeight")->value(), PixelsToTenthMM(202));
    EXPECT_EQ(Field<QSpinBox>(dlg, "edtXOffset")->value(), -20);
    EXPECT_EQ(Field<QSpinBox>(dlg, "edtYOffset")->value(), 35);
    EXPECT_TRUE(Field<QRadioButton>(dlg, "rbLandscape")->isChecked());
    EXPECT_TRUE(Field<QCheckBox>(dlg, "chkShowBackPicture")->isChecked());
    // Filling the fields did not act on the labels.
    EXPECT_EQ(labels[QStringLiteral("lbS_Postcode")].FCharSpacing, 3);
}

TEST_F(RptPageSetupTest, OkWritesPaperSizeOffsetsAndFeed)
{
    TfrmRptPageSetup dlg(nullptr, design);
    // The fields count in tenths of a millimetre, so this asks for paper 200 mm wide and, below,
    // 100 mm high.
    Field<QSpinBox>(dlg, "edtWidth")->setValue(2000);
    Field<QSpinBox>(dlg, "edtHeight")->setValue(1000);
    Field<QSpinBox>(dlg, "edtXOffset")->setValue(-15);
    Field<QSpinBox>(dlg, "edtYOffset")->setValue(10);
    Field<QRadioButton>(dlg, "rbLandscape")->setChecked(true);
    Field<QCheckBox>(dlg, "chkShowBackPicture")->setChecked(true);
    EXPECT_EQ(Field<QCheckBox>(dlg, "chkDataIDBarcode")->text(), QStringLiteral("数据ID打印为条码"));
    EXPECT_FALSE(Field<QCheckBox>(dlg, "chkDataIDBarcode")->isChecked());
    Field<QCheckBox>(dlg, "chkDataIDBarcode")->setChecked(true);
    Field<QCheckBox>(dlg, "chkR_Name")->setChecked(false);
    dlg.btnOK()->click();

    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // The pixel sizes fit 96 pixels per inch: 200 mm / 25.4 * 96 = 755.9, rounded to 756, and 100
    // mm gives 377.95, rounded to 378.
    EXPECT_EQ(surface.FPanel, QSize(756, 378));
    EXPECT_EQ(design.PageParam().XOffset, -15);
    EXPECT_EQ(design.PageParam().YOffset, 10);
    EXPECT_TRUE(design.PageParam().Landscape);
    EXPECT_TRUE(design.PageParam().ShowBackPicture);
    EXPECT_TRUE(design.PageParam().DataIDBarcode);
    // The cleared check box hides its own label, while one that was not touched stays visible.
    EXPECT_FALSE(labels[QStringLiteral("lbR_Name")].FVisible);
    EXPECT_TRUE(labels[QStringLiteral("lbR_Mobile")].FVisible);
}

TEST_F(RptPageSetupTest, LabelsOffThePaperAsItWasAreBroughtBack)
{
    // Each axis is judged by itself. A label past the right or lower edge moves back until it just
    // fits: 302 - 75 = 227 and 202 - 25 = 177. If it is too large for that, or lies at a negative
    // position, it goes to 10: 302 - 400 is negative, so lbS_Addr starts at 10. An axis that fits
    // is left alone, which is why lbS_Addr keeps y = 0. lbDate ends exactly on both edges, 227 +
    // 75 = 302 and 177 + 25 = 202, and does not move.
    struct Case {
        const char *label;
        QRect before;
        QRect after;
    };
    // The panel is 302 x 202 when the dialog opens and much larger after.
    const Case cases[] = {
        {"lbR_Name", {280, 10, 75, 25}, {227, 10, 75, 25}},
        {"lbR_Addr", {10, 190, 75, 25}, {10, 177, 75, 25}},
        {"lbR_Tel", {290, 195, 75, 25}, {227, 177, 75, 25}},
        {"lbS_Addr", {0, 0, 400, 25}, {10, 0, 400, 25}},
        {"lbS_Name", {20, 0, 75, 300}, {20, 10, 75, 300}},
        {"lbSign", {-5, -7, 75, 25}, {10, 10, 75, 25}},
        {"lbDate", {227, 177, 75, 25}, {227, 177, 75, 25}},
        {"lbCheck", {100, 100, 75, 25}, {100, 100, 75, 25}},
    };
    for (const Case &c : cases)
        labels[QString::fromLatin1(c.label)].FBounds = c.before;
    // A hidden label is brought back as well.
    labels[QStringLiteral("lbSign")].FVisible = false;

    TfrmRptPageSetup dlg(nullptr, design);
    // On paper this large the labels that stick out to the right or below would fit where they
    // are. That they move all the same shows that the old size decides.
    Field<QSpinBox>(dlg, "edtWidth")->setValue(5000);
    Field<QSpinBox>(dlg, "edtHeight")->setValue(5000);
    dlg.btnOK()->click();

    for (const Case &c : cases)
        EXPECT_EQ(labels[QString::fromLatin1(c.label)].FBounds, c.after) << c.label;
    // The new size is applied too, although it had no say in where the labels went.
    EXPECT_EQ(surface.FPanel, QSize(TenthMMToPixels(5000), TenthMMToPixels(5000)));
}

TEST_F(RptPageSetupTest, SpacingActsAtOnceAndCancelKeepsOnlyThat)
{
    design.PageParam().XOffset = 4;
    TfrmRptPageSetup dlg(nullptr, design);
    // Spacing goes to the labels while the dialog is still open, with no OK needed. The two values
    // differ so that swapped sender and recipient fields would be caught.
    Field<QSpinBox>(dlg, "edtRPChSpace")->setValue(7);
    Field<QSpinBox>(dlg, "edtSPChSpace")->setValue(2);
    EXPECT_EQ(labels[QStringLiteral("lbR_Postcode")].FCharSpacing, 7);
    EXPECT_EQ(labels[QStringLiteral("lbS_Postcode")].FCharSpacing, 2);

    Field<QCheckBox>(dlg, "chkR_Name")->setChecked(false);
    Field<QSpinBox>(dlg, "edtWidth")->setValue(2000);
    Field<QSpinBox>(dlg, "edtXOffset")->setValue(-30);
    // Placed past the right edge, 290 + 75 = 365 against 302, so that OK would move it. Cancel
    // must leave it there.
    labels[QStringLiteral("lbR_Addr")].FBounds = QRect(290, 10, 75, 25);
    dlg.btnCancel()->click();

    // The spacing survives Cancel. Visibility, label positions, paper size and offsets are written
    // on OK, so they keep their old values.
    EXPECT_EQ(labels[QStringLiteral("lbR_Postcode")].FCharSpacing, 7);
    EXPECT_EQ(labels[QStringLiteral("lbS_Postcode")].FCharSpacing, 2);
    EXPECT_TRUE(labels[QStringLiteral("lbR_Name")].FVisible);
    EXPECT_EQ(labels[QStringLiteral("lbR_Addr")].FBounds, QRect(290, 10, 75, 25));
    EXPECT_EQ(surface.FPanel, QSize(302, 202));
    EXPECT_EQ(design.PageParam().XOffset, 4);
}

TEST_F(RptPageSetupTest, EnterReturnsTrueOnlyOnOk)
{
    // Enter blocks until its dialog closes, so the click is arranged beforehand, and again for the
    // second call.
    OnNextModal([](QDialog *d) { d->findChild<QPushButton *>(QStringLiteral("btnOK"))->click(); });
    EXPECT_TRUE(TfrmRptPageSetup::Enter(nullptr, design));
    OnNextModal([](QDialog *d) { d->findChild<QPushButton *>(QStringLiteral("btnCancel"))->click(); });
    EXPECT_FALSE(TfrmRptPageSetup::Enter(nullptr, design));
}

// ---------------------------------------------------------------- background

class RptBackTest : public ::testing::Test {
protected:
    // Needs no database, just a folder for picture files and handlers that record what the dialog
    // says and asks. No box in these tests expects a yes, so the answer is false throughout.
    void SetUp() override
    {
        ASSERT_TRUE(files.isValid());
        SetMsgBoxHandler([this](MsgKind, const QString &, const QString &text) {
            boxes << text;
            return false;
        });
        SetFileQuestionHandler([this](const TFileQuestion &q) {
            fileCaptions << q.Caption;
            return fileAnswer;
        });
    }
    // Both handlers refer to this fixture and must be removed before it goes away.
    void TearDown() override
    {
        SetFileQuestionHandler({});
        SetMsgBoxHandler({});
    }

    // The dialog is met only as a QDialog inside a callback, so its fields are looked up by object
    // name.
    static QLineEdit *PathField(QDialog *d) { return d->findChild<QLineEdit *>(QStringLiteral("edtPath")); }
    static QCheckBox *AdjustBox(QDialog *d) { return d->findChild<QCheckBox *>(QStringLiteral("chkAdjustSize")); }
    static void Click(QDialog *d, const char *name)
    {
        d->findChild<QPushButton *>(QString::fromLatin1(name))->click();
    }

    QTemporaryDir files;
    QStringList boxes;
    QStringList fileCaptions;
    QString fileAnswer;
};

TEST_F(RptBackTest, AMissingFileIsToldAndTheDialogStaysOpen)
{
    bool stayedOpen = false;
    bool pathFocused = false;
    OnNextModal([&](QDialog *d) {
        PathField(d)->setText(files.filePath(QStringLiteral("没有这个文件.jpg")));
        // Moves the focus away first, so that finding it in the path field afterwards proves that
        // the failed OK put it there.
        d->findChild<QCheckBox *>(QStringLiteral("chkAdjustSize"))->setFocus();
        Click(d, "btnOK");
        stayedOpen = d->isVisible();
        pathFocused = d->focusWidget() == PathField(d);
        // A folder is no picture file either.
        PathField(d)->setText(files.path());
        Click(d, "btnOK");
        stayedOpen = stayedOpen && d->isVisible();
        Click(d, "btnCancel");
    });
    // A recognisable value, to show that a dialog left by Cancel does not write to the caller's
    // path.
    QString path = QStringLiteral("before");
    bool adjust = false;
    EXPECT_FALSE(TfrmRptBack::EnterOption(nullptr, path, adjust));
    EXPECT_TRUE(stayedOpen);
    EXPECT_TRUE(pathFocused);
    EXPECT_EQ(boxes, (QStringList{QStringLiteral("您指定的文件不存在！"), QStringLiteral("您指定的文件不存在！")}));
    EXPECT_EQ(path, QStringLiteral("before"));
}

TEST_F(RptBackTest, ClearReturnsAnEmptyPathAndLeavesTheFlag)
{
    bool openedEmptyAndChecked = false;
    OnNextModal([&](QDialog *d) {
        // The caller passes old.jpg and false, yet the dialog starts with an empty path and a
        // checked box: the arguments serve as results and are not shown.
        openedEmptyAndChecked = PathField(d)->text().isEmpty() && AdjustBox(d)->isChecked();
        // Neither the path nor the box count when clearing.
        PathField(d)->setText(QStringLiteral("/no/such/picture.jpg"));
        AdjustBox(d)->setChecked(true);
        Click(d, "btnClear");
    });
    QString path = QStringLiteral("old.jpg");
    bool adjust = false;
    EXPECT_TRUE(TfrmRptBack::EnterOption(nullptr, path, adjust));
    EXPECT_TRUE(openedEmptyAndChecked);
    EXPECT_EQ(path, QString());
    // The box was checked when Clear was clicked, so a returned flag would be true here. It keeps
    // the caller's false.
    EXPECT_FALSE(adjust);
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(RptBackTest, BrowsedPictureAndFlagAreReturnedOnOk)
{
    const QString picture = files.filePath(QStringLiteral("运单.png"));
    QFile f(picture);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(PictureBytes(40, 30, "PNG"));
    // Closed before the dialog opens, so the picture is complete on disk when OK checks the file.
    f.close();
    fileAnswer = picture;
    OnNextModal([&](QDialog *d) {
        // Fills the path field from fileAnswer without typing. The path returned at the end can
        // only have come from there, as it starts out empty.
        Click(d, "btnBrowse");
        AdjustBox(d)->setChecked(false);
        Click(d, "btnOK");
    });
    QString path;
    // The opposite of what the box is set to, so the false checked below must come from the
    // dialog.
    bool adjust = true;
    EXPECT_TRUE(TfrmRptBack::EnterOption(nullptr, path, adjust));
    EXPECT_EQ(fileCaptions, QStringList{QStringLiteral("选择背景图")});
    EXPECT_EQ(path, picture);
    EXPECT_FALSE(adjust);
    EXPECT_TRUE(boxes.isEmpty());
}

// ---------------------------------------------------------------- name prompt

TEST(InputQueryTest, ReturnsTheEditedValueEvenWhenEmpty)
{
    // An empty text is a valid result with OK. With Cancel the typed text is dropped and the
    // caller's value stays.
    struct Case {
        const char *button;
        QString typed;
        bool ok;
        QString result;
    };
    const Case cases[] = {
        {"btnOK", QStringLiteral("圆通 2号"), true, QStringLiteral("圆通 2号")},
        {"btnOK", QString(), true, QString()},
        {"btnCancel", QStringLiteral("不要"), false, QStringLiteral("旧名")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        QString seen;
        // Arranged before InputQuery is called, since that returns only after its dialog is
        // closed. This test sets no handler, so the real dialog appears.
        OnNextModal([&](QDialog *d) {
            auto *edit = d->findChild<QLineEdit *>(QStringLiteral("edtValue"));
            auto *label = d->findChild<QLabel *>(QStringLiteral("lbPrompt"));
            ASSERT_TRUE(edit && label);
            // Read before the new text is typed, so the last part is the preset taken from value.
            seen = d->windowTitle() + QLatin1Char('|') + label->text() + QLatin1Char('|') + edit->text();
            edit->setText(c.typed);
            d->findChild<QPushButton *>(QString::fromLatin1(c.button))->click();
        });
        // Set anew in each round, so a result from the round before cannot pass for this one.
        QString value = QStringLiteral("旧名");
        EXPECT_EQ(InputQuery(nullptr, QStringLiteral("新建快递单"), QStringLiteral("请输入快递单名称"), value), c.ok);
        EXPECT_EQ(seen, QStringLiteral("新建快递单|请输入快递单名称:|旧名"));
        EXPECT_EQ(value, c.result);
    }
}
