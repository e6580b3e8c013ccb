/*
 * Drives a TykLookupEdit and its pop-up list with simulated keys and mouse clicks, then checks the
 * key, the text, the focus and the rows that result. A fixture puts the edit and a plain second
 * field in an active window and loads seven couriers, so the tests built on it start from the same
 * rows. Typed searches reach the rows only after a pause, so the tests either wait until the
 * filter equals the typed text or call ApplyInput to apply it at once. Two tests at the end do
 * without the window: one checks the pop-up placement as pure arithmetic, the other fills the list
 * from a database query.
 */
#include "widgets/ykLookupEdit.h"
#include "data/Entities.h"
#include "tests/TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// In C++20 a u8 literal is an array of char8_t, which does not convert to the const char pointer
// fromUtf8 takes. The cast is allowed because memory of another type may be read through char.
QString u8s(const char8_t *s)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(s));
}

// The order must match the values in each row of couriers(): id, code, name.
const QStringList kFields = {QStringLiteral("CompanyID"), QStringLiteral("CompCode"), QStringLiteral("CompName")};

// The row order matters to the tests. SF is row 0, YTO row 1 and ZTO row 2, so one step down from
// SF must land on YTO, and expected search results are listed in this order.
QList<QVariantList> couriers()
{
    const struct {
        int id;
        const char *code;
        const char8_t *name;
    } rows[] = {
        {1, "SF", u8"顺丰速运"},   {2, "YTO", u8"圆通速递"},   {3, "ZTO", u8"中通快递"}, {4, "STO", u8"申通快递"},
        {5, "YUNDA", u8"韵达快递"}, {6, "CQKY", u8"重庆快运"}, {7, "OTHER", u8"其他"},
    };
    QList<QVariantList> out;
    for (const auto &r : rows)
        out << QVariantList{r.id, QString::fromLatin1(r.code), u8s(r.name)};
    return out;
}

// The courier choice as the dispatch dialog sets it up: key from CompCode,
// pinyin from the first list field.
void initCouriers(TykLookupEdit &edit, const QList<QVariantList> &rows = couriers())
{
    // The list fields put the name first, although the rows hold it last, so model column 0 is
    // CompName and column 1 is CompCode. Widths and headings follow the list order: 120 and the
    // first heading belong to the name, 80 and the second to the code.
    edit.InitList(kFields, rows, 0, QStringLiteral("120,80"), u8s(u8"快递公司,公司编号"),
                  QStringLiteral("CompName, CompCode"), QStringLiteral("CompCode"));
}

QStringList shownNames(const TykLookupEdit &edit)
{
    QStringList names;
    // The model's row count covers just the rows that pass the current search, so this returns the
    // filtered list in display order.
    const TykLookupModel *m = edit.LookupList()->Model();
    for (int r = 0; r < m->rowCount(); ++r)
        names << m->TextAt(r, 0);
    return names;
}

QString currentName(const TykLookupEdit &edit)
{
    const TykLookupList *list = edit.LookupList();
    // Only the row is taken from the grid's current index. Column 0 is read whatever cell is
    // current, so the result is a company name even when the code column was clicked.
    return list->Model()->TextAt(list->Grid()->currentIndex().row(), 0);
}

// The search applies after a short pause; wait for it, not for a time.
bool waitForFilter(const TykLookupEdit &edit, const QString &text)
{
    // qWaitFor keeps the event loop running, which lets the delayed search fire, and returns as
    // soon as the filter matches. The 5000 ms are only the limit for a failing run.
    return QTest::qWaitFor([&] { return edit.Filter() == text; }, 5000);
}

