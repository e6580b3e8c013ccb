#pragma once
// Joins PDF files that Qt's PDF writer made, one after another, into one
// document: the pages of every file in order, under the first file's
// document information and catalogue. Each file keeps its own fonts; what a
// file repeats word for word on every page (the page resources, the empty
// annotation list) is written once.
//
// Only the layout that writer produces is understood: one cross-reference
// table, objects of generation 0, a catalogue naming one page tree whose
// kids are the pages. Anything else is refused with a message, and `out`
// must then be discarded.

#include <QList>
#include <QString>

class QIODevice;

// The parts are open for reading and can seek.
bool JoinPdfFiles(const QList<QIODevice *> &parts, QIODevice &out, QString *error = nullptr);
