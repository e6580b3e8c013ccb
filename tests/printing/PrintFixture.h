/*
 * Helpers shared by the printing tests. A test makes a template with blankTemplate, switches on
 * the fields it needs through labelOf, and afterwards checks a rendered page with inkBox or a
 * printed file with the output of a tool run by runTool.
 */
#pragma once
#include "data/dmMain.h"
#include "templates/LabelTable.h"
#include "templates/TemplateData.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <climits>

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
    // The reference points into t.Labels and holds only until that list changes. An unknown name
    // gives one static label that is part of no template.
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

// The bounding box of the dark pixels within an area (the whole image when
// null); null when there are none.
inline QRect inkBox(const QImage &img, const QRect &area = QRect())
{
    const QRect a = area.isNull() ? img.rect() : area;
    // These start values let the first dark pixel set all four edges; r still at -1 after the scan
    // means that none was found.
    int l = INT_MAX, t = INT_MAX, r = -1, b = -1;
    for (int y = a.top(); y <= a.bottom(); ++y)
        for (int x = a.left(); x <= a.right(); ++x)
            if (qGray(img.pixel(x, y)) < 128) {
                l = std::min(l, x);
                t = std::min(t, y);
                r = std::max(r, x);
                b = std::max(b, y);
            }
    return r < 0 ? QRect() : QRect(QPoint(l, t), QPoint(r, b));
}