// The window owns both fields through its layout and parent links. The raw pointers are for access
// only and must not be deleted or used after TearDown has reset the window.
class LookupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        edit = new TykLookupEdit(window.get());
        other = new QLineEdit(window.get());
        layout->addWidget(edit);
        layout->addWidget(other);
        window->resize(300, 80);
        initCouriers(*edit);
        show();
    }
    void TearDown() override { window.reset(); }

    // The window must be active before the focus is set, because hasFocus() is true only inside
    // the active window. The function has to stay void, as ASSERT_TRUE leaves it with a plain
    // return.
    void show(const QPoint &at = QPoint(40, 40))
    {
        window->move(at);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        edit->setFocus();
    }

    // Types into the open list's search box and waits for the rows.
    void search(const QString &text)
    {
        QLineEdit *input = edit->LookupList()->InputEdit();
        // key clicks carry Latin text only; Chinese comes from an input method
        bool latin = true;
        for (QChar c : text)
            latin = latin && c.unicode() < 0x80;
        if (latin)
            QTest::keyClicks(input, text);
        else
            input->insert(text);
        // The wait compares with the whole content of the box, since the typed text is added to
        // what is already there. After an opening 's', search("f") leaves "sf", and waiting for
        // "f" alone would time out.
        ASSERT_TRUE(waitForFilter(*edit, input->text()));
    }

    std::unique_ptr<QWidget> window;
    TykLookupEdit *edit = nullptr;
    // Gives the focus somewhere else to go, for tests about leaving the edit.
    QLineEdit *other = nullptr;
};

} // namespace

TEST_F(LookupTest, OpensByButtonAltDownTypingAndArrows)
{
    const struct {
        const char *how;
        std::function<void(TykLookupEdit *)> open;
        QString search;   // what the search box holds afterwards
        bool gridFocused; // arrows hand the key on to the rows
    } cases[] = {
        {"button", [](TykLookupEdit *e) { QTest::mouseClick(e->DropDownButton(), Qt::LeftButton); }, {}, false},
        {"alt+down", [](TykLookupEdit *e) { QTest::keyClick(e, Qt::Key_Down, Qt::AltModifier); }, {}, false},
        {"letter", [](TykLookupEdit *e) { QTest::keyClick(e, 's'); }, QStringLiteral("s"), false},
        {"digit", [](TykLookupEdit *e) { QTest::keyClick(e, '5'); }, QStringLiteral("5"), false},
        {"down", [](TykLookupEdit *e) { QTest::keyClick(e, Qt::Key_Down); }, {}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        // Puts each round back on YTO, row 1. The plain Down case then opens on YTO and moves on
        // to ZTO in row 2, while the button and Alt+Down cases must stay on YTO.
        edit->SetKeyValue(QStringLiteral("YTO"));
        c.open(edit);
        TykLookupList *list = edit->LookupList();
        ASSERT_TRUE(edit->ListVisible());
        EXPECT_TRUE(list->isVisible());
        EXPECT_EQ(list->InputEdit()->text(), c.search);
        if (c.gridFocused) {
            EXPECT_TRUE(list->Grid()->hasFocus());
            // opened on the current company, then moved one row on
            EXPECT_EQ(currentName(*edit), u8s(u8"中通快递"));
        } else {
            EXPECT_TRUE(list->InputEdit()->hasFocus());
            // With a letter or digit in the box the current row depends on whether the delayed
            // search has already run, so the row is checked only for an empty search.
            if (c.search.isEmpty()) {
                EXPECT_EQ(currentName(*edit), u8s(u8"圆通速递"));
            }
        }
        QTest::keyClick(list->InputEdit(), Qt::Key_Escape);
        EXPECT_FALSE(edit->ListVisible());
        EXPECT_FALSE(list->isVisible());
    }
}

TEST_F(LookupTest, EachOpeningStartsWithAnEmptySearch)
{
    // The letter both opens the list and becomes the start of the search. The next call completes
    // it to "sf", which leaves one row, so the second opening shows whether the text and the
    // filter were really dropped.
    QTest::keyClick(edit, 's');
    search(QStringLiteral("f"));
    ASSERT_EQ(shownNames(*edit), QStringList{u8s(u8"顺丰速运")});
    QTest::keyClick(edit->LookupList()->InputEdit(), Qt::Key_Escape);

    QTest::keyClick(edit, Qt::Key_Down, Qt::AltModifier);
    EXPECT_TRUE(edit->LookupList()->InputEdit()->text().isEmpty());
    EXPECT_EQ(shownNames(*edit).size(), couriers().size());
}

// Button, Alt+Down, a letter and plain Down open a writable edit. Here they are tried in turn, and
// the list must not be open after them.
TEST_F(LookupTest, ReadOnlyEditNeverOpens)
{
    edit->setReadOnly(true);
    QTest::mouseClick(edit->DropDownButton(), Qt::LeftButton);
    QTest::keyClick(edit, Qt::Key_Down, Qt::AltModifier);
    QTest::keyClick(edit, 's');
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_FALSE(edit->ListVisible());
}

TEST_F(LookupTest, SearchMatchesAnyColumnAndPinyinInitials)
{
    // Some entries can be found in just one way. "zto" is only in the code column, as the initials
    // of that name are ZTKD, and "zq" only in the initials, as that code is CQKY. "kd" leaves out
    // 圆通速递, whose initials are YTSD.
    const struct {
        const char *typed;
        QStringList names;
    } cases[] = {
        {"sf", {u8s(u8"顺丰速运")}},
        {"SFSY", {u8s(u8"顺丰速运")}},
        {"yt", {u8s(u8"圆通速递")}},
        // 重 reads chong as well as zhong
        {"cq", {u8s(u8"重庆快运")}},
        {"zq", {u8s(u8"重庆快运")}},
        // the code column, ignoring case
        {"zto", {u8s(u8"中通快递")}},
        {"kd", {u8s(u8"中通快递"), u8s(u8"申通快递"), u8s(u8"韵达快递")}},
        {"快运", {u8s(u8"重庆快运")}},
        {"other", {u8s(u8"其他")}},
        {"xyz", {}},
    };
    QTest::keyClick(edit, Qt::Key_Down, Qt::AltModifier);
    QLineEdit *input = edit->LookupList()->InputEdit();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        // search() adds to the box, so the previous case has to be removed first; otherwise "SFSY"
        // would be typed after "sf" and give "sfSFSY".
        input->clear();
        search(QString::fromUtf8(c.typed));
        EXPECT_EQ(shownNames(*edit), c.names);
    }
    input->clear();
    ASSERT_TRUE(waitForFilter(*edit, QString()));
    EXPECT_EQ(shownNames(*edit).size(), couriers().size());
}

