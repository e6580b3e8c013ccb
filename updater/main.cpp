#include "updater/UpdateCli.h"
#include "updater/UpdateFrm.h"
#include "util/MsgBox.h"
#include "util/PendingReplacements.h"
#include "util/InstallLayout.h"
#include "util/QtLanguage.h"
#include "util/SysUtils.h"
#include "util/ykErrors.h"

#include <QApplication>
#include <QMessageBox>

namespace {

bool presentBox(MsgKind kind, const QString &caption, const QString &text)
{
    switch (kind) {
    case MsgKind::Error:
        QMessageBox::critical(nullptr, caption, text);
        return false;
    case MsgKind::Warning:
        QMessageBox::warning(nullptr, caption, text);
        return false;
    case MsgKind::Info:
        QMessageBox::information(nullptr, caption, text);
        return false;
    case MsgKind::Confirm:
        // Closing the box without an answer counts as No.
        return QMessageBox::question(nullptr, caption, text) == QMessageBox::Yes;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    if (IsScriptInvocation(args)) {
        QCoreApplication app(argc, argv);
        return RunUpdateScript(args, ExeDir());
    }
    // Anything but the program's own call: no window, no trace.
    if (args.size() != 5 || args.first().isEmpty())
        return 0;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Update"));
    QGuiApplication::setDesktopFileName(QStringLiteral(BRIVANE_DESKTOP_ID));
    InstallQtTranslations();
    ApplyProgramIcon();
    SetMsgBoxPresenter(presentBox);
    ApplyPendingReplacements(ExeDir());
    try {
        TfrmUpdate form(args, ExeDir());
        form.show();
        return app.exec();
    } catch (const EykError &e) {
        ShowError(e.message());
        return 1;
    }
}
