/*
 * Turns what the user enters into the text of an SQL WHERE condition. In simple mode buildSimple
 * makes it from one field and value; in advanced mode doAdd collects lines in FFilterList and
 * ComposeFilter joins them. doQuery stores the condition in FRetFilter and a readable form in
 * FRetText, and ShowQuery hands the condition to the caller after an accepted exec. Init has to
 * come before ShowQuery, as it supplies the entity and the fields. Two pairs must stay in step by
 * index: cbxFields with lbxFields, and FFilterList with the rows of lvQuery. Saved queries change
 * in memory and are written by afterClose.
 */
#include "addressbook/QueryFrm.h"

#include "addressbook/CustomQuery.h"
#include "data/ykEntityFB.h"
#include "settings/U_Param.h"
#include "widgets/ykComboBoxTag.h"
#include "util/AnsiText.h"
#include "util/MsgBox.h"
#include "util/ykEncode.h"

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QDateEdit>
#include <QGuiApplication>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QTreeWidget>

#include <algorithm>

// Both serve as the item text of the operator boxes and as the value doAdd compares with, so the
// boxes have to be filled from these constants.
const QString TfrmQuery::kContains = QStringLiteral("包含");
const QString TfrmQuery::kIgnore = QStringLiteral("<忽略>");

namespace {

constexpr int kSimpleHeight = 91;
constexpr int kComplexHeight = 355;
constexpr int kNarrowWidth = 360;
constexpr int kWideWidth = 560;
// The dialog is placed as if it were this high, whatever its mode, so that
// growing into advanced mode does not move it.
constexpr int kPlacementHeight = 385;

const QString kMsgNoCondition = QStringLiteral("请输入查询条件！");
const QString kMsgNoField = QStringLiteral("请选择要查询的字段！");
const QString kMsgContainsText = QStringLiteral("“包含”只能用于文字字段！");

// An ASCII letter, then letters, digits, "_" or "$": "2ND" and "A B" are refused. The expression
// is static, so it is compiled once.
bool isIdentifier(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z][A-Za-z0-9_$]*$"));
    return re.match(name).hasMatch();
}

// Kinds are the one-character flags fieldKind takes from the entity. Both of these are edited as
// text but searched differently: "5" with CONTAINING, "1" with UPPER and LIKE.
bool isTextKind(const QString &kind)
{
    return kind == QLatin1String("1") || kind == QLatin1String("5");
}

bool isNumberKind(const QString &kind)
{
    return kind == QLatin1String("2") || kind == QLatin1String("3");
}

bool isDateKind(const QString &kind)
{
    return kind == QLatin1String("4");
}

// Two decimals, always with a point, whatever the user's locale.
QString numberLiteral(const QString &typed)
{
    return QString::number(typed.toDouble(), 'f', 2);
}

// A tag of a typed list is written bare only when it is a plain integer;
// anything else is still a literal, never SQL text.
QString tagLiteral(const QString &tag)
{
    // The number is written anew rather than copied, so "007" becomes 7, while "A1" becomes 'A1'
    // and an empty tag becomes ''.
    bool ok = false;
    const qlonglong n = tag.toLongLong(&ok);
    return ok ? QString::number(n) : TfrmQuery::QuotedStr(tag);
}

QString dateLiteral(const QDate &d)
{
    return TfrmQuery::QuotedStr(d.toString(QStringLiteral("yyyy-MM-dd")));
}

// "(F LIKE '%text%')" that finds the text as typed: "%" and "_" of the
// user's text are escaped, so they match themselves, not any character.
QString likeContains(const QString &field, const QString &text)
{
    // Escaping comes before quoting: "50%" becomes 50\% and then the pattern '%50\%%'. The
    // backslash is escaped too, since it is the escape character itself.
    QString escaped;
    bool special = false;
    for (QChar ch : text) {
        if (ch == QLatin1Char('%') || ch == QLatin1Char('_') || ch == QLatin1Char('\\')) {
            escaped += QLatin1Char('\\');
            special = true;
        }
        escaped += ch;
    }
    // Field and pattern go into one arg() call below, which fills both places in a single pass.
    // With chained calls the text "1" would break the statement, because its pattern '%1%' looks
    // like a place marker.
    const QString pattern = TfrmQuery::QuotedStr(QLatin1Char('%') + escaped + QLatin1Char('%'));
    return special ? QStringLiteral("(%1 LIKE %2 ESCAPE '\\')").arg(field, pattern)
                   : QStringLiteral("(%1 LIKE %2)").arg(field, pattern);
}