// Names with characters beyond the code page (𠮷, 𡒄: two UTF-16 units
// each) are found by their whole text and by the initials of the characters
// that have a reading; a "?" finds nothing that was not typed as one.
TEST_F(LookupTest, RareCharactersKeepTheSearchInStep)
{
    QList<QVariantList> rows = couriers();
    rows << QVariantList{8, QStringLiteral("R1"), u8s(u8"吉𠮷祥物流")} << QVariantList{9, QStringLiteral("R2"), u8s(u8"张𡒄三")};
    initCouriers(*edit, rows);
    const TykLookupModel *m = edit->LookupList()->Model();
    // The two added rows follow the seven couriers, so they are model rows 7 and 8, and column 2
    // holds the initials. The rare character adds no letter: five characters give the four letters
    // JXWL, and "xw" can match across the second and third letter.
    EXPECT_EQ(m->data(m->index(7, 2)).toString(), QStringLiteral("JXWL"));
    EXPECT_EQ(m->data(m->index(8, 2)).toString(), QStringLiteral("ZS"));

    const struct {
        const char8_t *typed;
        QStringList names;
    } cases[] = {
        {u8"jxwl", {u8s(u8"吉𠮷祥物流")}},
        {u8"xw", {u8s(u8"吉𠮷祥物流")}},
        {u8"zs", {u8s(u8"张𡒄三")}},
        {u8"𠮷", {u8s(u8"吉𠮷祥物流")}},
        {u8"𠮷祥", {u8s(u8"吉𠮷祥物流")}},
        {u8"张𡒄", {u8s(u8"张𡒄三")}},
        {u8"?", {}},
    };
    QTest::keyClick(edit, Qt::Key_Down, Qt::AltModifier);
    QLineEdit *input = edit->LookupList()->InputEdit();
    for (const auto &c : cases) {
        SCOPED_TRACE(u8s(c.typed).toStdString());
        input->clear();
        search(u8s(c.typed));
        EXPECT_EQ(shownNames(*edit), c.names);
    }
}

