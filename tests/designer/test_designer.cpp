/*
 * Drives the waybill template designer with clicks, keys, drags and dialog answers, then checks
 * the outcome on the screen objects and in the A_Report row read back through a separate
 * TxA_Report. DesignerTest installs a new seed database, connects the data module and shows a main
 * window. Message boxes and questions go to recording handlers, while the manager and font dialogs
 * are replaced by hooks that open() sets and the test's fields steer. Geometry is compared in
 * design pixels, which zoom leaves alone. The font dialog tests clear their hook and work the real
 * modal dialog from inside its event loop. The one DesignLabel test needs no database and examines
 * painted pixels.
 */
#include "designer/RptDesignFrm.h"
#include "designer/FieldFontFrm.h"
#include "data/Entities.h"
#include "data/dmMain.h"
#include "data/ykDataSet.h"
#include "printing/RptPreviewFrm.h"
#include "settings/U_Param.h"
#include "templates/TemplateData.h"
#include "tests/TestSupport.h"
#include "tests/designer/ModalDialogs.h"
#include "ui/SDiMainFrm.h"
#include "util/MsgBox.h"

#include <QApplication>
#include <QComboBox>
#include <QCheckBox>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

// Both texts are compared whole with what the handlers record, so a change of wording in the
// designer has to be made here too.
const QString kSaved = QStringLiteral("快递单保存成功！");
const QString kQuestion = QStringLiteral("模板已修改，是否保存？");

// The shipped database brings starter templates; tests that build their
// own list of templates begin without them.
void dropUserTemplates()
{
    TxA_Report r;
    // ASSERT_TRUE in a helper returns from the helper only; a test that calls this goes on after a
    // failed delete, which is why one of them checks the count again itself.
    ASSERT_TRUE(r.Delete(QStringLiteral("RptType = 1"))) << r.ErrMsg().toStdString();
}

int userTemplateCount()
{
    TxA_Report r;
    return r.Count(QStringLiteral("RptType = 1"));
}

// What the row holds now, read independently of the screen.
TTemplateData stored(int reportId)
{
    TxA_Report r;
    QByteArray content;
    // EXPECT and not ASSERT, because ASSERT contains a plain return and does not compile in a
    // function that returns a value. After a failed read the content stays as it is and Load gets
    // that.
    EXPECT_TRUE(r.GetObject(reportId));
    EXPECT_TRUE(r.BlobRead(QStringLiteral("Content"), content));
    return TTemplateData::Load(content);
}

QRect storedText(int reportId, const QString &label)
{
    // Kept in a named variable because Label() hands out a pointer, which is used after that
    // statement has ended.
    const TTemplateData data = stored(reportId);
    const TTemplateLabel *l = data.Label(label);
    // A field the template does not hold gives a null rectangle, so a comparison with a real
    // field's rectangle fails instead of crashing.
    return l ? l->TextRect : QRect();
}

// A copy of the seed as a user template.
int addTemplate(const QString &name, int sort)
{
    // RptType 10 marks the seed row and RptType 1 a user template. Only the content is copied;
    // name and sort key come from the caller, and the key is read from the object after Insert().
    TxA_Report seed;
    QByteArray content;
    EXPECT_TRUE(seed.GetObject(QStringLiteral("RptType = 10"), {}));
    EXPECT_TRUE(seed.BlobRead(QStringLiteral("Content"), content));
    TxA_Report r;
    r.SetRptType(1);
    r.SetRptName(name);
    r.SetASort(sort);
    r.SetContent(content);
    EXPECT_TRUE(r.Insert());
    return r.ReportID();
}

// The mouse as the window system delivers it while a button is held: to the
// label that took the press, in its own coordinates of the moment.
void dragTo(TykDesignLabel *label, const QPoint &global)
{
    // The position is mapped anew for each step, because the label itself moves or grows under the
    // mouse and the same screen point then has other local coordinates.
    QTest::mouseMove(label, label->mapFromGlobal(global));
}

void drag(TykDesignLabel *label, const QPoint &from, const QPoint &delta)
{
    // The starting point is fixed on the screen before the press, and delta counts screen pixels
    // from there. At 200% zoom a delta of (40, -20) is therefore a move of (20, -10) in the
    // design.
    const QPoint start = label->mapToGlobal(from);
    QTest::mousePress(label, Qt::LeftButton, {}, from);
    // Several steps, as a hand moves; the bounds follow each of them.
    dragTo(label, start + delta / 2);
    // Measured from the start and not from the halfway point, so rounding in delta / 2 does not
    // reach the final position.
    dragTo(label, start + delta);
    QTest::mouseRelease(label, Qt::LeftButton, {}, label->mapFromGlobal(start + delta));
}