// A date condition covers whole days: time stamps of the chosen day belong
// to it, so "= d" is the day itself and "<= d" includes its evening.
QString dateComparison(const QString &field, const QString &op, const QDate &d)
{
    const QString day = dateLiteral(d);
    // A stamp from the evening of day d lies between d and d + 1. Comparing it with the start of
    // the next day makes "=" and "<=" include it and ">" leave it out.
    const QString next = dateLiteral(d.addDays(1));
    // This gives two bracketed comparisons joined by AND, without a bracket around both; doAdd
    // puts one around the whole condition.
    if (op == QLatin1String("="))
        return QStringLiteral("(%1 >= %2) AND (%1 < %3)").arg(field, day, next);
    if (op == QLatin1String(">"))
        return QStringLiteral("(%1 >= %2)").arg(field, next);
    if (op == QLatin1String(">="))
        return QStringLiteral("(%1 >= %2)").arg(field, day);
    if (op == QLatin1String("<"))
        return QStringLiteral("(%1 < %2)").arg(field, day);
    // Whatever operator was not matched above ends here, so a new one needs its own branch. doAdd
    // refuses 包含 for a date before it calls this function.
    return QStringLiteral("(%1 < %2)").arg(field, next); // "<="
}

QLabel *caption(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return l;
}

} // namespace

// ---------------------------------------------------------------- value editors

TQueryValueEdit::TQueryValueEdit(QWidget *parent) : QStackedWidget(parent)
{
    cbxTyped = new TykComboBoxTag(this);
    edtText = new QLineEdit(this);
    edtNumber = new QLineEdit(QStringLiteral("0"), this);
    edtNumber->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Bounded so that the literal we write is always one the database takes.
    edtNumber->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("-?\\d{0,15}(\\.\\d{0,6})?")), edtNumber));
    edtDate = new QDateEdit(QDate::currentDate(), this);
    edtDate->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    edtDate->setCalendarPopup(true);
    addWidget(edtText);
    addWidget(edtNumber);
    addWidget(edtDate);
    addWidget(cbxTyped);
    // The four editors are pages of one stack. ShowFor switches between them, and text, number and
    // date keep their content while another page is shown.
    setCurrentWidget(edtText);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// A value list takes precedence over the field's kind, so a number field with a list shows the
// list. buildSimple, doQuery and doAdd test in the same order; if one of them differed, it would
// read an editor the user does not see.
void TQueryValueEdit::ShowFor(const QString &kind, const QString &typedPairs)
{
    if (!typedPairs.isEmpty()) {
        cbxTyped->SetPairsText(typedPairs);
        setCurrentWidget(cbxTyped);
    } else if (isNumberKind(kind)) {
        setCurrentWidget(edtNumber);
    } else if (isDateKind(kind)) {
        setCurrentWidget(edtDate);
    } else {
        setCurrentWidget(edtText);
    }
}

// ---------------------------------------------------------------- dialog