TEST_F(LookupTest, PinyinCodeIsAHiddenLastColumn)
{
    const TykLookupList *list = edit->LookupList();
    const TykLookupModel *m = list->Model();
    // Two list fields plus the initials make three columns. The third one exists for the search
    // and stays hidden in the grid.
    ASSERT_EQ(m->columnCount(), 3);
    EXPECT_TRUE(list->Grid()->isColumnHidden(2));
    EXPECT_FALSE(list->Grid()->isColumnHidden(0));
    EXPECT_EQ(m->headerData(2, Qt::Horizontal).toString(), QStringLiteral("PYCode"));
    EXPECT_EQ(m->data(m->index(0, 2)).toString(), QStringLiteral("SFSY"));
    EXPECT_EQ(edit->PyCalcFieldName(), QStringLiteral("CompName"));
    EXPECT_EQ(list->Grid()->columnWidth(0), 120);
    EXPECT_EQ(list->Grid()->columnWidth(1), 80);
    EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), u8s(u8"快递公司"));

    // Without pinyin search there is no code column and initials find nothing.
    edit->SetQueryByPinYin(false);
    // The list is filled again after the switch, and the column count is checked on that new
    // filling.
    initCouriers(*edit);
    EXPECT_EQ(edit->LookupList()->Model()->columnCount(), 2);
    // The whole initials are typed on purpose. "sf" would still find the row through its code SF,
    // whereas "sfsy" occurs in neither the name nor the code.
    edit->LookupList()->InputEdit()->setText(QStringLiteral("sfsy"));
    edit->LookupList()->ApplyInput();
    EXPECT_TRUE(shownNames(*edit).isEmpty());
}

