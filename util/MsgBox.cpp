#include "util/MsgBox.h"

#include <cstdio>

namespace {
MsgBoxHandler &handlerRef()
{
    static MsgBoxHandler h;
    return h;
}

MsgBoxHandler &presenterRef()
{
    static MsgBoxHandler p;
    return p;
}

bool show(MsgKind kind, const QString &text)
{
    const QString caption = MsgCaption(kind);
    if (const MsgBoxHandler &h = handlerRef())
        return h(kind, caption, text);
    if (const MsgBoxHandler &p = presenterRef())
        return p(kind, caption, text);
    std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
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
    MsgBoxHandler old = std::move(handlerRef());
    handlerRef() = std::move(handler);
    return old;
}

void SetMsgBoxPresenter(MsgBoxHandler presenter)
{
    presenterRef() = std::move(presenter);
}

namespace {
MsgAskHandler &askHandlerRef()
{
    static MsgAskHandler h;
    return h;
}

MsgAskHandler &askPresenterRef()
{
    static MsgAskHandler p;
    return p;
}
} // namespace

MsgAnswer AskSaveChanges(const QString &text)
{
    const QString caption = MsgCaption(MsgKind::Confirm);
    if (const MsgAskHandler &h = askHandlerRef())
        return h(caption, text);
    if (const MsgAskHandler &p = askPresenterRef())
        return p(caption, text);
    std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
    return MsgAnswer::Cancel;
}

MsgAskHandler SetMsgAskHandler(MsgAskHandler handler)
{
    MsgAskHandler old = std::move(askHandlerRef());
    askHandlerRef() = std::move(handler);
    return old;
}

void SetMsgAskPresenter(MsgAskHandler presenter)
{
    askPresenterRef() = std::move(presenter);
}