TfrmQuery::TfrmQuery(QWidget *owner) : TfrmLocalizeDlg(owner)
{
    setWindowTitle(QStringLiteral("查询"));

    // The base's button row goes: 查询 and 关闭 take the base's buttons into
    // the dialog's own rows.
    SetButtonRowPlace(ButtonRowPlace::None);
    auto *top = layout();
    top->setContentsMargins(8, 8, 8, 8);
    top->setSpacing(6);

    btnQuery = btnOK();
    btnQuery->setText(QStringLiteral("查询(&F)"));
    btnQuery->setDefault(false);
    // The base's direct way to accept is cut, so that doQuery can check the input first and leave
    // the dialog open when something is missing. It calls accept itself.
    disconnect(btnQuery, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnQuery, &QPushButton::clicked, this, &TfrmQuery::doQuery);
    btnClose = btnCancel();
    btnClose->setText(QStringLiteral("关闭"));

    QVBoxLayout *client = ClientLayout();
    client->setSpacing(6);

    // --- simple part
    auto *rowField = new QHBoxLayout;
    cbxFields = new TykComboBoxTag(this);
    cbxFields->setFixedWidth(110);
    edtValue = new TQueryValueEdit(this);
    rowField->addWidget(cbxFields);
    rowField->addWidget(edtValue, 1);
    client->addLayout(rowField);

    auto *rowButtons = new QHBoxLayout;
    btnMode = new QPushButton(this);
    rowButtons->addWidget(btnMode);
    rowButtons->addStretch(1);
    rowButtons->addWidget(btnQuery);
    rowButtons->addWidget(btnClose);
    client->addLayout(rowButtons);

    // --- advanced part
    pnlAdvanced = new QWidget(this);
    auto *adv = new QHBoxLayout(pnlAdvanced);
    adv->setContentsMargins(0, 0, 0, 0);
    adv->setSpacing(8);

    auto *conditions = new QVBoxLayout;
    conditions->setSpacing(6);
    lvQuery = new QTreeWidget(pnlAdvanced);
    lvQuery->setColumnCount(2);
    lvQuery->setHeaderLabels({QStringLiteral("组合"), QStringLiteral("查询条件")});
    lvQuery->setRootIsDecorated(false);
    lvQuery->setUniformRowHeights(true);
    lvQuery->header()->setStretchLastSection(true);
    lvQuery->header()->setSectionsMovable(false);
    lvQuery->setColumnWidth(0, 40);
    lvQuery->setFixedHeight(96);
    conditions->addWidget(lvQuery);

    auto *lower = new QHBoxLayout;
    lower->setSpacing(8);
    lbxFields = new QListWidget(pnlAdvanced);
    lbxFields->setFixedWidth(96);
    lower->addWidget(lbxFields);

    auto *inputs = new QVBoxLayout;
    inputs->setSpacing(4);
    inputs->addWidget(caption(QStringLiteral("条件组合类型:"), pnlAdvanced));
    auto *rowCombine = new QHBoxLayout;
    rbAnd = new QRadioButton(QStringLiteral("并且"), pnlAdvanced);
    rbOr = new QRadioButton(QStringLiteral("或者"), pnlAdvanced);
    rbAnd->setChecked(true);
    rowCombine->addWidget(rbAnd);
    rowCombine->addWidget(rbOr);
    rowCombine->addStretch(1);
    inputs->addLayout(rowCombine);
    inputs->addWidget(caption(QStringLiteral("查询条件:"), pnlAdvanced));

    cbxOp1 = new QComboBox(pnlAdvanced);
    cbxOp1->addItems({QStringLiteral("="), QStringLiteral(">"), QStringLiteral(">="), QStringLiteral("<"),
                      QStringLiteral("<="), kContains});
    cbxOp1->setFixedWidth(72);
    edtValue1 = new TQueryValueEdit(pnlAdvanced);
    auto *rowOp1 = new QHBoxLayout;
    rowOp1->addWidget(cbxOp1);
    rowOp1->addWidget(edtValue1, 1);
    inputs->addLayout(rowOp1);

    cbxOp2 = new QComboBox(pnlAdvanced);
    cbxOp2->addItems({QStringLiteral(">"), QStringLiteral(">="), QStringLiteral("<"), QStringLiteral("<="), kIgnore});
    cbxOp2->setCurrentText(kIgnore);
    cbxOp2->setFixedWidth(72);
    edtValue2 = new TQueryValueEdit(pnlAdvanced);
    auto *rowOp2 = new QHBoxLayout;
    rowOp2->addWidget(cbxOp2);
    rowOp2->addWidget(edtValue2, 1);
    inputs->addLayout(rowOp2);

    auto *rowEdit = new QHBoxLayout;
    btnAdd = new QPushButton(QStringLiteral("增加(&A)"), pnlAdvanced);
    btnDel = new QPushButton(QStringLiteral("删除(&D)"), pnlAdvanced);
    btnClear = new QPushButton(QStringLiteral("清空(&C)"), pnlAdvanced);
    // Push buttons in a dialog are autoDefault unless told otherwise, and Enter in an input would
    // then press one of them.
    for (QPushButton *b : {btnAdd, btnDel, btnClear}) {
        b->setAutoDefault(false);
        rowEdit->addWidget(b);
    }
    inputs->addStretch(1);
    inputs->addLayout(rowEdit);
    lower->addLayout(inputs, 1);
    conditions->addLayout(lower, 1);
    adv->addLayout(conditions, 1);

    pnlCustom = new QWidget(pnlAdvanced);
    // What the wide window adds, less the 8 pixels of spacing in front of this panel: 560 - 360 -
    // 8 = 192. The condition part thus keeps its width with and without the panel.
    pnlCustom->setFixedWidth(kWideWidth - kNarrowWidth - 8);
    auto *custom = new QVBoxLayout(pnlCustom);
    custom->setContentsMargins(0, 0, 0, 0);
    custom->setSpacing(4);
    custom->addWidget(caption(QStringLiteral("自定义查询:"), pnlCustom));
    lbxCustom = new QListWidget(pnlCustom);
    custom->addWidget(lbxCustom, 1);
    auto *rowCustom = new QHBoxLayout;
    btnSaveCustom = new QPushButton(QStringLiteral("保存"), pnlCustom);
    btnDelCustom = new QPushButton(QStringLiteral("删除"), pnlCustom);
    for (QPushButton *b : {btnSaveCustom, btnDelCustom}) {
        b->setAutoDefault(false);
        rowCustom->addWidget(b);
    }
    rowCustom->addStretch(1);
    custom->addLayout(rowCustom);
    lblNote = new QLabel(QStringLiteral("- 自定义查询在窗体的查询下拉菜单中使用。"), pnlCustom);
    lblNote->setWordWrap(true);
    custom->addWidget(lblNote);
    adv->addWidget(pnlCustom);

    client->addWidget(pnlAdvanced, 1);
    client->addStretch(0);

    for (QPushButton *b : {btnMode, btnQuery, btnClose})
        b->setAutoDefault(false);

    // Enter runs the query from the simple value; in advanced mode it walks
    // through the inputs instead.
    connect(edtValue->edtText, &QLineEdit::returnPressed, btnQuery, &QPushButton::click);
    // With a validator set, QLineEdit reports Enter once the text is acceptable, so a half-typed
    // number that does not pass starts no query.
    connect(edtValue->edtNumber, &QLineEdit::returnPressed, btnQuery, &QPushButton::click);
    for (TQueryValueEdit *e : {edtValue1, edtValue2}) {
        // The element type is spelled out because the four pointers have different types and none
        // could be deduced from the list.
        for (QWidget *w : std::initializer_list<QWidget *>{e->cbxTyped, e->edtText, e->edtNumber, e->edtDate})
            e_NextControl(w);
    }
    e_NextControl(cbxOp1);
    e_NextControl(cbxOp2);
    e_SelectAll(edtValue->edtText);
    e_SelectAll(edtValue1->edtText);
    e_SelectAll(edtValue2->edtText);

    connect(btnMode, &QPushButton::clicked, this, [this] { SetComplex(!FIsComplex); });
    connect(cbxFields, &QComboBox::currentIndexChanged, this, &TfrmQuery::simpleFieldChanged);
    connect(lbxFields, &QListWidget::currentRowChanged, this, &TfrmQuery::advancedFieldChanged);
    connect(btnAdd, &QPushButton::clicked, this, &TfrmQuery::doAdd);
    connect(btnDel, &QPushButton::clicked, this, &TfrmQuery::doDelete);
    connect(btnClear, &QPushButton::clicked, this, &TfrmQuery::doClear);
    connect(btnSaveCustom, &QPushButton::clicked, this, &TfrmQuery::doSaveCustom);
    connect(btnDelCustom, &QPushButton::clicked, this, &TfrmQuery::doDeleteCustom);
    // finished is emitted for accept and reject alike, so the recent field and changed saved
    // queries are also stored when the user presses 关闭.
    connect(this, &QDialog::finished, this, &TfrmQuery::afterClose);

    // Needs the widgets made above. Until Init has run, FCanCustom keeps the saved-query panel
    // hidden.
    applyMode();
}

