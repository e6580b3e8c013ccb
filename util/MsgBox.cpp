/*
 * Passes messages and questions to whichever callback is installed and falls back to standard
 * error when there is none. Boxes and the save question have separate routes, each a pair of slots
 * that lives as long as the process and is shared by setters and senders. A sender picks its
 * caption, asks the route for the active callback and returns that callback's answer. Nothing
 * locks the slots, so callbacks have to be set while no other thread is sending.
 */
#include "util/MsgBox.h"

#include <cstdio>
#include <utility>

namespace {

// Each kind of message has a presenter (the window library's boxes) and a
// handler that stands in for it for a while (tests, windowless runs).
template <class F>
struct TMsgRoute {
    F handler;
    F presenter;
    // The handler wins while both are set. The pointer leads into the route itself, not to a copy.
    const F *active() const { return handler ? &handler : presenter ? &presenter : nullptr; }
};

TMsgRoute<MsgBoxHandler> &boxRoute()
{
    // Built on first use, so a static initialiser elsewhere can already install a callback.
    static TMsgRoute<MsgBoxHandler> r;
    return r;
}

TMsgRoute<MsgAskHandler> &askRoute()
{
    static TMsgRoute<MsgAskHandler> r;
    return r;
}

void toStandardError(const QString &caption, const QString &text)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
}

bool show(MsgKind kind, const QString &text)
{
    const QString caption = MsgCaption(kind);
    if (const MsgBoxHandler *f = boxRoute().active())
        return (*f)(kind, caption, text);
    toStandardError(caption, text);
    return false;
}

} // namespace

QString MsgCaption(MsgKind kind)
{
    switch (kind) {
    case MsgKind::Error: return QStringLiteral("错误");
    case MsgKind::Warning: return QStringLiteral("警告");
    case MsgKind::Info: return QStringLiteral("信息");
    case MsgKind::Confirm: return QStringLiteral("确认");
    }
    return QString();
}

void ShowError(const QString &text) { show(MsgKind::Error, text); }
void ShowWarning(const QString &text) { show(MsgKind::Warning, text); }
void ShowInfo(const QString &text) { show(MsgKind::Info, text); }
bool Confirm(const QString &text) { return show(MsgKind::Confirm, text); }

MsgBoxHandler SetMsgBoxHandler(MsgBoxHandler handler)
{
    // The caller gets the previous handler back and can reinstall it when its own use ends.
    return std::exchange(boxRoute().handler, std::move(handler));
}

void SetMsgBoxPresenter(MsgBoxHandler presenter)
{
    boxRoute().presenter = std::move(presenter);
}

MsgAnswer AskSaveChanges(const QString &text)
{
    const QString caption = MsgCaption(MsgKind::Confirm);
    if (const MsgAskHandler *f = askRoute().active())
        return (*f)(caption, text);
    toStandardError(caption, text);
    return MsgAnswer::Cancel;
}

MsgAskHandler SetMsgAskHandler(MsgAskHandler handler)
{
    return std::exchange(askRoute().handler, std::move(handler));
}

void SetMsgAskPresenter(MsgAskHandler presenter)
{
    askRoute().presenter = std::move(presenter);
}

void SendMessagesToStandardError()
{
    SetMsgBoxHandler([](MsgKind, const QString &caption, const QString &text) {
        toStandardError(caption, text);
        return false;
    });
}
