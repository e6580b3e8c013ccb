#pragma once
#include "data/dmMain.h"
#include "templates/LabelTable.h"
#include "templates/TemplateData.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

// A template with every field hidden, page A5-like, to switch fields on.
inline TTemplateData blankTemplate(int width = 559, int height = 794)
{
    TTemplateData t;
    t.PageWidth = width;
    t.PageHeight = height;
    for (const TLabelInfo &info : LabelTable()) {
        TTemplateLabel l;
        l.Name = info.Name;
        l.Visible = false;
        l.TextRect = QRect(40, 40, 200, 20);
        l.Font = TTemplateFont{QStringLiteral("WenQuanYi Zen Hei"), 10, false, false, false};
        t.Labels.append(l);
    }
    return t;
}

inline TTemplateLabel &labelOf(TTemplateData &t, const QString &name)
{
    for (TTemplateLabel &l : t.Labels)
        if (l.Name == name)
            return l;
    static TTemplateLabel none;
    return none;
}

inline QString runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}