TfrmQuery::~TfrmQuery()
{
    // The observer outlives us in its owner; it must not read a freed list.
    if (FMenusObserver && FMenusObserver->CustomList() == FCustomList.get())
        FMenusObserver->SetCustomList(nullptr);
}

// Doubling the inner quotes keeps them part of the literal: O'Neil becomes 'O''Neil'. Text values
// have to pass through here before they go into a condition.
QString TfrmQuery::QuotedStr(const QString &text)
{
    QString q = text;
    q.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

QString TfrmQuery::ComposeFilter(const QStringList &filterList)
{
    // Sorting brings the AND lines before the OR lines, because "A" precedes "O". The order among
    // the AND lines changes as well, which does not alter the result of the condition.
    QStringList lines = filterList;
    std::stable_sort(lines.begin(), lines.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    // The first OR line opens a bracket that closes after the last line, so the OR lines form one
    // alternative that is ANDed with the rest. "OR (b)", "AND (a)", "OR (c)" become "AND (a)",
    // "AND ( (b)", "OR (c))", and without the leading word that reads (a) AND ((b) OR (c)). If the
    // first OR line is also the last, it gets both brackets.
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(QLatin1String("OR"), Qt::CaseInsensitive)) {
            lines[i] = QStringLiteral("AND (") + lines[i].mid(2);
            lines.last() += QLatin1Char(')');
            break;
        }
    }
    QString result;
    // The lines stay separated by line breaks, which SQL treats as blanks. An empty list gives an
    // empty string, so the callers check for that beforehand.
    for (const QString &line : lines)
        result += line + QLatin1Char('\n');
    if (result.startsWith(QLatin1String("AND"), Qt::CaseInsensitive))
        result.remove(0, 3);
    else if (result.startsWith(QLatin1String("OR"), Qt::CaseInsensitive))
        result.remove(0, 2);
    return result;
}

// ---------------------------------------------------------------- set-up

void TfrmQuery::Init(TykEntityFB *AEntity, const QList<TQueryColumn> &columns, const QString &gridGlobalName,
                     TQueryMenusObserver *AMenusObserver)
{
    FEntity = AEntity;
    FGridName = gridGlobalName;
    FMenusObserver = AMenusObserver;
    // Set before placeDialog and applyMode, which both derive the width from it.
    FCanCustom = AMenusObserver != nullptr;
    placeDialog();
    // Needs FEntity, because the value editor is chosen by the kind of the field.
    SetColumns(columns);

    if (FCanCustom) {
        QWidget *owner = parentWidget();
        // The parent's class name keeps the saved queries of different screens apart; without a
        // parent the dialog's own is used. Renaming a screen's class cuts it off from the queries
        // stored under the old name.
        const QString key = QString::fromLatin1(owner ? owner->metaObject()->className() : metaObject()->className());
        FCustomList = std::make_unique<TCustomQueryStrings>(lbxCustom, key);
        // A list that could not be read is not offered for changes: saving
        // it would overwrite the stored queries with an empty list.
        FCustomReadOnly = !FCustomList->Load();
        // The list is loaded by now, and the observer builds its menu items from it.
        FMenusObserver->SetCustomList(FCustomList.get());
        FMenusObserver->LoadQueryMenus();
    }
    applyMode();
}

