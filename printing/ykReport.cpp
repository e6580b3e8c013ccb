#include "printing/ykReport.h"
#include "data/ykDataSet.h"
#include "printing/Barcode.h"
#include "printing/ykPdf.h"

#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextLayout>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Measurements are made at the design resolution.
const QImage &referenceDevice()
{
    static QImage img = [] {
        QImage i(1, 1, QImage::Format_RGB32);
        i.setDotsPerMeterX(qRound(96 / 0.0254));
        i.setDotsPerMeterY(qRound(96 / 0.0254));
        return i;
    }();
    return img;
}

// The font of a text object for the reference device: sized in design
// pixels, its spacing in design pixels.
QFont designFont(const TykTextObject &o)
{
    QFont f(o.FontName.isEmpty() ? QStringLiteral("SimSun") : o.FontName);
    f.setPointSizeF(o.FontSize > 0 ? o.FontSize : 9);
    f.setBold(o.Bold);
    f.setItalic(o.Italic);
    f.setUnderline(o.Underline);
    if (o.CharSpacing != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, o.CharSpacing);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

int textFlags(const TykTextObject &o)
{
    return Qt::AlignLeft | Qt::AlignTop | (o.WordWrap ? Qt::TextWordWrap : 0);
}

} // namespace

QString QuoteReportLiteral(const QString &value)
{
    QString v = value;
    v.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + v + QLatin1Char('\'');
}

QString UnquoteReportLiteral(const QString &expression)
{
    if (expression.size() < 2 || !expression.startsWith(QLatin1Char('\'')) || !expression.endsWith(QLatin1Char('\'')))
        return expression;
    QString inner = expression.mid(1, expression.size() - 2);
    inner.replace(QStringLiteral("''"), QStringLiteral("'"));
    return inner;
}

QFont TykTextObject::MakeFont() const
{
    return designFont(*this);
}

double TykTextObject::CalcHeight(const QString &text) const
{
    const QFontMetricsF fm(MakeFont(), &referenceDevice());
    const QRectF r = fm.boundingRect(QRectF(0, 0, Bounds.width(), 1e6), textFlags(*this), text);
    return std::ceil(r.height());
}

void TykReportPage::SetOrientation(bool landscape)
{
    if (landscape == Landscape)
        return;
    Landscape = landscape;
    std::swap(PaperWidth, PaperHeight);
    const double l = LeftMargin, r = RightMargin, t = TopMargin, b = BottomMargin;
    LeftMargin = t;
    RightMargin = b;
    TopMargin = l;
    BottomMargin = r;
}

TykReport::TykReport() = default;
TykReport::~TykReport() = default;

void TykReport::Clear()
{
    FPages.clear();
    FVariables.clear();
    FVariableValues.clear();
    FParsed.clear();
    PrintOffsetTop = PrintOffsetLeft = 0;
    Name.clear();
    FPrepared = false;
    FPreparedFields.clear();
    FPreparedRows.clear();
}

void TykReport::Prepare()
{
    FPreparedFields.clear();
    FPreparedRows.clear();
    const TykDataSet *ds = FPages.isEmpty() ? nullptr : FPages.first().Band.DataSet;
    if (ds) {
        for (int f = 0; f < ds->FieldCount(); ++f)
            FPreparedFields.insert(ds->Fields().at(f).Name.toLower(), f);
        FPreparedRows.reserve(ds->RecordCount());
        for (int r = 0; r < ds->RecordCount(); ++r) {
            QVector<QVariant> row(ds->FieldCount());
            for (int f = 0; f < ds->FieldCount(); ++f)
                row[f] = ds->Value(r, f);
            FPreparedRows.append(row);
        }
    }
    FPrepared = ds != nullptr;
}

TykReportPage &TykReport::AddPage(const QString &name)
{
    TykReportPage p;
    p.Name = name;
    FPages.append(p);
    return FPages.last();
}

void TykReport::SetVariable(const QString &name, const QString &expression)
{
    FVariables[name] = expression;
    FVariableValues[name] = UnquoteReportLiteral(expression);
}

QString TykReport::VariableValue(const QString &name) const
{
    return FVariableValues.value(name);
}

int TykReport::PageCount() const
{
    if (FPrepared)
        return FPreparedRows.size();
    int n = 0;
    for (const TykReportPage &p : FPages)
        n += p.Band.DataSet ? p.Band.DataSet->RecordCount() : 1;
    return n;
}

