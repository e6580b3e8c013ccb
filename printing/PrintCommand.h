#pragma once
// The windowless print, `--print-pdf OUT.pdf --template ID [--ids 1,2,3]`:
// of the program with its window (Brivane) and of the small program that
// does nothing else (BrivanePrint), which starts in half the time and
// memory because it loads none of the window's libraries.

// The options' values as given on the command line (null when absent).
// Checks them, prints, and returns the exit status; a command line it
// cannot follow goes to `usageError` with the reason, whose result is
// returned.
int RunPrintCommand(int argc, char **argv, const char *pdfFile, const char *templateId, const char *ids,
                    int (*usageError)(const char *what));
