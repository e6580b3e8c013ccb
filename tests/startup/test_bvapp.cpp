// The application object catches what escapes a user action: the error is
// shown and the loop goes on. It needs its own process (one application
// object per process), hence its own main.
#include "app/BvApplication.h"
#include "util/MsgBox.h"

#include <QTimer>
#include <cstdio>
#include <stdexcept>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TBvApplication app(argc, argv);
    QStringList shown;
    SetMsgBoxHandler([&](MsgKind kind, const QString &, const QString &text) {
        if (kind == MsgKind::Error)
            shown << text;
        return false;
    });
    bool after = false;
    QTimer::singleShot(0, [] { throw std::runtime_error("boom"); });
    QTimer::singleShot(10, [&] {
        after = true;
        app.quit();
    });
    app.exec();
    const bool ok = after && shown == QStringList{QStringLiteral("boom")};
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