QSizeF TykReport::PageSizeMM(int) const
{
    if (FPages.isEmpty())
        return QSizeF();
    return QSizeF(FPages.first().PaperWidth, FPages.first().PaperHeight);
}

const QVector<TykReport::Part> &TykReport::parsed(const QString &expression) const
{
    auto it = FParsed.constFind(expression);
    if (it != FParsed.constEnd())
        return *it;
    QVector<Part> parts;
    int pos = 0;
    while (pos < expression.size()) {
        const int open = expression.indexOf(QLatin1Char('['), pos);
        const int close = open < 0 ? -1 : expression.indexOf(QLatin1Char(']'), open + 1);
        if (open < 0 || close < 0) {
            parts.append({Part::Literal, expression.mid(pos)});
            break;
        }
        if (open > pos)
            parts.append({Part::Literal, expression.mid(pos, open - pos)});
        const QString inner = expression.mid(open + 1, close - open - 1).trimmed();
        const int dot = inner.indexOf(QLatin1Char('.'));
        if (dot > 0) {
            QString field = inner.mid(dot + 1).trimmed();
            if (field.size() >= 2 && field.startsWith(QLatin1Char('"')) && field.endsWith(QLatin1Char('"')))
                field = field.mid(1, field.size() - 2);
            parts.append({Part::Field, field});
        } else {
            parts.append({Part::Variable, inner});
        }
        pos = close + 1;
    }
    return *FParsed.insert(expression, parts);
}

QVariant TykReport::fieldValue(const QString &field, int row, const FedRow *fed) const
{
    if (fed) {
        const int f = fed->fields->value(field.toLower(), -1);
        return f >= 0 && f < fed->values.size() ? fed->values.at(f) : QVariant();
    }
    if (FPrepared) {
        const int f = FPreparedFields.value(field.toLower(), -1);
        return f >= 0 && row >= 0 && row < FPreparedRows.size() ? FPreparedRows.at(row).at(f) : QVariant();
    }
    const TykDataSet *ds = FPages.isEmpty() ? nullptr : FPages.first().Band.DataSet;
    if (!ds || row < 0 || row >= ds->RecordCount())
        return QVariant();
    const int f = ds->FindField(field);
    return f >= 0 ? ds->Value(row, f) : QVariant();
}

QString TykReport::ObjectText(const TykTextObject &obj, int page) const
{
    return objectText(obj, page, nullptr);
}

QString TykReport::objectText(const TykTextObject &obj, int page, const FedRow *fed) const
{
    QString out;
    for (const Part &p : parsed(obj.Text)) {
        switch (p.kind) {
        case Part::Literal:
            out += p.text;
            break;
        case Part::Variable:
            out += FVariableValues.value(p.text);
            break;
        case Part::Field:
            out += fieldValue(p.text, page, fed).toString();
            break;
        }
    }
    return out;
}

// Lays the text out at the design resolution and lets the painter's
// transformation scale the result. Laid out at the device's own
// resolution, the text would differ from device to device: advances are
// rounded to that device's pixels, and the font engine scales absolute
// character spacing by a whole-number ratio of resolutions (3 for 300 dpi
// instead of 3.125), so a line ran longer on screen than on paper and
// could wrap differently.
struct TykReport::LaidOutText {
    QString text;
    std::unique_ptr<QTextLayout> layout;
    bool overflows = false;
    QFont font;
    // The layout as PDF operators, made when a PDF first needs them.
    QByteArray pdf;
    bool inForm = false;

