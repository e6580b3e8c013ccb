#pragma once
#include <QList>
#include <QStringList>

// The program body: splash, single-instance test, data module, main window,
// message loop, orderly shutdown. Returns the process exit code.
int RunBrivane(int argc, char **argv);
// The same once the application object exists and boxes are installed.
int RunProgramBody();

// Windowless import of addresses from a workbook or CSV file (see --help):
// prints "导入 N 个地址，跳过 M 行", the skipped rows on standard error;
// 0, or 1 when the file, the sheet or the database cannot be used. Rows of
// a receiver already there go in and are counted, or with `skipDuplicates`
// are skipped.
int RunImportAddresses(int argc, char **argv, const QString &file, const QString &sheet,
                       bool skipDuplicates = false);

// Windowless order download (see --help): one download as the background
// task makes it, "新订单 N 个，合并 M 个，已导入过 K 个" on standard output. While
// the window runs on the database the request goes to it instead. 0, or 1
// when nothing was downloaded or a trade could not be written.
int RunDownloadOrders(int argc, char **argv);
// Why the window declines a download handed to it, as the command itself
// would decline: no authorisation, or the platform switched off (the
// window's plug-in then has no token). Empty when it can download.
QString DownloadOrdersRefusal(const class TAppParam *param);

// The screens are laid out for a Chinese face of the usual 9-point size;
// takes the first such face installed, else keeps the desktop's.
void ApplyUiFont();
