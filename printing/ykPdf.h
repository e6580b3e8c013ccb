#pragma once
// Writes waybill pages into a PDF file as they are drawn: filled
// rectangles, clips and laid-out text. Each page goes out when it is
// finished, compressed, and leaves only its place in the cross-reference
// table behind, so a batch of any length costs the same memory; the text is
// shown in subsets of the fonts it used, embedded once at the end, with a
// map back to Unicode so that the names stay searchable.
//
// Qt's own PDF writer does the same for any painting, but it costs several
// times as much per page, keeps every page's objects to the end, and
// subsets each font by looking up all of Unicode once per font.
//
// Operators are made once (TextOps and the others) and appended to any page
// of the same writer: a text that is the same on every page (the sender,
// the captions) is laid out and turned into operators only once.

#include <QByteArray>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <memory>

class QFont;
class QIODevice;
class QRectF;
class QTextLayout;

class TykPdfWriter {
public:
    // Pages of `pageSizePt` (points) into `out`, which is open for writing.
    TykPdfWriter(QIODevice &out, const QSizeF &pageSizePt, const QString &title, const QString &creator);
    ~TykPdfWriter();
    TykPdfWriter(const TykPdfWriter &) = delete;
    TykPdfWriter &operator=(const TykPdfWriter &) = delete;

    // Opens a page whose drawing space is in design pixels (1/96 inch), y
    // downwards, its origin `originPt` points from the paper's top left.
    void BeginPage(const QPointF &originPt);
    void Append(const QByteArray &ops);
    void EndPage();
    // The fonts, the page tree and the cross-reference table. False, with
    // `why` set, when the file could not be written whole: then it must be
    // discarded.
    bool Finish(QString *why = nullptr);

    // The glyphs of `layout` drawn at `at`. `requested` is the font the text
    // asked for: a bold or italic the chosen font has not got is made up,
    // as Qt does on paper.
    QByteArray TextOps(const QTextLayout &layout, const QPointF &at, const QFont &requested);
    // `ops` written once into the file as a form of their own; the
    // operators returned draw it on any page. For what many pages repeat.
    QByteArray FormOps(const QByteArray &ops);
    static QByteArray FillRectOps(const QRectF &r);
    // Limits what follows to `r` until RestoreOps.
    static QByteArray ClipOps(const QRectF &r);
    static QByteArray RestoreOps();

private:
    struct State;
    std::unique_ptr<State> d;
};