    void Lay(const TykTextObject &o, const QString &value)
    {
        text = value;
        font = designFont(o);
        pdf.clear();
        inForm = false;
        QString shown = value;
        shown.remove(QLatin1Char('\r'));
        shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
        layout = std::make_unique<QTextLayout>(shown, font, const_cast<QImage *>(&referenceDevice()));
        // Without it the layout drops its shaped glyphs at endLayout, and
        // drawing shapes the whole text a second time.
        layout->setCacheEnabled(true);
        QTextOption option(Qt::AlignLeft | Qt::AlignTop);
        option.setWrapMode(o.WordWrap ? QTextOption::WordWrap : QTextOption::NoWrap);
        layout->setTextOption(option);
        layout->beginLayout();
        qreal y = 0, widest = 0;
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLineWidth(o.WordWrap ? o.Bounds.width() : 1e6);
            line.setPosition(QPointF(0, y));
            y += line.height();
            widest = std::max(widest, line.naturalTextWidth());
        }
        layout->endLayout();
        overflows = widest > o.Bounds.width() || y > o.Bounds.height();
    }

    void Draw(QPainter &painter, const TykTextObject &o) const
    {
        // Most texts fit their box; a clip costs a path in every page of a
        // PDF and as much time as laying the text out, so only an overflow
        // gets one.
        if (overflows) {
            painter.save();
            painter.setClipRect(o.Bounds);
        }
        layout->draw(&painter, o.Bounds.topLeft());
        if (overflows)
            painter.restore();
    }

    const QByteArray &PdfOps(TykPdfWriter &writer, const TykTextObject &o)
    {
        if (pdf.isEmpty()) {
            if (overflows)
                pdf += TykPdfWriter::ClipOps(o.Bounds);
            pdf += writer.TextOps(*layout, o.Bounds.topLeft(), font);
            if (overflows)
                pdf += TykPdfWriter::RestoreOps();
        } else if (!inForm) {
            // Shown a second time: likely on every page (the sender, the
            // date, the captions), so written once and named from then on.
            pdf = writer.FormOps(pdf);
            inForm = true;
        }
        return pdf;
    }
};

// A batch prints the sender's details, the date and the fixed captions
// alike on every page: each object keeps its last layout, and a page whose
// text is the same draws it again instead of shaping it anew.
struct TykReport::LayoutCache {
    std::vector<LaidOutText> objects;
};

void TykReport::paintObjects(QPainter &painter, const TykReportPage &pg, int row, LayoutCache *cache,
                             const FedRow *fed) const
{
    if (cache && cache->objects.size() != size_t(pg.Band.Objects.size()))
        cache->objects.resize(size_t(pg.Band.Objects.size()));
    for (int i = 0; i < pg.Band.Objects.size(); ++i) {
        const TykTextObject &o = pg.Band.Objects.at(i);
        const QString text = objectText(o, row, fed);
        if (text.isEmpty())
            continue;
        if (o.Barcode) {
            painter.save();
            painter.setClipRect(o.Bounds);
            const bool drawn = PaintCode128(painter, o.Bounds, text, designFont(o), &referenceDevice());
            painter.restore();
            if (drawn)
                continue;
        }
        if (!cache) {
            LaidOutText once;
            once.Lay(o, text);
            once.Draw(painter, o);
            continue;
        }
        LaidOutText &kept = cache->objects[size_t(i)];
        if (!kept.layout || kept.text != text)
            kept.Lay(o, text);
        kept.Draw(painter, o);
    }
}

void TykReport::pdfObjects(TykPdfWriter &writer, const TykReportPage &pg, int row, LayoutCache &cache,
                           const FedRow *fed) const
{
    if (cache.objects.size() != size_t(pg.Band.Objects.size()))
        cache.objects.resize(size_t(pg.Band.Objects.size()));
    for (int i = 0; i < pg.Band.Objects.size(); ++i) {
        const TykTextObject &o = pg.Band.Objects.at(i);
        const QString text = objectText(o, row, fed);
        if (text.isEmpty())
            continue;
        if (o.Barcode) {
            const QFont font = designFont(o);
            TCode128Drawing code;
            if (LayCode128(code, o.Bounds, text, font, &referenceDevice())) {
                QByteArray ops = TykPdfWriter::ClipOps(o.Bounds);
                for (const QRectF &bar : code.Bars)
                    ops += TykPdfWriter::FillRectOps(bar);
                ops += writer.TextOps(*code.Text, code.TextAt, font);
                ops += TykPdfWriter::RestoreOps();
                writer.Append(ops);
                continue;
            }
        }
        LaidOutText &kept = cache.objects[size_t(i)];
        if (!kept.layout || kept.text != text)
            kept.Lay(o, text);
        writer.Append(kept.PdfOps(writer, o));
    }
}

void TykReport::PaintPage(QPainter &painter, int page, const QRectF &paper, bool screen,
                          const TPrintCalibration &calibration) const
{
    paintPage(painter, page, paper, screen, calibration, nullptr, nullptr);
}