// Refills both field lists but keeps the chosen fields. They are remembered by name, as a field's
// position can differ in the new columns.
void TfrmQuery::SetColumns(const QList<TQueryColumn> &columns)
{
    const QString simple = cbxFields->Value();
    const int advancedRow = lbxFields->currentRow();
    const QString advanced = advancedRow >= 0 ? lbxFields->item(advancedRow)->data(Qt::UserRole).toString() : QString();
    {
        // While the lists are emptied and refilled the current item passes through states nobody
        // chose. With signals blocked these do not switch the value editors or reset the second
        // operator.
        const QSignalBlocker b1(cbxFields);
        const QSignalBlocker b2(lbxFields);
        cbxFields->clear();
        lbxFields->clear();
        for (const TQueryColumn &c : columns)
            AddField(c.FieldName, c.Caption);
        // If the former field is gone, the first one is taken, or -1 when there are no fields. The
        // advanced list has no such fallback: it stays without a current row, and doAdd then asks
        // for a field.
        int current = cbxFields->count() > 0 ? 0 : -1;
        for (int i = 0; i < cbxFields->count(); ++i) {
            if (!simple.isEmpty() && cbxFields->ValueAt(i).compare(simple, Qt::CaseInsensitive) == 0)
                current = i;
            if (!advanced.isEmpty() && cbxFields->ValueAt(i).compare(advanced, Qt::CaseInsensitive) == 0)
                lbxFields->setCurrentRow(i);
        }
        cbxFields->setCurrentIndex(current);
    }
    // The value editor keeps what was typed while its field stays.
    if (simple.isEmpty() || cbxFields->Value().compare(simple, Qt::CaseInsensitive) != 0)
        simpleFieldChanged();
}

void TfrmQuery::placeDialog()
{
    QScreen *s = QGuiApplication::primaryScreen();
    // There may be no screen; the window system then places the dialog.
    if (!s)
        return;
    const QRect g = s->geometry();
    // The wide width counts from the start if saved queries are on offer, even though the dialog
    // opens narrow. On a 1920 x 1080 screen at the origin this gives x = (1920 - 560) / 2 = 680
    // and y = (1080 - 385) / 2 = 347.
    const int w = FCanCustom ? kWideWidth : kNarrowWidth;
    move(g.x() + (g.width() - w) / 2, g.y() + (g.height() - kPlacementHeight) / 2);
}

// An unknown name leaves the selection as it is.
void TfrmQuery::SetDefaultField(const QString &AFieldName)
{
    for (int i = 0; i < cbxFields->count(); ++i) {
        if (cbxFields->ValueAt(i).compare(AFieldName, Qt::CaseInsensitive) == 0) {
            cbxFields->setCurrentIndex(i);
            break;
        }
    }
    // Called directly because the combo box sends no signal when the field was already the current
    // one.
    simpleFieldChanged();
}

void TfrmQuery::SetTypedField(const QString &AFieldName, const QString &ACommaText)
{
    // Kept as "field=pairs" and taken apart by typedPairs, which returns the first entry for a
    // field; a second call for the same field therefore has no effect.
    FTypedFields.append(AFieldName + QLatin1Char('=') + ACommaText);
    // The field may be showing already with a plain editor, so both modes are refreshed. In
    // advanced mode this also sets the second operator back to <忽略>.
    simpleFieldChanged();
    advancedFieldChanged();
}

void TfrmQuery::AddField(const QString &AFieldName, const QString &ADesc)
{
    // Field names end up in the statement as they are; only plain column
    // names are offered.
    if (!isIdentifier(AFieldName))
        return;
    // Both lists get the field at the same position, since fieldAt and DelField use one index for
    // the two.
    cbxFields->AddPair(AFieldName, ADesc);
    auto *item = new QListWidgetItem(ADesc, lbxFields);
    item->setData(Qt::UserRole, AFieldName);
    if (cbxFields->count() == 1)
        cbxFields->setCurrentIndex(0);
}

void TfrmQuery::DelField(const QString &AFieldName)
{
    // Runs backwards so that a removal does not shift the entries still to be checked.
    for (int i = cbxFields->count() - 1; i >= 0; --i) {
        if (cbxFields->ValueAt(i).compare(AFieldName, Qt::CaseInsensitive) == 0) {
            cbxFields->removeItem(i);
            // takeItem passes the item to the caller, who has to delete it.
            delete lbxFields->takeItem(i);
        }
    }
}

// Also takes row numbers of lbxFields, because both lists hold the same fields in the same order.
QString TfrmQuery::fieldAt(int index) const
{
    return cbxFields->ValueAt(index);
}

// TypeFlag holds one character per field, at the field's index: with flags "214" the field at
// index 2 has kind "4", a date. Without an entity, or for a field it does not know, the answer is
// "1", plain text.
QString TfrmQuery::fieldKind(const QString &fieldName) const
{
    if (!FEntity)
        return QStringLiteral("1");
    const int i = FEntity->FieldIndex(fieldName);
    const QString flags = FEntity->TypeFlag();
    if (i < 0 || i >= flags.size())
        return QStringLiteral("1");
    return flags.mid(i, 1);
}

