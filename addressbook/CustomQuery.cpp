/*
 * Keeps a list of named query conditions as "name=condition" lines, packs them into one comma text
 * held in a single report row, and shows the names in a list box and a menu. Loading unpacks the
 * row into memory and fills the list box; later edits touch only memory and the list box until
 * Save writes them back. The menu is rebuilt only when LoadQueryMenus is called, and its actions
 * carry positions in the list, so call it again after the list changes.
 */
#include "addressbook/CustomQuery.h"

#include "data/Entities.h"
#include "util/AnsiText.h"

#include <QAction>
#include <QDateTime>
#include <QListWidget>
#include <QMenu>

// ---------------------------------------------------------------- comma text

namespace {

// An empty line needs no quotes: between two commas it reads back as an empty line.
bool needsQuotes(const QString &line)
{
    for (QChar ch : line) {
        if (ch.unicode() <= 0x20 || ch == QLatin1Char('"') || ch == QLatin1Char(','))
            return true;
    }
    return false;
}

// NUL is not a blank, because the parser takes it as the end of the text.
bool isBlank(QChar ch)
{
    return ch.unicode() >= 1 && ch.unicode() <= 0x20;
}

} // namespace

// Example: the lines a and b,"c" become a,"b,""c""", which CommaTextToStrings splits into the same
// two lines.
QString StringsToCommaText(const QStringList &lines)
{
    // A lone empty line must still be told apart from an empty list.
    if (lines.size() == 1 && lines.first().isEmpty())
        return QStringLiteral("\"\"");
    QStringList out;
    out.reserve(lines.size());
    for (const QString &line : lines) {
        if (needsQuotes(line)) {
            QString q = line;
            q.replace(QLatin1Char('"'), QLatin1String("\"\""));
            out.append(QLatin1Char('"') + q + QLatin1Char('"'));
        } else {
            out.append(line);
        }
    }
    return out.join(QLatin1Char(','));
}

