#pragma once
// Value=caption pairs, as a tag combo box shows them ("1=已付款").

#include <QPair>
#include <QString>
#include <QVector>

using TykTagPairs = QVector<QPair<QString, QString>>;
