#pragma once
#include <QList>
#include <QStringList>

// The program body: splash, single-instance test, data module, main window,
// message loop, orderly shutdown. Returns the process exit code.
int RunBrivane(int argc, char **argv);
// The same once the application object exists and boxes are installed.
int RunProgramBody();

// Windowless printing of address rows to a PDF file (see --help).
int RunPrintPdf(int argc, char **argv, const QString &pdfFile, int templateId, const QList<int> &ids);

// Text shown when the database cannot be opened.
QString ConnectFailureText(const QString &reason);

// The screens are laid out for a Chinese face of the usual 9-point size;
// takes the first such face installed, else keeps the desktop's.
void ApplyUiFont();