void TykReport::paintPage(QPainter &painter, int page, const QRectF &paper, bool screen,
                          const TPrintCalibration &calibration, LayoutCache *cache, const FedRow *fed) const
{
    if (FPages.isEmpty() || page < 0 || (!fed && page >= PageCount()))
        return;
    const TykReportPage &pg = FPages.first();
    if (pg.PaperWidth <= 0 || pg.PaperHeight <= 0)
        return;
    painter.save();
    painter.translate(paper.topLeft());
    painter.scale(paper.width() / pg.PaperWidth, paper.height() / pg.PaperHeight); // millimetres
    if (!calibration.IsIdentity()) {
        // Drawn at (p − offset) / scale, the printer puts each mark at p.
        painter.scale(1 / calibration.ScaleX, 1 / calibration.ScaleY);
        painter.translate(-calibration.OffsetX, -calibration.OffsetY);
    }
    if (!pg.Background.isNull() && (screen ? pg.BackgroundShown : pg.BackgroundPrinted)) {
        painter.save();
        painter.scale(25.4 / 96.0, 25.4 / 96.0);
        painter.drawImage(QPointF(0, 0), pg.Background);
        painter.restore();
    }
    painter.translate(pg.LeftMargin + PrintOffsetLeft, pg.TopMargin + PrintOffsetTop);
    painter.scale(25.4 / 96.0, 25.4 / 96.0); // design pixels
    painter.translate(pg.Band.Bounds.topLeft());
    painter.setPen(Qt::black);
    paintObjects(painter, pg, page, cache, fed);
    painter.restore();
}

bool TykReport::Render(QPagedPaintDevice &device, bool screen, int fromPage, int toPage,
                       const TPrintCalibration &calibration) const
{
    const int count = PageCount();
    if (toPage < 0 || toPage >= count)
        toPage = count - 1;
    return render(device, screen, fromPage, toPage, calibration, nullptr);
}