// The label alone on white, as it draws itself over the paper.
QImage paintAlone(TykDesignLabel *label)
{
    QImage image(label->size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    // DrawChildren without DrawWindowBackground keeps Qt from filling the widget's background, so
    // the white set above stays wherever the label paints nothing.
    label->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

bool isBlueInk(QRgb p)
{
    // White fails on red and green, black fails on blue, so neither the paper nor a selection
    // handle counts as ink. Pale pixels at the edge of a glyph fail as well, which makes the box
    // slightly tighter than the glyph.
    return qBlue(p) > 150 && qRed(p) < 120 && qGreen(p) < 120;
}

// The blue pixels' bounding box.
QRect inkBox(const QImage &image)
{
    // Starts as a null rectangle: uniting it with the first blue pixel gives just that pixel, and
    // an image without blue returns it still empty, which callers test with isEmpty().
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (isBlueInk(image.pixel(x, y)))
                box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace

TEST(DesignLabel, PaintsHandlesWhenSelectedAndKeepsTheCaptionInsideTheTextRectangle)
{
    // Declared before the label so that the label is destroyed first and takes itself off its
    // parent. In the other order the parent would delete a child that lives on the stack.
    QWidget paper;
    paper.resize(400, 200);
    TykDesignLabel label(QStringLiteral("lbR_Name"), &paper);
    label.SetFont({QStringLiteral("WenQuanYi Zen Hei"), 12, false, false, false});
    label.SetCaption(QStringLiteral("收件人"));
    label.SetBounds(QRect(10, 10, 200, 40));
    paper.show();

    const QImage plain = paintAlone(&label);
    const QRect plainInk = inkBox(plain);
    // The checks below compare with this box; with no ink at all they would say nothing about the
    // caption.
    ASSERT_FALSE(plainInk.isEmpty());
    EXPECT_TRUE(label.TextRectOnScreen().contains(plainInk));
    for (int h = 1; h <= 8; ++h)
        EXPECT_NE(plain.pixel(label.HandleRect(h).center()), qRgb(0, 0, 0)) << h;

    // The same eight handle centres that were not black before must now be black, so it is the
    // selection that paints them.
    label.SetSelected(true);
    const QImage selected = paintAlone(&label);
    for (int h = 1; h <= 8; ++h)
        EXPECT_EQ(selected.pixel(label.HandleRect(h).center()), qRgb(0, 0, 0)) << h;

    // Spacing spreads the characters; what does not fit is cut at the text
    // rectangle, not drawn over the frame.
    label.SetCharSpacing(20);
    // Three characters have two gaps between them, so a spacing of 20 adds about 40 to the width;
    // asking for more than 30 leaves room for differences in how glyph edges are drawn.
    const QRect spread = inkBox(paintAlone(&label));
    EXPECT_GT(spread.width(), plainInk.width() + 30);
    // Two gaps of 80 take 160 of the label's 200 before any glyph is counted, which brings the
    // caption to the limit of its rectangle.
    label.SetCharSpacing(80);
    const QRect cut = inkBox(paintAlone(&label));
    EXPECT_TRUE(label.TextRectOnScreen().contains(cut));

    // While updating is set the label paints no caption; the second half checks that clearing it
    // brings the caption back without setting the text again.
    label.SetUpdating(true);
    EXPECT_TRUE(inkBox(paintAlone(&label)).isEmpty());
    label.SetUpdating(false);
    EXPECT_FALSE(inkBox(paintAlone(&label)).isEmpty());
}

// Gives each test its own database, settings file and main window, and turns everything the
// designer would ask a person into fields. A test sets answer, managerChoice or fontChoice before
// it acts and reads boxes, asked, managerShown or fontOffered afterwards.
class DesignerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to come before TdmMain is made, which connects to this file. Keys and template
        // counts therefore do not depend on the test that ran before.
        ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
        // A seat of its own for each test: what the designer remembers in
        // Config.ini belongs to the database of the test before.
        QFile::remove(TAppParam::IniFileName());
        RegisterAppParamService();
        dm = std::make_unique<TdmMain>();
        ASSERT_TRUE(dm->DBConnected()) << dm->ErrMessage().toStdString();
        // Records the text and drops the kind and the title, so tests compare what was said and
        // not which icon was shown. The list is not emptied between steps; a test that checks a
        // later message clears it first.
        SetMsgBoxHandler([this](MsgKind, const QString &, const QString &text) {
            boxes << text;
            return false;
        });
        // The answer is read when the question comes up, not when the handler is set, so a test
        // can answer Cancel the first time and Yes the next.
        SetMsgAskHandler([this](const QString &, const QString &text) {
            asked << text;
            return answer;
        });
        host = std::make_unique<TfrmSDiMain>();
        host->resize(1000, 700);
        host->show();
    }
    void TearDown() override
    {
        // The window goes before the data module, since its screens work with the module's data.
        // The handlers are removed last: they catch what closing the window may still say, and
        // they hold this fixture's address, so they must not outlive it.
        host.reset();
        dm.reset();
        SetMsgBoxHandler({});
        SetMsgAskHandler({});
    }

    TfrmRptDesign *open()
    {
        host->activateWindow();
        auto *d = host->ShowSDIForm<TfrmRptDesign>();
        // Without a positive managerChoice it returns false and leaves id alone, as a manager
        // closed without choosing. The showing is counted in both cases.
        d->SetManagerHook([this](QWidget *, int &id) {
            ++managerShown;
            if (managerChoice <= 0)
                return false;
            id = managerChoice;
            return true;
        });
        // The font the designer passes in is noted before it is replaced, so a test can check what
        // the dialog would have opened on. An empty fontChoice stands for Cancel.
        d->SetFontDialogHook([this](TTemplateFont &font, QWidget *) {
            fontOffered = font;
            if (!fontChoice)
                return false;
            font = *fontChoice;
            return true;
        });
        // Lets the pending show, layout and activation events run, so that label positions and
        // focus are settled before the first click.
        QApplication::processEvents();
        return d;
    }
    bool designerOpen() const { return host->IndexOfScreenClass(TfrmRptDesign::staticMetaObject) >= 0; }

    static TykDesignLabel *clickLabel(TfrmRptDesign *d, const QString &name)
    {
        TykDesignLabel *l = d->Label(name);
        // The middle of the label is clear of the handles on its edges. The click selects the
        // label and gives it the focus, which the key tests and the font action build on.
        QTest::mouseClick(l, Qt::LeftButton, {}, l->rect().center());
        return l;
    }

    std::unique_ptr<TdmMain> dm;
    // Declared after dm, so that it is also destroyed before dm when members go in reverse order.
    std::unique_ptr<TfrmSDiMain> host;
    QStringList boxes;
    QStringList asked;
    // Cancel by default: a question no test expected keeps the screen open and the change unsaved,
    // and the text stays in asked.
    MsgAnswer answer = MsgAnswer::Cancel;
    int managerChoice = 0;
    int managerShown = 0;
    std::optional<TTemplateFont> fontChoice;
    TTemplateFont fontOffered;
};

TEST_F(DesignerTest, WithoutUserTemplatesTheEmptyTemplateIsCreatedOnceAndFoundAgain)
{
    dropUserTemplates();
    ASSERT_EQ(userTemplateCount(), 0);
    TfrmRptDesign *d = open();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
    const int id = d->Report().ReportID();
    ASSERT_GT(id, 0);
    EXPECT_EQ(d->FormDesc(), QStringLiteral("空模板"));
    EXPECT_EQ(host->lbDesc->text(), QStringLiteral("空模板"));

    TxA_Report row;
    ASSERT_TRUE(row.GetObject(id));
    EXPECT_EQ(row.RptType(), 1);
    EXPECT_EQ(row.RptName(), QStringLiteral("空模板"));
    // A template made by the designer gets its own key as its sort key.
    EXPECT_EQ(row.ASort(), id);
    // The copy carries the seed's content: same page and fields.
    TxA_Report seed;
    QByteArray seedContent;
    ASSERT_TRUE(seed.GetObject(QStringLiteral("RptType = 10"), {}));
    ASSERT_TRUE(seed.BlobRead(QStringLiteral("Content"), seedContent));
    // Compared as loaded templates and not as bytes, so a different way of writing the same fields
    // would still pass.
    const TTemplateData seedData = TTemplateData::Load(seedContent);
    EXPECT_EQ(stored(id).Labels, seedData.Labels);
    // The panel is two pixels larger than the page in both directions, one for the frame on each
    // side.
    EXPECT_EQ(d->PaperPanel()->PaperPanelSize(), QSize(seedData.PageWidth + 2, seedData.PageHeight + 2));

    // The screen has to be gone, so that the second open() looks for a template again. It must
    // then find the row made the first time and not make another.
    host->CloseWindow();
    ASSERT_FALSE(designerOpen());
    d = open();
    EXPECT_EQ(d->Report().ReportID(), id);
    EXPECT_EQ(userTemplateCount(), 1);
}

TEST_F(DesignerTest, OnAFreshDatabaseTheFirstStarterTemplateOpens)
{
    // With more than one user template the check below is about which one is chosen, not merely
    // that one exists.
    ASSERT_GT(userTemplateCount(), 1);
    TfrmRptDesign *d = open();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
    EXPECT_EQ(d->FormDesc(), QStringLiteral("通用快递单 230×127"));
    EXPECT_EQ(d->Report().RptType(), 1);
    // Pictures are saved only when this variable names a folder; without it the test runs the same
    // checks and writes nothing.
    const QString shots = qEnvironmentVariable("BRIVANE_SCREENSHOTS");
    if (!shots.isEmpty()) {
        EXPECT_TRUE(host->grab().save(shots + QStringLiteral("/designer-starter.png")));
    }
}

TEST_F(DesignerTest, OpensTheFirstTemplateInMenuOrder)
{
    dropUserTemplates();
    // The template with the higher sort key goes in first, so opening by key or by order of
    // insertion would show 顺丰; only the order by ASort gives 圆通.
    addTemplate(QStringLiteral("顺丰"), 20);
    const int first = addTemplate(QStringLiteral("圆通"), 5);
    TfrmRptDesign *d = open();
    EXPECT_EQ(d->Report().ReportID(), first);
    EXPECT_EQ(d->FormDesc(), QStringLiteral("圆通"));
    EXPECT_EQ(userTemplateCount(), 2);
}

TEST_F(DesignerTest, WithoutSeedTheErrorIsShownAndTheScreenOpensEmpty)
{
    dropUserTemplates();
    TxA_Report r;
    // With neither user templates nor the seed there is nothing to open and nothing to copy.
    // Exactly one message is expected, and the later count shows that no row was made.
    ASSERT_TRUE(r.Delete(QStringLiteral("RptType = 10")));
    TfrmRptDesign *d = open();
    EXPECT_EQ(boxes, QStringList{QStringLiteral("Report template not found!")});
    EXPECT_EQ(d->Report().ReportID(), 0);
    EXPECT_EQ(d->FormDesc(), QStringLiteral("快递单模板设计器"));
    // The fields belong to the screen and not to a loaded template, so all 33 are there without
    // one.
    EXPECT_EQ(d->Labels().size(), 33);
    EXPECT_FALSE(d->actSave->isEnabled());
    EXPECT_EQ(userTemplateCount(), 0);
    // With no row to save into, moving a field leaves nothing to ask about.
    TykDesignLabel *l = clickLabel(d, QStringLiteral("lbR_Name"));
    QTest::keyClick(l, Qt::Key_Right, Qt::ControlModifier);
    host->CloseWindow();
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_FALSE(designerOpen());
}

TEST_F(DesignerTest, ToolbarSaveTellsThePreviewSaveDoesNotAndPreviewGetsTheSampleRow)
{
    TfrmRptDesign *d = open();
    const int id = d->Report().ReportID();
    TykDesignLabel *name = clickLabel(d, QStringLiteral("lbR_Name"));
    QTest::keyClick(name, Qt::Key_Right, Qt::ControlModifier);
    // Ctrl+S takes the same way as the toolbar button and reports success; the preview below saves
    // too but must stay silent.
    QTest::keyClick(name, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(boxes, QStringList{kSaved});
    EXPECT_EQ(storedText(id, QStringLiteral("lbR_Name")), name->BoundsText());
    EXPECT_FALSE(d->IsModified());

    boxes.clear();
    QTest::keyClick(name, Qt::Key_Down, Qt::ControlModifier);
    // The tick tells one preview request from another. It must change with this request, and the
    // preview screen that comes up must carry the new value.
    const qint64 tickBefore = dm->G_TickPreview;
    d->actPreview->trigger();
    QApplication::processEvents();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
    EXPECT_EQ(storedText(id, QStringLiteral("lbR_Name")), name->BoundsText());
    EXPECT_NE(dm->G_TickPreview, tickBefore);

    TykDataSet *buffer = dm->cdsCustAddr();
    // Tag carries the key of the template, which ties the sample row to the layout it is to be
    // printed with.
    EXPECT_EQ(buffer->Tag(), id);
    ASSERT_EQ(buffer->RecordCount(), 1);
    buffer->First();
    const QList<QPair<QString, QVariant>> expected = {
        {"CustAddrID", 9999},        {"CustCode", "客户代码"},        {"CorpName", "收件人公司"},
        {"RecvName", "收件人"},      {"RecvMobile", "13912345678"},   {"RecvTel", "020-12345678"},
        {"RecvZip", "123456"},       {"RecvCountry", "国家"},         {"RecvProv", "省份"},
        {"RecvCity", "城市"},        {"RecvDistrict", "区域"},        {"RecvStreet", "街道"},
        {"RecvAddr", "收件人地址"},  {"F1", "自定义字段1"},           {"F2", "自定义字段2"},
        {"F3", "自定义字段3"},       {"F4", "自定义字段4"},           {"F5", "自定义字段5"},
        {"F6", "自定义字段6"}};
    // Both sides are compared as text, so the number 9999 matches whether the field holds an
    // integer or a string.
    for (const auto &[field, value] : expected)
        EXPECT_EQ(buffer->FieldValue(field).toString(), value.toString()) << field.toStdString();
    // The cast gives null when some other screen is in front, so this also checks that the preview
    // has become the current screen.
    auto *preview = qobject_cast<TfrmRptPreview *>(host->CurrentScreen());
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->Tick(), dm->G_TickPreview);
}

TEST_F(DesignerTest, ATemplateDeletedInTheManagerIsStoredAgainOnSaveNotLost)
{
    TfrmRptDesign *d = open();
    const int id = d->Report().ReportID();
    const QString name = d->Report().RptName();
    TykDesignLabel *l = clickLabel(d, QStringLiteral("lbR_Name"));
    QTest::keyClick(l, Qt::Key_Right, Qt::ControlModifier);
    // Deletes the row through a separate object, so the designer still holds the old key and
    // learns of the loss when it saves.
    TxA_Report gone;
    ASSERT_TRUE(gone.Delete(id));

    boxes.clear();
    QTest::keyClick(l, Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_NE(boxes.first(), kSaved) << "a save into a deleted row must not claim success";
    // The designer must have moved on to the new row by itself. Name, type and the unsaved nudge
    // are then looked up under the new key, and a further save would go there as well.
    const int again = d->Report().ReportID();
    EXPECT_NE(again, id);
    TxA_Report row;
    ASSERT_TRUE(row.GetObject(again));
    EXPECT_EQ(row.RptName(), name);
    EXPECT_EQ(row.RptType(), 1);
    EXPECT_EQ(row.ASort(), again);
    EXPECT_EQ(storedText(again, QStringLiteral("lbR_Name")), l->BoundsText());
    EXPECT_FALSE(d->IsModified());
}

TEST_F(DesignerTest, KeysMoveAndResizeTheFocusedLabelByOnePixel)
{
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        QMargins change; // left, top, right, bottom edges
    };
    // QMargins serves as four signed shifts of the edges. Ctrl+Right is {1, 0, 1, 0}: left and
    // right edge both go one pixel right, so the field moves. Shift+Right is {0, 0, 1, 0}: the
    // right edge alone moves, so it widens. The cases come in opposite pairs, which bring the
    // field back to where it was.
    const Case cases[] = {
        {Qt::Key_Right, Qt::ControlModifier, {1, 0, 1, 0}}, {Qt::Key_Left, Qt::ControlModifier, {-1, 0, -1, 0}},
        {Qt::Key_Down, Qt::ControlModifier, {0, 1, 0, 1}},  {Qt::Key_Up, Qt::ControlModifier, {0, -1, 0, -1}},
        {Qt::Key_Right, Qt::ShiftModifier, {0, 0, 1, 0}},   {Qt::Key_Left, Qt::ShiftModifier, {0, 0, -1, 0}},
        {Qt::Key_Down, Qt::ShiftModifier, {0, 0, 0, 1}},    {Qt::Key_Up, Qt::ShiftModifier, {0, 0, 0, -1}},
        // A bare arrow neither moves the field nor the focus.
        {Qt::Key_Right, Qt::NoModifier, {0, 0, 0, 0}},      {Qt::Key_Down, Qt::NoModifier, {0, 0, 0, 0}},
    };
    TfrmRptDesign *d = open();
    TykDesignLabel *l = clickLabel(d, QStringLiteral("lbS_Addr"));
    for (const Case &c : cases) {
        const QRect before = l->Bounds();
        QTest::keyClick(l, c.key, c.mods);
        // Built from two corners, because QRect::right() is left + width - 1; shifting both
        // corners avoids the one-pixel slip of working with widths. Used again in the drag test.
        const QRect want(QPoint(before.left() + c.change.left(), before.top() + c.change.top()),
                         QPoint(before.right() + c.change.right(), before.bottom() + c.change.bottom()));
        EXPECT_EQ(l->Bounds(), want) << int(c.key) << " " << int(c.mods);
        EXPECT_TRUE(l->hasFocus());
    }
}

TEST_F(DesignerTest, NudgedGeometryIsWhatTheTemplateStores)
{
    TfrmRptDesign *d = open();
    const int id = d->Report().ReportID();
    TykDesignLabel *l = clickLabel(d, QStringLiteral("lbR_Addr"));
    const QRect text = l->BoundsText();
    QTest::keyClick(l, Qt::Key_Right, Qt::ControlModifier);
    QTest::keyClick(l, Qt::Key_Down, Qt::ShiftModifier);
    d->actSave->trigger();
    // Ctrl+Right adds one to the left edge and keeps the width; Shift+Down keeps the top and adds
    // one to the height. The text rectangle follows the bounds by the same amounts.
    EXPECT_EQ(storedText(id, QStringLiteral("lbR_Addr")), QRect(text.left() + 1, text.top(), text.width(), text.height() + 1));
}

TEST_F(DesignerTest, ClickingASecondLabelUnselectsTheFirst)
{
    TfrmRptDesign *d = open();
    TykDesignLabel *a = clickLabel(d, QStringLiteral("lbR_Name"));
    EXPECT_TRUE(a->Selected());
    EXPECT_EQ(d->CurrLabel(), a);
    TykDesignLabel *b = clickLabel(d, QStringLiteral("lbR_Mobile"));
    EXPECT_FALSE(a->Selected());
    EXPECT_TRUE(b->Selected());
    EXPECT_EQ(d->CurrLabel(), b);
    EXPECT_TRUE(b->hasFocus());
    EXPECT_TRUE(d->actFont->isEnabled());
}

TEST_F(DesignerTest, DraggingTheBodyMovesAndDraggingAHandleResizes)
{
    struct Case {
        int handle; // 0 the body
        QMargins change;
        Qt::CursorShape cursor;
    };
    // Handles run clockwise from the top left corner: 1 top left, 2 top, 3 top right, 4 right, 5
    // bottom right, 6 bottom, 7 bottom left, 8 left. The drag is (30, 20) in every case, and a
    // handle takes just the part its edges can follow. Handle 3 has {0, 20, 30, 0}: the top goes
    // down 20 and the right edge out 30.
    const Case cases[] = {
        {0, {30, 20, 30, 20}, Qt::ArrowCursor},  {5, {0, 0, 30, 20}, Qt::SizeFDiagCursor},
        {1, {30, 20, 0, 0}, Qt::SizeFDiagCursor}, {3, {0, 20, 30, 0}, Qt::SizeBDiagCursor},
        {7, {30, 0, 0, 20}, Qt::SizeBDiagCursor}, {2, {0, 20, 0, 0}, Qt::SizeVerCursor},
        {6, {0, 0, 0, 20}, Qt::SizeVerCursor},   {4, {0, 0, 30, 0}, Qt::SizeHorCursor},
        {8, {30, 0, 0, 0}, Qt::SizeHorCursor},
    };
    TfrmRptDesign *d = open();
    TykDesignLabel *l = clickLabel(d, QStringLiteral("lbR_Addr"));
    // A known size with room for the whole series. In the order of the cases the field shrinks and
    // grows by turns, between 200 and 230 wide and 40 and 80 high, so no drag meets a smallest
    // size.
    l->SetBounds(QRect(100, 100, 200, 60));
    for (const Case &c : cases) {
        const QRect before = l->Bounds();
        // Taken from the current bounds on each pass, since the case before has moved the handles.
        const QPoint at = c.handle ? l->HandleRect(c.handle).center() : l->rect().center();
        // A move with no button held, sent by hand, because the cursor must show what a press
        // would do before there is one.
        QMouseEvent hover(QEvent::MouseMove, at, l->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(l, &hover);
        EXPECT_EQ(l->cursor().shape(), c.cursor) << c.handle;
        drag(l, at, QPoint(30, 20));
        const QRect want(QPoint(before.left() + c.change.left(), before.top() + c.change.top()),
                         QPoint(before.right() + c.change.right(), before.bottom() + c.change.bottom()));
        EXPECT_EQ(l->Bounds(), want) << c.handle;
        // -1 stands for no drag; the release must restore it, or later moves would go on changing
        // the field.
        EXPECT_EQ(l->DragType(), -1);
    }
}

TEST_F(DesignerTest, AnUnselectedLabelIsDraggedByAnyPointAndOneDragIsOneUndoStep)
{
    TfrmRptDesign *d = open();
    TykDesignLabel *a = clickLabel(d, QStringLiteral("lbR_Name"));
    TykDesignLabel *b = d->Label(QStringLiteral("lbS_Name"));
    const QRect before = b->Bounds();
    // Where a handle would be, had it been selected: still a move.
    drag(b, b->HandleRect(5).center(), QPoint(-12, 7));
    EXPECT_EQ(b->Bounds(), before.translated(-12, 7));
    EXPECT_FALSE(a->Selected());
    // drag() sends two moves between press and release, yet a single undo must bring back the
    // bounds from before the press.
    d->actUndo->trigger();
    EXPECT_EQ(b->Bounds(), before);
}

TEST_F(DesignerTest, UndoAndRedoRestoreGeometryAndFont)
{
    TfrmRptDesign *d = open();
    TykDesignLabel *l = clickLabel(d, QStringLiteral("lbR_Name"));
    const QRect start = l->Bounds();
    const TTemplateFont startFont = l->Font();
    QTest::keyClick(l, Qt::Key_Right, Qt::ControlModifier);
    drag(l, l->rect().center(), QPoint(40, 10));
    const QRect moved = l->Bounds();
    // One pixel from Ctrl+Right and 40 from the drag make 41; the 10 down is from the drag alone.
    ASSERT_EQ(moved, start.translated(41, 10));
    fontChoice = TTemplateFont{QStringLiteral("WenQuanYi Zen Hei"), 20, false, false, false};
    // As the window system sends it: click, then the second press as a
    // double-click, then its release.
    QTest::mouseClick(l, Qt::LeftButton, {}, l->rect().center());
    QTest::mouseDClick(l, Qt::LeftButton, {}, l->rect().center());
    QTest::mouseRelease(l, Qt::LeftButton, {}, l->rect().center());
    EXPECT_EQ(fontOffered, startFont);
    EXPECT_EQ(l->Font().Size, 20);
    EXPECT_EQ(l->Bounds(), moved) << "the press of a double-click does not drag";

    // Three steps are on the history, undone last first: the font, then the drag, which leaves the
    // one pixel of the nudge, then the nudge. A step recorded by the double-click's own presses
    // would upset this count.
    QTest::keyClick(l, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(l->Font(), startFont);
    QTest::keyClick(l, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(l->Bounds(), start.translated(1, 0));
    QTest::keyClick(l, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(l->Bounds(), start);
    EXPECT_FALSE(d->actUndo->isEnabled());
    // Back at the loaded layout the template counts as unchanged, although the steps are still
    // there to be redone.
    EXPECT_FALSE(d->IsModified());

    QTest::keyClick(l, Qt::Key_Y, Qt::ControlModifier);
    QTest::keyClick(l, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(l->Bounds(), moved);
    QTest::keyClick(l, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(l->Font().Size, 20);
    EXPECT_TRUE(d->IsModified());
}

TEST_F(DesignerTest, PageSetupIsOneUndoStep)
{
    TfrmRptDesign *d = open();
    TykDesignLabel *name = clickLabel(d, QStringLiteral("lbR_Name"));
    const QSize paper = d->PaperPanel()->PaperPanelSize();
    const int spacing = d->Label(QStringLiteral("lbR_Postcode"))->CharSpacing();
    const int offset = d->PageParam().XOffset;
    // Changes four different things in one go: the spacing of one field, the visibility of
    // another, the print offset and the paper size. The single undo below has to restore all of
    // them.
    d->SetPageSetupHook([d, spacing, offset](QWidget *, TReportDesign &design) {
        for (IDesignLabel *l : design.Labels()) {
            if (l->Name() == QLatin1String("lbR_Postcode"))
                l->SetCharSpacing(spacing + 7);
            else if (l->Name() == QLatin1String("lbR_Name"))
                l->SetVisible(false);
        }
        design.PageParam().XOffset = offset - 10;
        d->PaperPanel()->SetPaperPanelSize(QSize(500, 400));
        return true;
    });
    d->actPageSetup->trigger();
    // A margin of 19 left and right and 30 above and below, less two pixels for the panel's frame,
    // leaves 460 by 338 at (19, 30).
    EXPECT_EQ(d->PaperPanel()->MarginRect(), QRect(19, 30, 500 - 38 - 2, 400 - 60 - 2));
    EXPECT_TRUE(d->IsModified());
    // The hidden field is no longer the one that keys and 字体 act on.
    EXPECT_TRUE(name->isHidden());
    EXPECT_EQ(d->CurrLabel(), nullptr);
    EXPECT_FALSE(d->actFont->isEnabled());
    d->actUndo->trigger();
    EXPECT_EQ(d->Label(QStringLiteral("lbR_Postcode"))->CharSpacing(), spacing);
    EXPECT_EQ(d->PageParam().XOffset, offset);
    EXPECT_EQ(d->PaperPanel()->PaperPanelSize(), paper);
    // IsVisible() is the field's setting in the design and isHidden() the state of the widget;
    // undo has to restore both, or the field would be printed but not shown, or the other way
    // round.
    EXPECT_TRUE(name->IsVisible());
    EXPECT_FALSE(name->isHidden());
    EXPECT_FALSE(d->IsModified());
}

// Close: Yes saves, No drops, Cancel keeps the screen and the change.
class DesignerAskTest : public DesignerTest, public ::testing::WithParamInterface<MsgAnswer> {};

// Runs once for each answer. What the row held is read before the change and the moved rectangle
// is taken before closing, because after Yes or No the screen is gone.
TEST_P(DesignerAskTest, ClosingWithChangesAsks)
{
    answer = GetParam();
    TfrmRptDesign *d = open();
    const int id = d->Report().ReportID();
    TykDesignLabel *l = clickLabel(d, QStringLiteral("lbR_Tel"));
    const QRect before = storedText(id, QStringLiteral("lbR_Tel"));
    QTest::keyClick(l, Qt::Key_Left, Qt::ControlModifier);
    const QRect moved = l->BoundsText();
    host->CloseWindow();
    EXPECT_EQ(asked, QStringList{kQuestion});
    EXPECT_EQ(designerOpen(), answer == MsgAnswer::Cancel);
    EXPECT_EQ(storedText(id, QStringLiteral("lbR_Tel")), answer == MsgAnswer::Yes ? moved : before);
    // Saving on the way out is silent, unlike Ctrl+S, which shows the success message.
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
    // The label is looked at again only here, since Cancel is the one answer that keeps its screen
    // open.
    if (answer == MsgAnswer::Cancel) {
        EXPECT_EQ(l->BoundsText(), moved);
    }
}

TEST_P(DesignerAskTest, LoadingFromTheManagerWithChangesAsks)
{
    answer = GetParam();
    TfrmRptDesign *d = open();
    const int first = d->Report().ReportID();
    // Added after the designer has opened and with a high sort key, so it plays no part in which
    // template came up first.
    const int second = addTemplate(QStringLiteral("中通"), 1000);
    const QRect before = storedText(first, QStringLiteral("lbS_Name"));
    TykDesignLabel *l = clickLabel(d, QStringLiteral("lbS_Name"));
    QTest::keyClick(l, Qt::Key_Up, Qt::ShiftModifier);
    const QRect changed = l->BoundsText();
    managerChoice = second;
    QTest::keyClick(l, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(managerShown, 1);
    EXPECT_EQ(asked, QStringList{kQuestion});
    // Checked on the first template, the one being left: its row takes the change on Yes and keeps
    // the old rectangle on No and Cancel.
    EXPECT_EQ(storedText(first, QStringLiteral("lbS_Name")), answer == MsgAnswer::Yes ? changed : before);
    if (answer == MsgAnswer::Cancel) {
        EXPECT_EQ(d->Report().ReportID(), first);
        EXPECT_EQ(l->BoundsText(), changed);
        EXPECT_TRUE(d->actUndo->isEnabled());
    } else {
        EXPECT_EQ(d->Report().ReportID(), second);
        EXPECT_EQ(d->FormDesc(), QStringLiteral("中通"));
        // The same label object is used again for the second template, so it must now show that
        // template's rectangle and not the changed one.
        EXPECT_EQ(l->BoundsText(), storedText(second, QStringLiteral("lbS_Name")));
        EXPECT_FALSE(d->actUndo->isEnabled()) << "loading starts a new history";
        EXPECT_FALSE(d->IsModified());
    }
}

// The last argument turns the answer into the test's suffix, so a failure is listed under Yes, No
// or Cancel and not under an index. GoogleTest accepts letters, digits and underscores there and
// wants the names to differ.
INSTANTIATE_TEST_SUITE_P(Answers, DesignerAskTest,
                         ::testing::Values(MsgAnswer::Yes, MsgAnswer::No, MsgAnswer::Cancel),
                         [](const auto &info) {
                             switch (info.param) {
                             case MsgAnswer::Yes: return std::string("Yes");
                             case MsgAnswer::No: return std::string("No");
                             default: return std::string("Cancel");
                             }
                         });

TEST_F(DesignerTest, WithoutChangesNothingIsAsked)
{
    TfrmRptDesign *d = open();
    TykDesignLabel *l = clickLabel(d, QStringLiteral("lbR_Tel"));
    // Moved and moved back: the layout is the loaded one again.
    QTest::keyClick(l, Qt::Key_Left, Qt::ControlModifier);
    QTest::keyClick(l, Qt::Key_Right, Qt::ControlModifier);
    // Choosing the template that is already open still goes through loading, which would ask first
    // if the two opposite nudges counted as a change.
    managerChoice = d->Report().ReportID();
    d->actManager->trigger();
    host->CloseWindow();
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_FALSE(designerOpen());
}

TEST_F(DesignerTest, ZoomScalesTheScreenButNotTheDesign)
{
    TfrmRptDesign *d = open();
    const int id = d->Report().ReportID();
    TykDesignLabel *l = clickLabel(d, QStringLiteral("lbR_City"));
    const QRect design = l->Bounds();
    const QSize paperOnScreen = d->PaperPanel()->size();
    d->cbZoom->setCurrentIndex(d->cbZoom->findData(200));
    // setCurrentIndex() does not emit activated(), which QComboBox keeps for a choice made by the
    // user, so the test emits it itself.
    Q_EMIT d->cbZoom->activated(d->cbZoom->currentIndex());
    EXPECT_EQ(d->ZoomPercent(), 200);
    EXPECT_EQ(l->Bounds(), design);
    EXPECT_EQ(l->size(), design.size() * 2);
    // Only the page is scaled, not the two pixels of the frame: a panel 502 wide would become 500
    // * 2 + 2 = 1002.
    EXPECT_EQ(d->PaperPanel()->size(), (paperOnScreen - QSize(2, 2)) * 2 + QSize(2, 2));

    QTest::keyClick(l, Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(l->Bounds(), design.translated(1, 0));
    drag(l, l->rect().center(), QPoint(40, -20));
    // The key moved one design pixel in spite of the zoom. The drag of (40, -20) on the screen is
    // halved to (20, -10), which makes (21, -10) together.
    EXPECT_EQ(l->Bounds(), design.translated(21, -10));
    EXPECT_TRUE(d->IsModified());

    // Going down to half size must not round the design: 21 is odd and would be lost if the bounds
    // were worked out from the screen position.
    d->SetZoomPercent(50);
    EXPECT_EQ(l->Bounds(), design.translated(21, -10));
    d->actSave->trigger();
    // The row must hold design pixels, though it is saved at 50%. LabelTextRect() gives the text
    // rectangle that belongs to a field's outer bounds.
    EXPECT_EQ(storedText(id, QStringLiteral("lbR_City")), LabelTextRect(design.translated(21, -10)));
    EXPECT_EQ(stored(id).PageWidth, d->PaperPanel()->PaperPanelSize().width() - 2);
}

TEST_F(DesignerTest, AChosenBackgroundIsAChangeUntilSaved)
{
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("form.png"));
    QImage image(420, 260, QImage::Format_RGB32);
    image.fill(QColor(250, 240, 200));
    ASSERT_TRUE(image.save(picture));

    answer = MsgAnswer::Cancel;
    TfrmRptDesign *d = open();
    const int id = d->Report().ReportID();
    // The hook gives back the file and asks for the paper to be adjusted, which makes the panel as
    // large as the picture, 420 by 260.
    d->SetBackgroundHook([&](QWidget *, QString &path, bool &adjust) {
        path = picture;
        adjust = true;
        return true;
    });
    d->actBackground->trigger();
    EXPECT_EQ(d->PaperPanel()->PaperPanelSize(), QSize(420, 260));
    EXPECT_TRUE(d->IsModified());
    host->CloseWindow();
    EXPECT_EQ(asked, QStringList{kQuestion});
    ASSERT_TRUE(designerOpen());

    // The first close was cancelled, so the change is still pending and the second close asks
    // again, this time with Yes.
    answer = MsgAnswer::Yes;
    asked.clear();
    host->CloseWindow();
    EXPECT_FALSE(designerOpen());
    const TTemplateData data = stored(id);
    EXPECT_EQ(data.BackFileExt, QStringLiteral(".png"));
    EXPECT_EQ(QImage::fromData(data.Background).size(), QSize(420, 260));
    // The page is stored without the frame: 420 - 2 by 260 - 2.
    EXPECT_EQ(QSize(data.PageWidth, data.PageHeight), QSize(418, 258));
}

TEST_F(DesignerTest, TheWheelScrollsThePaperOneLine)
{
    TfrmRptDesign *d = open();
    // Enlarged so that the paper is higher than the view; otherwise the scroll bar has no range
    // and the wheel nothing to move.
    d->SetZoomPercent(200);
    QApplication::processEvents();
    QScrollBar *bar = d->sbxPaper->verticalScrollBar();
    // More than one step of range, so that scrolling by one line is not cut short by the end of
    // the bar.
    ASSERT_GT(bar->maximum(), bar->singleStep());
    TykDesignLabel *l = d->Label(QStringLiteral("lbR_Name"));
    const QPoint at = l->rect().center();
    // An angle of 120 is one notch of an ordinary wheel, negative for turning towards the user. It
    // is sent to a field and not to the scroll area, so it also shows that fields let the wheel
    // through.
    QWheelEvent down(at, l->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    // As from the window system: only those travel up to the scroll area.
    QSpontaneKeyEvent::setSpontaneous(&down);
    qApp->notify(l, &down);
    EXPECT_EQ(bar->value(), bar->singleStep());
    QWheelEvent up(at, l->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&up);
    qApp->notify(l, &up);
    EXPECT_EQ(bar->value(), 0);
}

// ---------------------------------------------------------------- font dialog

namespace {

// A copy of the seed whose named fields are shown with the given fonts.
int addTemplateWithFonts(const QString &name, int sort, const QList<QPair<QString, TTemplateFont>> &fonts)
{
    // The copy is inserted first and its content rewritten afterwards. A name that matches no
    // field changes nothing.
    const int id = addTemplate(name, sort);
    TxA_Report r;
    QByteArray content;
    EXPECT_TRUE(r.GetObject(id));
    EXPECT_TRUE(r.BlobRead(QStringLiteral("Content"), content));
    TTemplateData data = TTemplateData::Load(content);
    for (const auto &[label, font] : fonts)
        for (TTemplateLabel &l : data.Labels)
            if (l.Name == label) {
                // A hidden field could not be double-clicked in the designer.
                l.Visible = true;
                l.Font = font;
            }
    EXPECT_TRUE(r.BlobWrite(QStringLiteral("Content"), data.Save()));
    return id;
}

QString styleName(const TTemplateFont &f)
{
    // The four entries of the dialog's style list; both flags together have a name of their own
    // and are not put together from the other two.
    return f.Bold ? (f.Italic ? QStringLiteral("粗偏斜") : QStringLiteral("粗体"))
                  : (f.Italic ? QStringLiteral("倾斜") : QStringLiteral("常规"));
}

QListWidgetItem *itemWithText(QListWidget *list, const QString &text)
{
    const QList<QListWidgetItem *> found = list->findItems(text, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.first();
}

// As the seller picks an entry: a click on it.
void pick(QListWidget *list, const QString &text)
{
    QListWidgetItem *item = itemWithText(list, text);
    ASSERT_NE(item, nullptr) << text.toStdString();
    // visualItemRect() is in coordinates of the viewport, so an entry outside the visible part has
    // to be scrolled in before its middle can be clicked.
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
    ASSERT_EQ(list->currentItem(), item);
}

// The font dialog of a double-click on the field, handled by `act` while
// it is up.
void doubleClickForFont(TykDesignLabel *l, std::function<void(TfrmFieldFont *)> act)
{
    bool shown = false;
    // Set up before the double-click, because the dialog runs its own event loop inside that call
    // and the test gets control back only after it has closed.
    OnNextModal([&](QDialog *dlg) {
        auto *font = qobject_cast<TfrmFieldFont *>(dlg);
        // A failed ASSERT leaves just this lambda; OnNextModal then closes the dialog, and shown
        // stays false, so the check at the end fails too.
        ASSERT_NE(font, nullptr) << dlg->metaObject()->className();
        shown = true;
        act(font);
    });
    QTest::mouseClick(l, Qt::LeftButton, {}, l->rect().center());
    QTest::mouseDClick(l, Qt::LeftButton, {}, l->rect().center());
    QTest::mouseRelease(l, Qt::LeftButton, {}, l->rect().center());
    EXPECT_TRUE(shown);
}

} // namespace

TEST_F(DesignerTest, TheFontDialogOpensOnTheFieldsFontAndOkWithoutAChangeChangesNothing)
{
    dropUserTemplates();
    // Faces a Windows seat has and this computer lacks.
    ASSERT_FALSE(QFontDatabase::hasFamily(QStringLiteral("宋体")));
    ASSERT_FALSE(QFontDatabase::hasFamily(QStringLiteral("Arial")));
    struct Case {
        const char *label;
        TTemplateFont font;
        bool missing;
    };
    const Case cases[] = {
        // Installed, without a bold cut of its own.
        {"lbR_Name", {QStringLiteral("WenQuanYi Zen Hei"), 14, false, true, false}, false},
        // Another name of an installed face: it stays as the template wrote it.
        {"lbS_Name", {QStringLiteral("文泉驿正黑"), 9, false, false, false}, false},
        {"lbR_Addr", {QStringLiteral("宋体"), 10, true, false, true}, true},
        {"lbR_Tel", {QStringLiteral("Arial"), 12, true, true, false}, true},
    };
    QList<QPair<QString, TTemplateFont>> fonts;
    for (const Case &c : cases)
        fonts.append({QString::fromLatin1(c.label), c.font});
    addTemplateWithFonts(QStringLiteral("字体"), 1, fonts);
    TfrmRptDesign *d = open();
    d->SetFontDialogHook({});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        TykDesignLabel *l = d->Label(QString::fromLatin1(c.label));
        ASSERT_EQ(l->Font(), c.font);
        doubleClickForFont(l, [&](TfrmFieldFont *f) {
            EXPECT_EQ(f->windowTitle(), QStringLiteral("字体"));
            ASSERT_NE(f->lbxFamily->currentItem(), nullptr);
            const QString family = f->edtFamily->text();
            EXPECT_EQ(f->lbxFamily->currentItem()->text(), family);
            if (c.missing) {
                // "宋体 (替代：…)": the stored name and the face that really
                // draws it here, which is one of this computer's faces.
                const QString head = c.font.Name + QStringLiteral(" (替代：");
                // With X as the substitute the text is "宋体 (替代：X)": cutting off the head leaves
                // "X)", and chopped(1) leaves X.
                ASSERT_TRUE(family.startsWith(head) && family.endsWith(u')')) << family.toStdString();
                const QString standIn = family.mid(head.size()).chopped(1);
                EXPECT_TRUE(QFontDatabase::hasFamily(standIn)) << standIn.toStdString();
                // A face for Chinese text needs a substitute that can write it; for Arial any
                // installed face will do.
                if (c.font.Name == QLatin1String("宋体")) {
                    EXPECT_TRUE(QFontDatabase::writingSystems(standIn).contains(QFontDatabase::SimplifiedChinese))
                        << standIn.toStdString();
                }
                EXPECT_TRUE(f->lbSubstitute->isVisibleTo(f));
                EXPECT_TRUE(f->lbSubstitute->text().contains(standIn));
            } else {
                EXPECT_EQ(family, c.font.Name);
                EXPECT_FALSE(f->lbSubstitute->isVisibleTo(f));
            }
            EXPECT_EQ(f->edtStyle->text(), styleName(c.font));
            ASSERT_NE(f->lbxStyle->currentItem(), nullptr);
            EXPECT_EQ(f->lbxStyle->currentItem()->text(), styleName(c.font));
            EXPECT_EQ(f->edtSize->value(), c.font.Size);
            ASSERT_NE(f->lbxSize->currentItem(), nullptr);
            EXPECT_EQ(f->lbxSize->currentItem()->text(), QString::number(c.font.Size));
            EXPECT_EQ(f->chkUnderline->isChecked(), c.font.Underline);
            f->btnOK()->click();
        });
        // The font must come back as the template wrote it, with neither the substitute's name nor
        // the text in brackets, and OK without a change must leave no undo step.
        EXPECT_EQ(l->Font(), c.font);
        EXPECT_FALSE(d->actUndo->isEnabled());
        EXPECT_FALSE(d->IsModified());
    }
}

TEST_F(DesignerTest, AMissingFaceKeepsItsStoredNameUntilTheSellerPicksAnother)
{
    dropUserTemplates();
    // After name and size the flags are italic, bold and underline. The field starts slanted and
    // underlined; choosing 粗体 below turns {true, false, true} into {false, true, true}, and the
    // underline is left alone.
    const TTemplateFont song{QStringLiteral("宋体"), 10, true, false, true};
    const int id = addTemplateWithFonts(QStringLiteral("字体"), 1, {{QStringLiteral("lbR_Addr"), song}});
    TfrmRptDesign *d = open();
    d->SetFontDialogHook({});
    TykDesignLabel *l = d->Label(QStringLiteral("lbR_Addr"));

    // Size and style change; the face the computer lacks stays the choice.
    doubleClickForFont(l, [&](TfrmFieldFont *f) {
        pick(f->lbxSize, QStringLiteral("16"));
        pick(f->lbxStyle, QStringLiteral("粗体"));
        EXPECT_TRUE(f->edtFamily->text().startsWith(QStringLiteral("宋体 (替代：")));
        const QString shots = qEnvironmentVariable("BRIVANE_SCREENSHOTS");
        if (!shots.isEmpty()) {
            EXPECT_TRUE(f->grab().save(shots + QStringLiteral("/designer-font.png")));
        }
        f->btnOK()->click();
    });
    const TTemplateFont bigger{QStringLiteral("宋体"), 16, false, true, true};
    EXPECT_EQ(l->Font(), bigger);
    EXPECT_TRUE(d->IsModified());
    d->actSave->trigger();
    // The row keeps the name 宋体 as well, so a computer that has the face draws the field with it.
    EXPECT_EQ(stored(id).Label(QStringLiteral("lbR_Addr"))->Font, bigger);

    // Cancel keeps what was there, whatever was picked meanwhile.
    doubleClickForFont(l, [&](TfrmFieldFont *f) {
        pick(f->lbxFamily, QStringLiteral("WenQuanYi Zen Hei"));
        f->btnCancel()->click();
    });
    EXPECT_EQ(l->Font(), bigger);
    // The save above made the present layout the unchanged one, so this also shows that a
    // cancelled dialog leaves no change behind.
    EXPECT_FALSE(d->IsModified());

    doubleClickForFont(l, [&](TfrmFieldFont *f) {
        pick(f->lbxFamily, QStringLiteral("WenQuanYi Zen Hei"));
        EXPECT_EQ(f->edtFamily->text(), QStringLiteral("WenQuanYi Zen Hei"));
        EXPECT_FALSE(f->lbSubstitute->isVisibleTo(f));
        f->btnOK()->click();
    });
    EXPECT_EQ(l->Font(), (TTemplateFont{QStringLiteral("WenQuanYi Zen Hei"), 16, false, true, true}));

    // Once the field has another face, the lacking one is no longer offered.
    doubleClickForFont(l, [&](TfrmFieldFont *f) {
        EXPECT_TRUE(f->lbxFamily->findItems(QStringLiteral("宋体"), Qt::MatchStartsWith).isEmpty());
        f->btnCancel()->click();
    });
    // Undo brings back the stored name even though the dialog has stopped offering it, because the
    // history holds the font itself and not an entry of the list.
    d->actUndo->trigger();
    EXPECT_EQ(l->Font(), bigger);
}

// ---------------------------------------------------------------- the template to open

TEST_F(DesignerTest, ANewDesignerScreenReopensTheTemplateLastWorkedOnOnThisSeat)
{
    dropUserTemplates();
    struct Case {
        const char *what;
        // Runs between closing the designer and opening it again, with the key of the template
        // last worked on.
        std::function<void(int last)> meanwhile;
        bool reopensLast;
    };
    const Case cases[] = {
        {"nothing", [](int) {}, true},
        {"deleted in the manager", [](int last) { EXPECT_TRUE(TxA_Report().Delete(last)); }, false},
        // The same database seen from another computer of the shop.
        {"another seat", [](int) { ASSERT_TRUE(QFile::remove(TAppParam::IniFileName())); }, false},
        // A remembered key that now names a saved query, not a template.
        {"no longer a template",
         [](int last) {
             // The row stays and just its type changes, so finding a row under the remembered key
             // is not enough; it must still be a user template.
             EXPECT_TRUE(TxA_Report().ExecSQL(QStringLiteral("UPDATE A_Report SET RptType = 21 WHERE ReportID = :ID"),
                                              {last}));
         },
         false},
    };
    const int first = addTemplate(QStringLiteral("圆通"), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A sort key of 1000 puts it behind 圆通, so it opens only if the designer remembers it.
        const int last = addTemplate(QStringLiteral("顺丰"), 1000);
        TfrmRptDesign *d = open();
        // On later passes the remembered key belongs to the row deleted at the end of the pass
        // before or to 圆通 itself, so the first template opens either way.
        EXPECT_EQ(d->Report().ReportID(), first);
        managerChoice = last;
        d->actManager->trigger();
        ASSERT_EQ(d->Report().ReportID(), last);
        host->CloseWindow();
        ASSERT_FALSE(designerOpen());

        c.meanwhile(last);
        d = open();
        EXPECT_EQ(d->Report().ReportID(), c.reopensLast ? last : first);
        EXPECT_EQ(d->FormDesc(), c.reopensLast ? QStringLiteral("顺丰") : QStringLiteral("圆通"));
        // Falling back to the first template is silent; a remembered key that no longer fits is no
        // error to the seller.
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
        host->CloseWindow();
        // Clears up for the next case. The result is not checked, because in one case the row has
        // been deleted already.
        TxA_Report().Delete(last);
    }
}

// ---------------------------------------------------------------- the paper

TEST_F(DesignerTest, NothingButTheFrameIsDrawnOverTheFormAndTheTipsReadRight)
{
    // A form of our own drawing: a dark band along the top, where scanned
    // forms often have one, and boxes below.
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("form.png"));
    QImage form(868, 480, QImage::Format_RGB32);
    form.fill(QColor(252, 246, 226));
    {
        // The painter lives in a block of its own, so that it has finished with the image before
        // the image is saved.
        QPainter p(&form);
        p.fillRect(QRect(0, 0, form.width(), 70), QColor(150, 30, 40));
        p.setPen(QPen(QColor(150, 30, 40), 2));
        for (const QRect &box : {QRect(20, 90, 400, 170), QRect(448, 90, 400, 170), QRect(20, 280, 828, 160)})
            p.drawRect(box);
    }
    ASSERT_TRUE(form.save(picture));

    TfrmRptDesign *d = open();
    d->SetBackgroundHook([&](QWidget *, QString &path, bool &adjust) {
        path = picture;
        adjust = true;
        return true;
    });
    d->actBackground->trigger();
    QApplication::processEvents();
    // At the picture's own size nothing is scaled, which the comparison pixel by pixel below
    // depends on.
    ASSERT_EQ(d->PaperPanel()->PaperPanelSize(), form.size());

    EXPECT_TRUE(d->lbStatus->text().contains(QStringLiteral("“Shift+箭头”改变字段大小")));
    EXPECT_TRUE(d->lbMarginLegend->isVisible());
    EXPECT_TRUE(d->sbStatus->isAncestorOf(d->lbMarginLegend));
    const QString shots = qEnvironmentVariable("BRIVANE_SCREENSHOTS");
    if (!shots.isEmpty()) {
        EXPECT_TRUE(host->grab().save(shots + QStringLiteral("/designer.png")));
    }

    // With the fields off the paper, every pixel of it is the form, except
    // on the dotted line of the printable area.
    for (TykDesignLabel *l : d->Labels())
        l->SetVisible(false);
    // Brought to the same format as the drawn form, so that equal colours give equal QRgb values.
    const QImage shot = d->PaperPanel()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The line's pixels, left to right and top to bottom of this rectangle.
    const QRect frame = DesignToScreen(d->PaperPanel()->MarginRect(), 1.0);
    // With an invalid rectangle onFrame() would match nothing, and the dotted line would be
    // counted as covering the form.
    ASSERT_TRUE(frame.isValid());
    // True on the four sides, each one pixel wide, and false inside and outside of them.
    auto onFrame = [&](int x, int y) {
        const bool inX = x >= frame.left() && x <= frame.right();
        const bool inY = y >= frame.top() && y <= frame.bottom();
        return (inX && (y == frame.top() || y == frame.bottom())) || (inY && (x == frame.left() || x == frame.right()));
    };
    int covered = 0;
    // The outermost pixel on each side is the panel's own frame, so the picture begins at (1, 1)
    // and pixel (x, y) of the panel shows pixel (x - 1, y - 1) of the form. At 868 by 480 this
    // compares 866 by 478 pixels; the last two columns and rows of the picture fall outside the
    // page.
    for (int y = 1; y < shot.height() - 1; ++y)
        for (int x = 1; x < shot.width() - 1; ++x)
            if (!onFrame(x, y) && shot.pixel(x, y) != form.pixel(x - 1, y - 1))
                ++covered;
    EXPECT_EQ(covered, 0);
}
