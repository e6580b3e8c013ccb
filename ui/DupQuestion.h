#pragma once
// The question asked before addresses go in when some are receivers the
// address book already has: 跳过重复 (the default), 全部导入, or — where going
// back makes sense — 取消.

#include <QString>

class QWidget;

enum class TDupChoice { Skip, ImportAll, Cancel };

// The box is named "dlgDuplicates" and its buttons "btnSkipDuplicates",
// "btnImportAll" and "btnCancel". Without `withCancel`, closing the box
// skips.
TDupChoice AskDuplicates(QWidget *parent, const QString &text, bool withCancel = true);
