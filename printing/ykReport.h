#pragma once
// A small report engine for waybills: one page definition (paper size in
// millimetres, orientation, margins, a background picture for the screen),
// one master data band bound to a row set, so that every row prints on a
// page of its own, and text objects placed in design pixels (1/96 inch).
// Text objects print an expression: [rdsMain."Field"] for a field of the
// current row, [Var_X] for a report variable, anything else as it stands.

#include <QFont>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMap>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <memory>

#include "settings/PrintCalibration.h"

class QIODevice;
class QPainter;
class QPagedPaintDevice;
class QPrinter;
class TykDataSet;
class TykPdfWriter;

struct TykTextObject {
    QString Name;
    QString Text;   // the expression
    QRectF Bounds;  // design pixels, relative to the band
    QString FontName;
    double FontSize = 9; // points
    bool Bold = false, Italic = false, Underline = false;
    double CharSpacing = 0; // extra design pixels between characters
    bool WordWrap = true;
    // Prints the text as a Code 128 barcode filling the bounds, the text
    // itself below the bars in the object's font.
    bool Barcode = false;

    QFont MakeFont() const; // sized in design pixels
    // Height the given text needs at the object's width, in design pixels.
    double CalcHeight(const QString &text) const;
};

struct TykMasterBand {
    QString Name;
    QString DataSetName = QStringLiteral("rdsMain");
    TykDataSet *DataSet = nullptr;
    QRectF Bounds; // design pixels, relative to the page's margin corner
    QList<TykTextObject> Objects;
};

struct TykReportPage {
    QString Name;
    double PaperWidth = 210;  // millimetres
    double PaperHeight = 297;
    bool Landscape = false;
    double LeftMargin = 10, RightMargin = 10, TopMargin = 10, BottomMargin = 10;
    QImage Background;        // drawn at the paper's top left at 96 dpi
    bool BackgroundShown = false;   // on screen
    bool BackgroundPrinted = false; // on paper and in PDF files
    TykMasterBand Band;

    // Turning the paper exchanges its width and height and its margins.
    void SetOrientation(bool landscape);
};

// Rows handed from the thread that reads them to a thread that draws their
// pages, a few at a time, so that a batch is never held whole.
class TykRowFeed {
public:
    explicit TykRowFeed(int depth = 200);
    ~TykRowFeed();
    // Waits while `depth` rows are waiting; false once the feed was
    // cancelled (the drawing side gave up: stop reading).
    bool Put(QVector<QVariant> row);
    // There are no more rows.
    void Finish();
    // Either side gives up; every wait on the other side ends.
    void Cancel();
    // The next row, waiting for it; false when the rows ran out or the feed
    // was cancelled.
    bool Take(QVector<QVariant> &row);

private:
    struct State;
    std::unique_ptr<State> FState;
};

// Pages drawn from fed rows instead of the band's row set: `count` pages,
// the values of each row in the order of `fields`.
struct TykFedPages {
    QStringList Fields;
    int Count = 0;
};

class TykReport {
public:
    TykReport();
    ~TykReport();

    QString Name;
    // Moves everything printed (millimetres; negative: up / left).
    double PrintOffsetTop = 0;
    double PrintOffsetLeft = 0;

    // Removes pages and variables.
    void Clear();
    TykReportPage &AddPage(const QString &name);
    const QList<TykReportPage> &Pages() const { return FPages; }
    TykReportPage *Page() { return FPages.isEmpty() ? nullptr : &FPages.first(); }

    // Variables hold an expression: a string literal in single quotes with
    // embedded quotes doubled, or plain text.
    void SetVariable(const QString &name, const QString &expression);
    QString VariableValue(const QString &name) const;
    const QMap<QString, QString> &Variables() const { return FVariables; }

    // Takes a copy of the band's rows: from now on the pages show and print
    // these, whatever later becomes of the row set (the print buffer is
    // emptied and refilled by the next request while a preview still shows
    // the last one). Clear drops the copy.
    void Prepare();
    bool Prepared() const { return FPrepared; }

    // One page per row of the band's row set (one page without a row set).
    int PageCount() const;
    QSizeF PageSizeMM(int page) const;
    // The text an object prints on a page.
    QString ObjectText(const TykTextObject &obj, int page) const;

    // Paints page `page` (0-based) so that the paper fills `paper` (device
    // coordinates). The background is drawn when `screen` and it is shown,
    // or when not `screen` and it is printed. Everything is drawn where
    // `calibration` says it must be for the marks to land in place.
    void PaintPage(QPainter &painter, int page, const QRectF &paper, bool screen,
                   const TPrintCalibration &calibration = {}) const;
    // Renders every page on a paged device (printer or PDF writer), one
    // sheet per page, full page, no device margins.
    bool Render(QPagedPaintDevice &device, bool screen, int fromPage = 0, int toPage = -1,
                const TPrintCalibration &calibration = {}) const;
    bool ExportPdf(const QString &fileName, QString *error = nullptr) const;
    // The fed pages into a PDF file, in the order `rows` gives them. Fails
    // when the rows run out early or are cancelled, and then cancels them.
    bool ExportPdf(const QString &fileName, const TykFedPages &pages, TykRowFeed &rows, QString *error = nullptr) const;
    // The calibration is that of the printer the pages go to; a file has none.
    bool Print(QPrinter &printer, const TPrintCalibration &calibration = {}) const;

private:
    struct Part {
        enum Kind { Literal, Field, Variable } kind;
        QString text;
    };
    const QVector<Part> &parsed(const QString &expression) const;
    // A fed row: its values, and where each field (lower case) stands.
    struct FedRow {
        const QHash<QString, int> *fields = nullptr;
        QVector<QVariant> values;
    };
    struct Feed {
        QHash<QString, int> fields;
        TykRowFeed *rows = nullptr;
    };
    QVariant fieldValue(const QString &field, int row, const FedRow *fed = nullptr) const;
    QString objectText(const TykTextObject &obj, int page, const FedRow *fed) const;
    bool render(QPagedPaintDevice &device, bool screen, int fromPage, int toPage,
                const TPrintCalibration &calibration, const Feed *feed) const;
    bool writePdf(QIODevice &device, int fromPage, int toPage, const Feed *feed) const;
    // Our own writer draws everything but a printed background picture.
    bool ownPdf() const;
    bool writeOwnPdf(QIODevice &device, int fromPage, int toPage, const Feed *feed) const;
    struct LaidOutText;
    struct LayoutCache;
    void paintPage(QPainter &painter, int page, const QRectF &paper, bool screen,
                   const TPrintCalibration &calibration, LayoutCache *cache, const FedRow *fed) const;
    void paintObjects(QPainter &painter, const TykReportPage &pg, int row, LayoutCache *cache,
                      const FedRow *fed) const;
    void pdfObjects(TykPdfWriter &writer, const TykReportPage &pg, int row, LayoutCache &cache,
                    const FedRow *fed) const;

    QList<TykReportPage> FPages;
    QMap<QString, QString> FVariables;
    QMap<QString, QString> FVariableValues; // literals already unquoted
    mutable QMap<QString, QVector<Part>> FParsed;
    // The rows taken by Prepare, field names in lower case.
    bool FPrepared = false;
    QHash<QString, int> FPreparedFields;
    QVector<QVector<QVariant>> FPreparedRows;
};

// Quotes a text as a report string literal.
QString QuoteReportLiteral(const QString &value);
// The text of a report expression that is a single string literal; other
// expressions are returned unchanged.
QString UnquoteReportLiteral(const QString &expression);