// Blanks separate entries as commas do, so unquoted "a b" gives two lines. A quoted entry without
// its closing quote runs to the end of the text.
QStringList CommaTextToStrings(const QString &text)
{
    QStringList lines;
    const int n = text.size();
    int p = 0;
    auto skipBlanks = [&] {
        while (p < n && isBlank(text[p]))
            ++p;
    };
    skipBlanks();
    while (p < n && text[p] != QChar(0)) {
        QString s;
        if (text[p] == QLatin1Char('"')) {
            ++p;
            while (p < n) {
                if (text[p] == QLatin1Char('"')) {
                    // A doubled quote stands for one quote in the entry; a single one closes it.
                    if (p + 1 < n && text[p + 1] == QLatin1Char('"')) {
                        s.append(QLatin1Char('"'));
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                s.append(text[p++]);
            }
        } else {
            const int start = p;
            while (p < n && text[p].unicode() > 0x20 && text[p] != QLatin1Char(','))
                ++p;
            s = text.mid(start, p - start);
        }
        lines.append(s);
        skipBlanks();
        if (p < n && text[p] == QLatin1Char(',')) {
            // After a final comma the loop has nothing left to read, so the empty last line is
            // added here: "a," gives a and an empty line.
            if (p + 1 == n)
                lines.append(QString());
            do
                ++p;
            while (p < n && isBlank(text[p]));
        }
    }
    return lines;
}

// ---------------------------------------------------------------- saved queries

TCustomQueryStrings::TCustomQueryStrings(QListWidget *AListBox, const QString &AKeyName, TykIBConn *AConn)
    : FListBox(AListBox), FKeyName(AKeyName), FConn(AConn)
{
}

// A row that is not there is no error: the result is true with an empty list. After a database
// error the list is empty too, so only the return value tells the two apart.
bool TCustomQueryStrings::Load()
{
    FErrMsg.clear();
    FLines.clear();
    TxA_Report rpt(FConn);
    const bool found = rpt.GetObject(QStringLiteral("(RptType = :RptType) AND (RptName = :KeyName)"),
                                     {kRptType, FKeyName});
    if (found)
        FLines = CommaTextToStrings(AnsiToQString(rpt.Content()));
    else
        FErrMsg = rpt.ErrMsg();
    fillListBox();
    return FErrMsg.isEmpty();
}

bool TCustomQueryStrings::Save()
{
    FErrMsg.clear();
    // The row is stored in code page 936. A character it lacks (𠮷, 䶮, or a
    // U+FFFD read from damaged bytes) would come back as "?" and change the
    // condition without a word, so such a list is not written at all.
    for (int i = 0; i < FLines.size(); ++i) {
        if (AnsiToQString(QStringToAnsi(FLines.at(i))) != FLines.at(i)) {
            FErrMsg = QStringLiteral("自定义查询“%1”中含有无法保存的字符").arg(Name(i));
            return false;
        }
    }
    TxA_Report rpt(FConn);
    const bool found = rpt.GetObject(QStringLiteral("(RptType = :RptType) AND (RptName = :KeyName)"),
                                     {kRptType, FKeyName});
    // Not found with an error text means the lookup itself failed; going on would insert a row
    // although one may already exist.
    if (!found && !rpt.ErrMsg().isEmpty()) {
        FErrMsg = rpt.ErrMsg();
        return false;
    }
    if (!found) {
        rpt.Clear();
        rpt.SetRptType(kRptType);
        rpt.SetCTime(QDateTime::currentDateTime());
        rpt.SetRptName(FKeyName);
    }
    const QByteArray content = QStringToAnsi(CommaText());
    // An empty list is stored as NULL. A list with one empty line is not, since its comma text is
    // a pair of quotes.
    if (content.isEmpty())
        rpt.SetNull(QStringLiteral("Content"));
    else
        rpt.SetContent(content);
    // An existing row keeps its creation time and name; only Content is named for the update.
    const bool ok = found ? rpt.Update(QStringLiteral("Content")) : rpt.Insert();
    if (!ok)
        FErrMsg = rpt.ErrMsg();
    return ok;
}

// Returns the name as stored, which can differ from the one given. With VIP and VIP_1 in the list,
// adding "vip" gives "vip_2", since names are compared without regard to case.
QString TCustomQueryStrings::AddItem(const QString &AName, const QString &AFilter)
{
    QString name = AName;
    // The first "=" of a line ends the name, so a name must not hold one; the condition may.
    name.replace(QLatin1Char('='), QStringLiteral("等于"));
    if (IndexOfName(name) >= 0) {
        int n = 1;
        while (IndexOfName(name + QStringLiteral("_%1").arg(n)) >= 0)
            ++n;
        name += QStringLiteral("_%1").arg(n);
    }
    FLines.append(name + QLatin1Char('=') + AFilter);
    if (FListBox)
        FListBox->addItem(name);
    return name;
}

// Later entries move down by one, so positions held elsewhere, such as in the menu's actions, are
// out of date afterwards.
void TCustomQueryStrings::Delete(int nIndex)
{
    if (nIndex < 0 || nIndex >= FLines.size())
        return;
    FLines.removeAt(nIndex);
    // takeItem only detaches the row and leaves its deletion to the caller.
    if (FListBox && nIndex < FListBox->count())
        delete FListBox->takeItem(nIndex);
}

void TCustomQueryStrings::Clear()
{
    FLines.clear();
    fillListBox();
}

QString TCustomQueryStrings::Name(int nIndex) const
{
    if (nIndex < 0 || nIndex >= FLines.size())
        return QString();
    const QString &line = FLines[nIndex];
    const int eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? line : line.left(eq);
}

// Cuts at the first "=" only: "Paid=Label=1" gives "Label=1". A line without "=" is all name and
// has an empty condition.
QString TCustomQueryStrings::Filter(int nIndex) const
{
    if (nIndex < 0 || nIndex >= FLines.size())
        return QString();
    const QString &line = FLines[nIndex];
    const int eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : line.mid(eq + 1);
}

int TCustomQueryStrings::IndexOfName(const QString &AName) const
{
    for (int i = 0; i < FLines.size(); ++i) {
        if (Name(i).compare(AName, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

void TCustomQueryStrings::SetCommaText(const QString &text)
{
    FLines = CommaTextToStrings(text);
    fillListBox();
}

// Row i of the list box must show line i, because Delete uses one index for both.
void TCustomQueryStrings::fillListBox()
{
    if (!FListBox)
        return;
    FListBox->clear();
    for (int i = 0; i < FLines.size(); ++i)
        FListBox->addItem(Name(i));
}

// ---------------------------------------------------------------- menu

TQueryMenusObserver::TQueryMenusObserver(QObject *AOwner, QMenu *AMenu, TQueryAction AOnQueryAction)
    : QObject(AOwner), FOwner(AOwner), FMenu(AMenu), FOnQueryAction(std::move(AOnQueryAction)),
      FFixedCount(AMenu ? int(AMenu->actions().size()) : 0)
{
}

TQueryMenusObserver::~TQueryMenusObserver() = default;

void TQueryMenusObserver::LoadQueryMenus()
{
    if (!FMenu)
        return;
    const QList<QAction *> items = FMenu->actions();
    // Everything after the fixed items counted in the constructor leaves the menu, so fixed items
    // must be in place before the observer is made. deleteLater lets an action whose signal is
    // still running finish first.
    for (int i = FFixedCount; i < items.size(); ++i) {
        QAction *a = items[i];
        FMenu->removeAction(a);
        // Only what this observer made is ours to free.
        if (a->property("ykQueryItem").toBool())
            a->deleteLater();
    }
    QObject *owner = FOwner ? FOwner.data() : static_cast<QObject *>(FMenu.data());
    // The separator is needed only below fixed items; it is added even when no saved query
    // follows.
    if (FFixedCount > 0) {
        auto *sep = new QAction(owner);
        sep->setSeparator(true);
        sep->setProperty("ykQueryItem", true);
        FMenu->addAction(sep);
    }
    if (!FCustomList)
        return;
    for (int i = 0; i < FCustomList->Count(); ++i) {
        // A saved name is plain text, not a mnemonic pattern.
        QString caption = FCustomList->Name(i);
        caption.replace(QLatin1Char('&'), QLatin1String("&&"));
        auto *a = new QAction(caption, owner);
        // The position in the list, to be handed to GetFilter for the condition.
        a->setData(i);
        a->setProperty("ykQueryItem", true);
        // With this observer as context, the connection ends when the observer is destroyed.
        connect(a, &QAction::triggered, this, [this, a] {
            if (FOnQueryAction)
                FOnQueryAction(a);
        });
        FMenu->addAction(a);
    }
}

// No list and an index out of range both give an empty condition.
QString TQueryMenusObserver::GetFilter(int nIndex) const
{
    return FCustomList ? FCustomList->Filter(nIndex) : QString();
}
