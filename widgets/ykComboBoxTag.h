#pragma once
// A combo box of value=caption pairs: it shows the captions and is read and
// set by value ("0=<无>,1=已付款" shows "<无>" and "已付款").

#include "util/TagPairs.h"

#include <QComboBox>

class TykComboBoxTag : public QComboBox {
    Q_OBJECT
public:
    explicit TykComboBoxTag(QWidget *parent = nullptr);

    // Replaces the entries and selects the first one (none when empty).
    void SetPairs(const TykTagPairs &pairs);
    // The same from text: pairs separated by commas, value and caption by
    // the first "=" (a piece without "=" is its own value).
    void SetPairsText(const QString &text);
    void AddPair(const QString &value, const QString &caption);

    QString ValueAt(int index) const;
    // The value of the current entry; empty when none is selected.
    QString Value() const;
    // Selects the entry with this value; false (selection unchanged) when
    // there is none.
    bool SetValue(const QString &value);
    int IntValue(int defaultValue = -1) const;
    bool SetIntValue(int value) { return SetValue(QString::number(value)); }
};