bool TykReport::render(QPagedPaintDevice &device, bool screen, int fromPage, int toPage,
                       const TPrintCalibration &calibration, const Feed *feed) const
{
    const QSizeF size = PageSizeMM(0);
    if (size.isEmpty())
        return false;
    const bool wide = size.width() > size.height();
    const QPageSize pageSize(wide ? size.transposed() : size, QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
    device.setPageLayout(QPageLayout(pageSize, wide ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF()));
    QPainter painter;
    if (!painter.begin(&device))
        return false;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF paper(0, 0, device.width(), device.height());
    LayoutCache cache;
    FedRow fed;
    if (feed)
        fed.fields = &feed->fields;
    bool whole = true;
    for (int p = fromPage; p <= toPage; ++p) {
        if (feed && !feed->rows->Take(fed.values)) {
            whole = false;
            break;
        }
        if (p > fromPage)
            device.newPage();
        paintPage(painter, p, paper, screen, calibration, &cache, feed ? &fed : nullptr);
    }
    painter.end();
    return whole;
}

bool TykReport::ownPdf() const
{
    // A picture behind the waybill is the one thing only Qt's writer draws.
    return !FPages.isEmpty() && (FPages.first().Background.isNull() || !FPages.first().BackgroundPrinted);
}

bool TykReport::writeOwnPdf(QIODevice &device, int fromPage, int toPage, const Feed *feed) const
{
    const TykReportPage &pg = FPages.first();
    const QSizeF size = PageSizeMM(0);
    if (size.isEmpty() || pg.PaperWidth <= 0 || pg.PaperHeight <= 0)
        return false;
    constexpr double kPointsPerMM = 72 / 25.4;
    TykPdfWriter pdf(device, size * kPointsPerMM, Name, QStringLiteral("Brivane"));
    const QPointF origin((pg.LeftMargin + PrintOffsetLeft) * kPointsPerMM + pg.Band.Bounds.left() * 0.75,
                         (pg.TopMargin + PrintOffsetTop) * kPointsPerMM + pg.Band.Bounds.top() * 0.75);
    LayoutCache cache;
    FedRow fed;
    if (feed)
        fed.fields = &feed->fields;
    for (int p = fromPage; p <= toPage; ++p) {
        if (feed && !feed->rows->Take(fed.values))
            return false;
        pdf.BeginPage(origin);
        pdfObjects(pdf, pg, p, cache, feed ? &fed : nullptr);
        pdf.EndPage();
    }
    QString why;
    if (!pdf.Finish(&why)) {
        qWarning("PDF not written: %s", qUtf8Printable(why));
        return false;
    }
    return true;
}

bool TykReport::writePdf(QIODevice &device, int fromPage, int toPage, const Feed *feed) const
{
    QPdfWriter pdf(&device);
    pdf.setCreator(QStringLiteral("Brivane"));
    pdf.setTitle(Name);
    // A printer dot: positions keep 0.085 mm, and fonts are laid out at a
    // size that costs far less per page than at 600 dpi.
    pdf.setResolution(300);
    return render(pdf, false, fromPage, toPage, {}, feed);
}

bool TykReport::ExportPdf(const QString &fileName, QString *error) const
{
    // The pages go into a file of their own that takes the name only once
    // the last one is written: a run that ends half-way (killed, disk full)
    // leaves no first pages of a batch that look like the whole of it, and
    // an earlier file of that name stays as it was.
    const int count = PageCount();
    QSaveFile out(fileName);
    const bool ok = out.open(QIODevice::WriteOnly) &&
                    (ownPdf() ? writeOwnPdf(out, 0, count - 1, nullptr) : writePdf(out, 0, count - 1, nullptr)) &&
                    out.commit();
    if (!ok && error)
        *error = QStringLiteral("无法写入文件：") + fileName;
    return ok;
}

bool TykReport::ExportPdf(const QString &fileName, const TykFedPages &pages, TykRowFeed &rows, QString *error) const
{
    Feed feed;
    for (int i = 0; i < pages.Fields.size(); ++i)
        feed.fields.insert(pages.Fields.at(i).toLower(), i);
    feed.rows = &rows;
    QSaveFile out(fileName);
    bool ok = pages.Count > 0 && out.open(QIODevice::WriteOnly);
    if (ok) {
        ok = ownPdf() ? writeOwnPdf(out, 0, pages.Count - 1, &feed) : writePdf(out, 0, pages.Count - 1, &feed);
        ok = ok && out.commit();
    }
    if (!ok) {
        // The reader must not wait for a writer that gave up.
        rows.Cancel();
        if (error)
            *error = QStringLiteral("无法写入文件：") + fileName;
    }
    return ok;
}

struct TykRowFeed::State {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<QVector<QVariant>> rows;
    // Rows drawn, given back to be freed by the thread that made them: freed
    // on the drawing thread, every row's strings would contend for the
    // reading thread's heap.
    std::vector<QVector<QVariant>> spent;
    size_t depth = 0;
    size_t batch = 0;
    bool finished = false;
    bool cancelled = false;
};

TykRowFeed::TykRowFeed(int depth) : FState(std::make_unique<State>())
{
    FState->depth = size_t(std::max(2, depth));
    FState->batch = std::min<size_t>(32, FState->depth / 2);
}

TykRowFeed::~TykRowFeed() = default;

// The reader and the writer wake each other a batch of rows at a time: a
// wake-up per row costs a switch of threads per page.
bool TykRowFeed::Put(QVector<QVariant> row)
{
    std::vector<QVector<QVariant>> drop; // freed once the lock is let go
    std::unique_lock<std::mutex> l(FState->lock);
    drop.swap(FState->spent);
    FState->changed.wait(l, [this] { return FState->cancelled || FState->rows.size() < FState->depth; });
    if (FState->cancelled)
        return false;
    FState->rows.push_back(std::move(row));
    if (FState->rows.size() == FState->batch)
        FState->changed.notify_all();
    return true;
}

void TykRowFeed::Finish()
{
    std::lock_guard<std::mutex> l(FState->lock);
    FState->finished = true;
    FState->changed.notify_all();
}

void TykRowFeed::Cancel()
{
    std::lock_guard<std::mutex> l(FState->lock);
    FState->cancelled = true;
    FState->changed.notify_all();
}

bool TykRowFeed::Take(QVector<QVariant> &row)
{
    std::unique_lock<std::mutex> l(FState->lock);
    if (FState->rows.empty())
        FState->changed.wait(l, [this] {
            return FState->cancelled || FState->finished || FState->rows.size() >= FState->batch;
        });
    if (FState->cancelled || FState->rows.empty())
        return false;
    if (!row.isEmpty())
        FState->spent.push_back(std::move(row));
    row = std::move(FState->rows.front());
    FState->rows.pop_front();
    if (FState->rows.size() == FState->depth - FState->batch)
        FState->changed.notify_all();
    return true;
}
