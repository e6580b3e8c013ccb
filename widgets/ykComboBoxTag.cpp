/*
 * Keeps each pair as one combo box entry, with the caption as its text and the value as its item
 * data, so reading and selecting go by value whatever the caption says.
 */
#include "widgets/ykComboBoxTag.h"

TykComboBoxTag::TykComboBoxTag(QWidget *parent) : QComboBox(parent)
{
    setEditable(false);
}

void TykComboBoxTag::SetPairs(const TykTagPairs &pairs)
{
    clear();
    for (const auto &pair : pairs)
        AddPair(pair.first, pair.second);
    setCurrentIndex(count() > 0 ? 0 : -1);
}

void TykComboBoxTag::SetPairsText(const QString &text)
{
    TykTagPairs pairs;
    for (const QString &piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // Only the first "=" divides, so "1=a=b" has the value "1" and the caption "a=b".
        const int eq = piece.indexOf(QLatin1Char('='));
        if (eq < 0)
            pairs.append(qMakePair(piece, piece));
        else
            pairs.append(qMakePair(piece.left(eq), piece.mid(eq + 1)));
    }
    SetPairs(pairs);
}

void TykComboBoxTag::AddPair(const QString &value, const QString &caption)
{
    addItem(caption, value);
}

QString TykComboBoxTag::ValueAt(int index) const
{
    return itemData(index).toString();
}

QString TykComboBoxTag::Value() const
{
    return currentIndex() < 0 ? QString() : ValueAt(currentIndex());
}

bool TykComboBoxTag::SetValue(const QString &value)
{
    const int i = findData(value);
    if (i < 0)
        return false;
    setCurrentIndex(i);
    return true;
}

int TykComboBoxTag::IntValue(int defaultValue) const
{
    bool ok = false;
    // An empty or non-numeric value, as with no entry selected, gives the default.
    const int v = Value().toInt(&ok);
    return ok ? v : defaultValue;
}