QString TfrmQuery::typedPairs(const QString &fieldName) const
{
    for (const QString &line : FTypedFields) {
        // Splits at the first "=", so further ones inside the pairs are kept. An entry without a
        // field name is passed over.
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0 && line.left(eq).compare(fieldName, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return QString();
}

// A parameter object set on the dialog goes before the application's. The result can be null, and
// callers check it.
TAppParam *TfrmQuery::appParam() const
{
    return FAppParam ? FAppParam : AppParam();
}

// ---------------------------------------------------------------- modes

void TfrmQuery::SetComplex(bool value)
{
    FIsComplex = value;
    applyMode();
}

// Brings the widgets in line with FIsComplex, FCanCustom and FCustomReadOnly, so it has to run
// after one of them changes. The size is 360 x 91 in simple mode, 360 x 355 in advanced mode and
// 560 x 355 with saved queries.
void TfrmQuery::applyMode()
{
    btnMode->setText(QStringLiteral("高级查询") + (FIsComplex ? QStringLiteral(" <<") : QStringLiteral(" >>")));
    cbxFields->setEnabled(!FIsComplex);
    edtValue->setEnabled(!FIsComplex);
    pnlAdvanced->setVisible(FIsComplex);
    pnlCustom->setVisible(FIsComplex && FCanCustom);
    // A saved list that could not be read is still shown in its panel, but without a way to change
    // it.
    const bool customEditable = FIsComplex && FCanCustom && !FCustomReadOnly;
    btnSaveCustom->setEnabled(customEditable);
    btnDelCustom->setEnabled(customEditable);
    const int w = (FIsComplex && FCanCustom) ? kWideWidth : kNarrowWidth;
    setFixedSize(w, FIsComplex ? kComplexHeight : kSimpleHeight);
}

void TfrmQuery::simpleFieldChanged()
{
    const QString f = cbxFields->Value();
    edtValue->ShowFor(fieldKind(f), typedPairs(f));
}

void TfrmQuery::advancedFieldChanged()
{
    const int row = lbxFields->currentRow();
    // There is no current row while the list is empty or nothing has been chosen; the editors then
    // stay as they are.
    if (row < 0)
        return;
    const QString f = fieldAt(row);
    const QString kind = fieldKind(f);
    const QString pairs = typedPairs(f);
    edtValue1->ShowFor(kind, pairs);
    edtValue2->ShowFor(kind, pairs);
    // Otherwise an upper or lower bound meant for the previous field would be added to the
    // condition for the new one.
    cbxOp2->setCurrentText(kIgnore);
}

// ---------------------------------------------------------------- showing

QString TfrmQuery::recentKey() const
{
    // The recent field is kept per grid, so two grids do not overwrite each other's choice.
    return FGridName;
}

bool TfrmQuery::ShowQuery(QString &AFilter)
{
    if (TAppParam *p = appParam()) {
        // The field used last replaces the one set by SetDefaultField, provided it is still among
        // the fields.
        const QString recent = p->GetRecentQuery(recentKey());
        if (!recent.isEmpty()) {
            for (int i = 0; i < cbxFields->count(); ++i) {
                if (cbxFields->ValueAt(i).compare(recent, Qt::CaseInsensitive) == 0) {
                    cbxFields->setCurrentIndex(i);
                    break;
                }
            }
            simpleFieldChanged();
        }
    }
    // exec returns after finished was emitted, so afterClose has run by then. When the user
    // cancels, AFilter keeps the caller's value.
    if (exec() != QDialog::Accepted)
        return false;
    AFilter = FRetFilter;
    return true;
}

void TfrmQuery::showEvent(QShowEvent *event)
{
    TfrmLocalizeDlg::showEvent(event);
    if (FIsComplex) {
        lbxFields->setFocus();
        return;
    }
    QWidget *e = edtValue->Editor();
    e->setFocus();
    // The old value is selected, so typing replaces it.
    if (auto *line = qobject_cast<QLineEdit *>(e))
        line->selectAll();
    else if (auto *date = qobject_cast<QDateEdit *>(e))
        date->selectAll();
}

void TfrmQuery::afterClose()
{
    // The field of the simple part is remembered however the dialog was closed, after an advanced
    // query too.
    if (!cbxFields->Value().isEmpty()) {
        if (TAppParam *p = appParam())
            p->SetRecentQuery(recentKey(), cbxFields->Value());
    }
    // The flag is cleared after a successful save, so a failed one is tried again the next time
    // the dialog closes. The menu is reloaded in both cases and shows the list as it is in memory.
    if (FCustomModified && FCustomList) {
        if (FCustomList->Save())
            FCustomModified = false;
        else
            ShowError(QStringLiteral("保存自定义查询失败：\r\n") + FCustomList->ErrMsg());
        if (FMenusObserver)
            FMenusObserver->LoadQueryMenus();
    }
}

// ---------------------------------------------------------------- 查询

bool TfrmQuery::buildSimple(QString &filter)
{
    const QString f = cbxFields->Value();
    if (f.isEmpty()) {
        ShowError(kMsgNoField);
        cbxFields->setFocus();
        return false;
    }
    const QString kind = fieldKind(f);
    // The order of these tests follows ShowFor, so the value comes from the editor that is
    // visible.
    if (!typedPairs(f).isEmpty()) {
        filter = QStringLiteral("(%1 = %2)").arg(f, tagLiteral(edtValue->cbxTyped->Value()));
    } else if (isNumberKind(kind)) {
        filter = QStringLiteral("(%1 = %2)").arg(f, numberLiteral(edtValue->edtNumber->text()));
    } else if (isDateKind(kind)) {
        filter = dateComparison(f, QStringLiteral("="), edtValue->edtDate->date());
    } else if (kind == QLatin1String("5")) {
        // CONTAINING ignores case and knows no wildcards, so the text needs neither UPPER nor
        // escaping, just quoting.
        filter = QStringLiteral("(%1 CONTAINING %2)").arg(f, QuotedStr(TrimWide(edtValue->edtText->text())));
    } else {
        // Both sides are in upper case, which makes the search ignore case. Empty text gives LIKE
        // '%%', which fits any value that is not null.
        filter = likeContains(QStringLiteral("UPPER(%1)").arg(f), TrimWide(edtValue->edtText->text()).toUpper());
    }
    return true;
}

void TfrmQuery::doQuery()
{
    QString filter;
    if (!FIsComplex) {
        if (!buildSimple(filter))
            return;
        const QString kind = fieldKind(cbxFields->Value());
        QString value;
        if (!typedPairs(cbxFields->Value()).isEmpty())
            value = edtValue->cbxTyped->currentText();
        else if (isNumberKind(kind))
            value = edtValue->edtNumber->text();
        else if (isDateKind(kind))
            value = edtValue->edtDate->date().toString(QStringLiteral("yyyy-MM-dd"));
        else
            value = TrimWide(edtValue->edtText->text());
        // Must agree with the branch buildSimple took, or the readable text would name another
        // comparison than the one in the filter.
        const bool text = typedPairs(cbxFields->Value()).isEmpty() && !isNumberKind(kind) && !isDateKind(kind);
        FRetText = QStringLiteral("%1 %2 %3").arg(cbxFields->currentText(), text ? kContains : QStringLiteral("="), value);
    } else {
        FRetText.clear();
        // The combination word belongs to the row it stands in, so the first row's is left out,
        // just as ComposeFilter drops the leading AND or OR.
        for (int i = 0; i < lvQuery->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *item = lvQuery->topLevelItem(i);
            if (i > 0)
                FRetText += QLatin1Char(' ') + item->text(0) + QLatin1Char(' ');
            FRetText += item->text(1);
        }
        if (FFilterList.isEmpty()) {
            ShowError(kMsgNoCondition);
            return;
        }
        filter = ComposeFilter(FFilterList);
    }
    // Reached after the checks have passed; until then an error leaves the dialog open and the
    // previous filter in place.
    FRetFilter = filter;
    accept();
}

// ---------------------------------------------------------------- conditions

void TfrmQuery::doAdd()
{
    const int row = lbxFields->currentRow();
    if (row < 0) {
        ShowError(kMsgNoField);
        lbxFields->setFocus();
        return;
    }
    const QString f = fieldAt(row);
    const QString fieldCaption = lbxFields->item(row)->text();
    const QString kind = fieldKind(f);
    const bool typed = !typedPairs(f).isEmpty();
    const QString o1 = cbxOp1->currentText();
    const QString o2 = cbxOp2->currentText();

    // 包含 would end up as an operator in the SQL for lists, numbers and dates, where the text on
    // the screen is used as it stands.
    if (o1 == kContains && (typed || !isTextKind(kind))) {
        ShowError(kMsgContainsText);
        cbxOp1->setFocus();
        return;
    }

    // One value: its part of the condition and the text the list shows.
    struct Value {
        QString sql;
        QString shown;
        bool empty;
    };
    // For dates and text sql stays empty: the branches below build those literals themselves, and
    // for text they do so from shown. An empty number counts as 0 in the first value but is marked
    // empty, which matters for the second.
    auto valueOf = [&](TQueryValueEdit *e) -> Value {
        if (typed) {
            const QString tag = e->cbxTyped->Value();
            return {tagLiteral(tag), e->cbxTyped->currentText(), tag.isEmpty()};
        }
        if (isNumberKind(kind)) {
            const QString t = e->edtNumber->text().trimmed();
            return {numberLiteral(t), t.isEmpty() ? QStringLiteral("0") : t, t.isEmpty()};
        }
        if (isDateKind(kind)) {
            const QString t = e->edtDate->date().toString(QStringLiteral("yyyy-MM-dd"));
            return {QString(), t, false};
        }
        const QString t = TrimWide(e->edtText->text());
        return {QString(), t, t.isEmpty()};
    };
    const Value v1 = valueOf(edtValue1);
    const Value v2 = valueOf(edtValue2);
    // An operator without a value is ignored. A date editor has a date in it at any time, so there
    // the operator alone decides.
    const bool second = o2 != kIgnore && !v2.empty;

    QString first;
    QString next;
    if (typed || isNumberKind(kind)) {
        first = QStringLiteral("(%1 %2 %3)").arg(f, o1, v1.sql);
        if (second)
            next = QStringLiteral(" AND (%1 %2 %3)").arg(f, o2, v2.sql);
    } else if (isDateKind(kind)) {
        first = dateComparison(f, o1, edtValue1->edtDate->date());
        if (second)
            next = QStringLiteral(" AND ") + dateComparison(f, o2, edtValue2->edtDate->date());
    } else if (kind == QLatin1String("5")) {
        // The screen word is replaced by the SQL operator; the others are valid SQL as they are.
        first = QStringLiteral("(%1 %2 %3)").arg(f, o1 == kContains ? QStringLiteral("CONTAINING") : o1,
                                                QuotedStr(v1.shown));
        if (second)
            next = QStringLiteral(" AND (%1 %2 %3)").arg(f, o2, QuotedStr(v2.shown));
    } else {
        // The value is put in upper case as well, also for "=" and "<", so that the comparison
        // ignores case throughout.
        const QString upper = QStringLiteral("UPPER(%1)").arg(f);
        if (o1 == kContains)
            first = likeContains(upper, v1.shown.toUpper());
        else
            first = QStringLiteral("(%1 %2 %3)").arg(upper, o1, QuotedStr(v1.shown.toUpper()));
        if (second)
            next = QStringLiteral(" AND (%1 %2 %3)").arg(upper, o2, QuotedStr(v2.shown.toUpper()));
    }

    const bool isAnd = rbAnd->isChecked();
    // ComposeFilter depends on the leading AND or OR, and the outer bracket keeps both bounds
    // together when lines are joined by OR. A number field F with >= 5 and < 10 gives "AND ((F >=
    // 5.00) AND (F < 10.00))".
    FFilterList.append((isAnd ? QStringLiteral("AND") : QStringLiteral("OR")) + QStringLiteral(" (") + first + next +
                       QLatin1Char(')'));
    QString shown = QStringLiteral("%1 %2 %3").arg(fieldCaption, o1, v1.shown);
    if (second)
        shown += QStringLiteral(" 同时 ") + QStringLiteral("%1 %2").arg(o2, v2.shown);
    // Appended right after the entry in FFilterList, so the row and its condition have the same
    // index.
    auto *item = new QTreeWidgetItem(lvQuery, {isAnd ? QStringLiteral("并且") : QStringLiteral("或者"), shown});
    item->setToolTip(1, shown);
    lvQuery->setCurrentItem(item);
}

void TfrmQuery::doDelete()
{
    QTreeWidgetItem *item = lvQuery->currentItem();
    if (!item)
        return;
    // The index is taken while the item is still in the tree, then used to drop the matching
    // condition.
    const int i = lvQuery->indexOfTopLevelItem(item);
    delete lvQuery->takeTopLevelItem(i);
    if (i >= 0 && i < FFilterList.size())
        FFilterList.removeAt(i);
}

// Both go together; a condition left in FFilterList without its row would still be part of the
// query.
void TfrmQuery::doClear()
{
    lvQuery->clear();
    FFilterList.clear();
}

// ---------------------------------------------------------------- saved queries

void TfrmQuery::doSaveCustom()
{
    if (!FCustomList || FCustomReadOnly)
        return;
    if (FFilterList.isEmpty()) {
        ShowError(kMsgNoCondition);
        return;
    }
    const QString filter = ComposeFilter(FFilterList);
    // There is a first row, since FFilterList was found not empty and the two are filled together.
    const QString proposal = lvQuery->topLevelItem(0)->text(1);
    bool ok = false;
    const QString name = QInputDialog::getText(this, QStringLiteral("保存自定义查询"), QStringLiteral("请输入过滤器名称:"),
                                               QLineEdit::Normal, proposal, &ok)
                             .trimmed();
    if (!ok)
        return;
    if (name.isEmpty()) {
        ShowError(QStringLiteral("请输入过滤器名称！"));
        return;
    }
    // Saved queries are stored in the GBK code page; a character it lacks
    // would come back as "?" and silently change the condition.
    const QString line = name + QLatin1Char('=') + filter;
    // Converting there and back shows whether the code page holds the whole line. The check covers
    // the name as well, as both are stored in one string.
    if (AnsiToQString(QStringToAnsi(line)) != line) {
        ShowError(QStringLiteral("名称或查询条件中含有无法保存的字符！"));
        return;
    }
    // Changes the list in memory; the flag makes afterClose write it to the database and refresh
    // the menu.
    FCustomList->AddItem(name, filter);
    FCustomModified = true;
}

void TfrmQuery::doDeleteCustom()
{
    if (!FCustomList || FCustomReadOnly)
        return;
    // The list box mirrors the saved queries, so its row is the index of the query to delete.
    const int row = lbxCustom->currentRow();
    if (row < 0)
        return;
    FCustomList->Delete(row);
    FCustomModified = true;
}