TEST_F(LookupTest, AcceptingSetsKeyAndTextAndReportsTheChange)
{
    // Each way of picking starts on SF in row 0 and must end on YTO in row 1, so the checks after
    // the loop body's pick are the same for each.
    const struct {
        const char *how;
        std::function<void(TykLookupEdit *)> pick;
    } cases[] = {
        {"enter in search box",
         [](TykLookupEdit *e) {
             QTest::keyClicks(e->LookupList()->InputEdit(), QStringLiteral("yt"));
             // no wait: Enter right after typing must use the typed search
             QTest::keyClick(e->LookupList()->InputEdit(), Qt::Key_Return);
         }},
        {"enter in grid",
         [](TykLookupEdit *e) {
             QTest::keyClick(e->LookupList()->InputEdit(), Qt::Key_Down); // 顺丰 -> 圆通
             QTest::keyClick(e->LookupList()->Grid(), Qt::Key_Enter);
         }},
        {"double-click",
         [](TykLookupEdit *e) {
             // as a mouse sends it: a whole click, then the second press
             QTableView *g = e->LookupList()->Grid();
             // visualRect gives viewport coordinates, so the mouse events below must go to the
             // viewport and not to the grid itself.
             const QPoint at = g->visualRect(g->model()->index(1, 0)).center();
             QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, at);
             QTest::mouseDClick(g->viewport(), Qt::LeftButton, {}, at);
         }},
        {"alt+down while open",
         [](TykLookupEdit *e) {
             QTest::keyClick(e->LookupList()->Grid(), Qt::Key_Down);
             QTest::keyClick(e->LookupList()->Grid(), Qt::Key_Down, Qt::AltModifier);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        edit->SetKeyValue(QStringLiteral("SF"));
        // The spy is created after the key is reset to SF, so that reset is not counted and the
        // signals seen come from the pick.
        QSignalSpy changed(edit, &TykCustomComboEdit::Changed);
        QTest::mouseClick(edit->DropDownButton(), Qt::LeftButton);
        ASSERT_TRUE(edit->ListVisible());
        c.pick(edit);
        EXPECT_FALSE(edit->ListVisible());
        EXPECT_EQ(edit->KeyValue().toString(), QStringLiteral("YTO"));
        EXPECT_EQ(edit->text(), u8s(u8"圆通速递"));
        EXPECT_GE(changed.count(), 1);
        EXPECT_TRUE(edit->hasFocus());
        EXPECT_EQ(edit->selectedText(), edit->text());
    }
}

TEST_F(LookupTest, ChoosingADifferentKeyWithTheSameNameStillReportsAChange)
{
    QList<QVariantList> rows = couriers();
    // Rows 0 and 7 now share one name and differ in their code. Moving from SF to SF2 leaves the
    // edit's text the same, so the change can be noticed only by comparing keys.
    rows << QVariantList{8, QStringLiteral("SF2"), u8s(u8"顺丰速运")};
    initCouriers(*edit, rows);
    edit->SetKeyValue(QStringLiteral("SF"));
    QSignalSpy changed(edit, &TykCustomComboEdit::Changed);
    QTest::keyClick(edit, Qt::Key_Down, Qt::AltModifier);
    search(QStringLiteral("SF2"));
    QTest::keyClick(edit->LookupList()->InputEdit(), Qt::Key_Return);
    EXPECT_EQ(edit->KeyValue().toString(), QStringLiteral("SF2"));
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(LookupTest, EscapeKeepsThePreviousCompany)
{
    edit->SetKeyValue(QStringLiteral("SF"));
    // Together with the next line this searches for "yt", which leaves YTO as the only row. Escape
    // must still keep SF, even though the list no longer shows it.
    QTest::keyClick(edit, 'y');
    search(QStringLiteral("t"));
    QTest::keyClick(edit->LookupList()->Grid(), Qt::Key_Escape);
    EXPECT_FALSE(edit->ListVisible());
    EXPECT_EQ(edit->KeyValue().toString(), QStringLiteral("SF"));
    EXPECT_EQ(edit->text(), u8s(u8"顺丰速运"));

    // closed by Qt itself (a click outside the pop-up)
    QTest::keyClick(edit, Qt::Key_Down, Qt::AltModifier);
    // Closes the pop-up without a key press. The edit's own idea of whether the list is open must
    // follow, and the key must stay.
    edit->LookupList()->close();
    EXPECT_FALSE(edit->ListVisible());
    EXPECT_EQ(edit->KeyValue().toString(), QStringLiteral("SF"));
}

TEST_F(LookupTest, LeavingWithAnEmptyTextClearsTheKey)
{
    edit->SetKeyValue(QStringLiteral("ZTO"));
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    ASSERT_TRUE(edit->text().isEmpty());
    // the list taking the focus is not leaving the edit
    QTest::mouseClick(edit->DropDownButton(), Qt::LeftButton);
    QTest::keyClick(edit->LookupList()->InputEdit(), Qt::Key_Escape);
    EXPECT_EQ(edit->KeyValue().toString(), QStringLiteral("ZTO"));

    other->setFocus(Qt::TabFocusReason);
    // Leaving with an empty text gives an invalid QVariant, that is, no key, rather than an empty
    // string as key. Until the focus left, the key was still ZTO.
    EXPECT_FALSE(edit->KeyValue().isValid());

    // a text that stays keeps its key
    edit->SetKeyValue(QStringLiteral("ZTO"));
    edit->setFocus();
    other->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(edit->KeyValue().toString(), QStringLiteral("ZTO"));
}

TEST_F(LookupTest, KeyValueFromCodeShowsTheRowText)
{
    // an active search must not hide the row being set
    QTest::keyClick(edit, 's');
    search(QStringLiteral("f"));
    QTest::keyClick(edit->LookupList()->InputEdit(), Qt::Key_Escape);

    const struct {
        QVariant key;
        QString text;
    } cases[] = {
        {QStringLiteral("ZTO"), u8s(u8"中通快递")},
        {QStringLiteral("OTHER"), u8s(u8"其他")},
        {QStringLiteral("NOPE"), QString()},
        {QVariant(), QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key.toString().toStdString());
        // The leftover text proves that an unknown or missing key really blanks the edit. Without
        // it, an edit that was already empty would pass as well.
        edit->setText(QStringLiteral("old"));
        edit->SetKeyValue(c.key);
        EXPECT_EQ(edit->text(), c.text);
        // A key without a row, such as NOPE, is kept as given; only the text goes blank.
        EXPECT_EQ(edit->KeyValue(), c.key);
    }
    EXPECT_TRUE(edit->Filter().isEmpty());

    // numeric keys match whatever form the owner holds them in
    edit->InitList(kFields, couriers(), 0, {}, {}, QStringLiteral("CompName"), QStringLiteral("CompanyID"));
    // CompanyID is held as an int in the rows, while the key comes here as the string "3". Both
    // must meet in row 3, the third courier; the next key is a plain int.
    edit->SetKeyValue(QStringLiteral("3"));
    EXPECT_EQ(edit->text(), u8s(u8"中通快递"));
    edit->SetKeyValue(4);
    EXPECT_EQ(edit->text(), u8s(u8"申通快递"));
}

TEST_F(LookupTest, KeysInsideTheListGoWhereTheyBelong)
{
    QTest::mouseClick(edit->DropDownButton(), Qt::LeftButton);
    TykLookupList *list = edit->LookupList();
    QLineEdit *input = list->InputEdit();
    QTableView *grid = list->Grid();

    // One press does two things: it moves the focus to the rows and steps from row 0 to row 1.
    QTest::keyClick(input, Qt::Key_Down);
    EXPECT_TRUE(grid->hasFocus());
    EXPECT_EQ(currentName(*edit), u8s(u8"圆通速递"));

    // letters and Backspace typed on the rows edit the search
    QTest::keyClick(grid, 'z');
    QTest::keyClick(grid, 'x');
    EXPECT_TRUE(input->hasFocus());
    QTest::keyClick(input, Qt::Key_Down);
    // The box holds "zx" at this point, and Backspace sent to the rows must remove the "x" from
    // it.
    QTest::keyClick(grid, Qt::Key_Backspace);
    EXPECT_EQ(input->text(), QStringLiteral("z"));
    ASSERT_TRUE(waitForFilter(*edit, QStringLiteral("z")));
    // Checked with contains() because "z" has more than one hit: 重庆快运 also matches through its
    // initials ZQKY.
    EXPECT_TRUE(shownNames(*edit).contains(u8s(u8"中通快递")));
}

TEST_F(LookupTest, RightClickPastesIntoTheSearchBox)
{
    QGuiApplication::clipboard()->setText(u8s(u8"重庆\r\n"));
    QTest::mouseClick(edit->DropDownButton(), Qt::LeftButton);
    QLineEdit *input = edit->LookupList()->InputEdit();
    // The old text shows that a right click replaces the content instead of adding to it. The line
    // break at the end of the clipboard text must go too, or the search would not be 重庆 alone.
    input->setText(QStringLiteral("abc"));
    QTest::mouseClick(input, Qt::RightButton);
    EXPECT_EQ(input->text(), u8s(u8"重庆"));
    ASSERT_TRUE(waitForFilter(*edit, u8s(u8"重庆")));
    EXPECT_EQ(shownNames(*edit), QStringList{u8s(u8"重庆快运")});
}

TEST_F(LookupTest, AddButtonFollowsAddEnable)
{
    QPushButton *add = edit->LookupList()->AddButton();
    EXPECT_TRUE(add->isEnabled());
    edit->SetAddEnable(false);
    // The button is checked after the list has been opened, so the setting has to be in effect by
    // then.
    QTest::mouseClick(edit->DropDownButton(), Qt::LeftButton);
    EXPECT_FALSE(add->isEnabled());
}

TEST_F(LookupTest, ListIsAtMostEightRowsHigh)
{
    // This pointer is used across the later initCouriers calls, so filling the edit again must
    // keep the same list object.
    const TykLookupList *list = edit->LookupList();
    const int rowHeight = list->Grid()->verticalHeader()->defaultSectionSize();
    const int header = list->Grid()->horizontalHeader()->sizeHint().height();
    const int frame = 2 * list->frameWidth();
    const int panel = list->OptionPanel()->height();

    QList<QVariantList> many;
    for (int i = 0; i < 30; ++i)
        many << QVariantList{i, QStringLiteral("C%1").arg(i), QStringLiteral("Company %1").arg(i)};
    // Seven couriers fit and are shown in full, while thirty rows are cut to eight. The expected
    // height is that number of rows plus header, option panel and the frame at top and bottom.
    const struct {
        QList<QVariantList> rows;
        int shown;
    } cases[] = {{couriers(), 7}, {many, 8}};
    for (const auto &c : cases) {
        initCouriers(*edit, c.rows);
        QTest::keyClick(edit, Qt::Key_Down, Qt::AltModifier);
        EXPECT_EQ(list->height(), c.shown * rowHeight + header + panel + frame);
        // every row shown fits without a horizontal scroll
        EXPECT_GE(list->Grid()->viewport()->width(), 200);
        QTest::keyClick(list->InputEdit(), Qt::Key_Escape);
    }
}

TEST_F(LookupTest, ListStaysOnTheScreenNearItsEdges)
{
    // A narrow edit in the bottom-right corner: the wider list goes above it,
    // right-aligned with it.
    const QRect screen = window->screen()->availableGeometry();
    // Hidden first so that the smaller window is shown anew at its new place, with the wait for
    // activation and the focus repeated.
    window->hide();
    window->resize(150, 80);
    show(QPoint(screen.right() - 160, screen.bottom() - 90));
    QTest::keyClick(edit, Qt::Key_Down, Qt::AltModifier);
    const QRect listRect = edit->LookupList()->frameGeometry();
    const QRect editRect(edit->mapToGlobal(QPoint(0, 0)), edit->size());
    // The right-aligned position differs from the left-aligned one only if the list is wider than
    // the edit, so this is a condition for the checks below.
    ASSERT_GT(listRect.width(), editRect.width());
    EXPECT_TRUE(screen.contains(listRect));
    // QRect::bottom() is the last row inside the rectangle, so one more is the first row below it.
    // The list must touch the edit without a gap or overlap.
    EXPECT_EQ(listRect.bottom() + 1, editRect.top());
    EXPECT_EQ(listRect.right(), editRect.right());
}

TEST(PlaceDropDown, BelowOrAboveLeftOrRightAlignedInsideTheScreen)
{
    // Vertically the list goes below when it fits: 100 + 20 = 120. An edit at 500 would need 500 +
    // 20 + 150 = 670, more than 600, so the list goes above it at 500 - 150 = 350.
    const QRect screen(0, 0, 800, 600);
    const QSize list(200, 150);
    // Horizontally the left edges are aligned if the list fits. At 700 it would reach 900, so the
    // right edges are aligned: 700 + 80 - 200 = 580. If that still sticks out, as with 750 + 120 -
    // 200 = 670, the list is moved to the screen's edge at 800 - 200 = 600; a left edge of -50
    // becomes 0.
    const struct {
        const char *where;
        QRect edit;
        QPoint at;
    } cases[] = {
        {"room everywhere", QRect(100, 100, 120, 20), QPoint(100, 120)},
        {"near the bottom", QRect(100, 500, 120, 20), QPoint(100, 350)},
        {"near the right", QRect(700, 100, 80, 20), QPoint(580, 120)},
        {"wider than the edit to its left", QRect(10, 100, 50, 20), QPoint(10, 120)},
        {"edit partly off the right", QRect(750, 100, 120, 20), QPoint(600, 120)},
        {"edit partly off the left", QRect(-50, 100, 120, 20), QPoint(0, 120)},
        {"bottom-right corner", QRect(700, 560, 90, 20), QPoint(590, 410)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.where);
        EXPECT_EQ(PlaceDropDown(c.edit, list, screen), c.at);
    }
}

TEST(LookupDatabase, ListsTheRowsOfAQuery)
{
    TestDatabase db = MakeTestDatabase();
    TykIBConn conn(TykIBConnString{QString(), db.file, QStringLiteral("sysdba"), QString()});
    ASSERT_TRUE(conn.ConnectDB(true)) << conn.ErrMsg().toStdString();
    TxA_DeliveryCompany comp(&conn);
    // The values of a row are bound by position, so their order must stay that of the columns in
    // the INSERT.
    for (const QVariantList &r : couriers())
        ASSERT_TRUE(comp.ExecSQL(QStringLiteral("INSERT INTO A_DeliveryCompany (CompanyID, CompCode, CompName) "
                                                "VALUES (?, ?, ?)"),
                                 r))
            << comp.ErrMsg().toStdString();

    // Declared after the connection, so it is destroyed before the connection it was given.
    TykLookupEdit edit;
    const QString sql = QStringLiteral("SELECT CompanyID, CompCode, CompName FROM A_DeliveryCompany  ORDER BY CompName");
    edit.Init(&conn, sql, 0, QStringLiteral("120,80"), u8s(u8"快递公司,公司编号"),
              QStringLiteral("CompName, CompCode"), QString());
    // key field and lookup field default to the first two columns
    EXPECT_EQ(edit.KeyField().toUpper(), QStringLiteral("COMPANYID"));
    EXPECT_EQ(edit.LookupField().toUpper(), QStringLiteral("COMPCODE"));
    EXPECT_EQ(edit.LookupList()->Model()->rowCount(), couriers().size());
    // The key is looked up in the lookup field, here CompCode, and not in the key field CompanyID.
    edit.SetKeyValue(QStringLiteral("CQKY"));
    EXPECT_EQ(edit.text(), u8s(u8"重庆快运"));
    edit.LookupList()->InputEdit()->setText(QStringLiteral("yt"));
    // Applies the search at once, so no event loop has to run and the edit need not be shown.
    edit.LookupList()->ApplyInput();
    EXPECT_EQ(shownNames(edit), QStringList{u8s(u8"圆通速递")});

    // parameters bind by position
    edit.Init(&conn, QStringLiteral("SELECT CompanyID, CompCode, CompName FROM A_DeliveryCompany WHERE CompanyID > ?"),
              0, {}, {}, QStringLiteral("CompName"), QStringLiteral("CompCode"), {5});
    // Only the ids 6 and 7 are greater than 5. As no headings were passed this time, the header is
    // hidden as well.
    EXPECT_EQ(edit.LookupList()->Model()->rowCount(), 2);
    EXPECT_TRUE(edit.LookupList()->Grid()->horizontalHeader()->isHidden());

    // a failing query reports the database error and leaves the list as it was
    EXPECT_THROW(edit.Init(&conn, QStringLiteral("SELECT Nope FROM A_DeliveryCompany"), 0, {}, {}, {}, {}),
                 EDatabaseError);
    // Still the two rows of the query before, so a failed Init must not have emptied or replaced
    // them.
    EXPECT_EQ(edit.LookupList()->Model()->rowCount(), 2);
}
