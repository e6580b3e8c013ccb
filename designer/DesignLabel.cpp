#include "designer/DesignLabel.h"

#include "designer/FieldFontFrm.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

// Both edges are rounded and the size is their difference, so touching rectangles still touch
// after zooming. At zoom 1.5, left 3 and width 5 give edges 1 + 5 = 6 and 1 + 12 = 13, a width of
// 7; a neighbour starting at 8 also begins at 13. The added 1 skips the paper's border.
QRect DesignToScreen(const QRect &r, double zoom)
{
    auto at = [zoom](int v) { return 1 + int(std::lround(v * zoom)); };
    const int left = at(r.left());
    const int top = at(r.top());
    return QRect(left, top, qMax(1, at(r.left() + r.width()) - left), qMax(1, at(r.top() + r.height()) - top));
}

// ---------------------------------------------------------------- label

TykDesignLabel::TykDesignLabel(const QString &name, QWidget *parent) : QWidget(parent), FName(name)
{
    setObjectName(name);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, Qt sends no moves while the buttons are up, and the cursor would not
    // change over the handles.
    setMouseTracking(true);
    // The paper and the form behind it show through; only the frame, the
    // handles and the caption are ours.
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    FFont = TTemplateFont{QStringLiteral("宋体"), 12, false, false, false};
    QWidget::setFont(ToQFont(FFont));
    placeWidget();
}

TykDesignLabel::~TykDesignLabel() = default;

void TykDesignLabel::placeWidget()
{
    setGeometry(DesignToScreen(FBounds, FZoom));
}

// Takes design pixels and emits no signal: the mouse and key handlers emit OnChanged themselves,
// so bounds set from code are not reported as a user's edit.
void TykDesignLabel::SetBounds(const QRect &bounds)
{
    if (bounds == FBounds)
        return;
    FBounds = bounds;
    placeWidget();
    if (!FUpdating)
        update();
}

void TykDesignLabel::SetVisible(bool visible)
{
    FVisible = visible;
    // A field that is not printed is not shown: page setup brings it back.
    setHidden(!visible);
}

void TykDesignLabel::SetFont(const TTemplateFont &font)
{
    FFont = font;
    QWidget::setFont(ToQFont(font));
    if (!FUpdating)
        update();
}

void TykDesignLabel::SetCharSpacing(int spacing)
{
    if (spacing == FCharSpacing)
        return;
    FCharSpacing = spacing;
    if (!FUpdating)
        update();
}

// While the flag is on, the setters for bounds, font and spacing skip their repaint and paintEvent
// draws nothing; switching it off repaints once for all of them.
void TykDesignLabel::SetUpdating(bool updating)
{
    FUpdating = updating;
    if (!updating)
        update();
}

void TykDesignLabel::SetSelected(bool selected)
{
    if (selected == FSelected)
        return;
    FSelected = selected;
    // Raising puts the handles above overlapping siblings, and the focus brings the arrow keys to
    // keyPressEvent.
    if (selected) {
        raise();
        setFocus(Qt::MouseFocusReason);
    } else {
        // A drag type of -1 makes mouseMoveEvent ignore further moves, so a label deselected in
        // mid-drag stays where it is.
        FDragType = -1;
        unsetCursor();
    }
    update();
}

void TykDesignLabel::SetCaption(const QString &caption)
{
    FCaption = caption;
    update();
}

void TykDesignLabel::SetZoom(double zoom)
{
    FZoom = zoom;
    placeWidget();
    update();
}

bool TykDesignLabel::ChangeFont(const TFontDialogHook &ask)
{
    TTemplateFont chosen = FFont;
    const bool ok = ask ? ask(chosen, this) : TfrmFieldFont::Execute(this, chosen, FCaption);
    // OK on what was offered is no change: no step to undo, nothing to save.
    if (!ok || chosen == FFont)
        return false;
    SetFont(chosen);
    return true;
}

QFont TykDesignLabel::ToQFont(const TTemplateFont &font)
{
    QFont f(font.Name);
    // QFont refuses point sizes of zero or less, so such a template keeps Qt's default size.
    if (font.Size > 0)
        f.setPointSize(font.Size);
    f.setBold(font.Bold);
    f.setItalic(font.Italic);
    f.setUnderline(font.Underline);
    return f;
}

// Handles are numbered clockwise from the top left corner, odd ones on corners and even ones on
// edge centres. draggedBounds and HandleCursor depend on this numbering.
QRect TykDesignLabel::HandleRect(int handle) const
{
    const QRect f = FrameRect();
    const int cx = (f.left() + f.right()) / 2;
    const int cy = (f.top() + f.bottom()) / 2;
    QPoint c;
    switch (handle) {
    case 1: c = f.topLeft(); break;
    case 2: c = QPoint(cx, f.top()); break;
    case 3: c = f.topRight(); break;
    case 4: c = QPoint(f.right(), cy); break;
    case 5: c = f.bottomRight(); break;
    case 6: c = QPoint(cx, f.bottom()); break;
    case 7: c = f.bottomLeft(); break;
    case 8: c = QPoint(f.left(), cy); break;
    default: return QRect();
    }
    return QRect(c.x() - 2, c.y() - 2, 5, 5);
}

// Returns 0 for the body, which draggedBounds takes as a move. Where handles overlap on a tiny
// label, the lowest number wins.
int TykDesignLabel::HandleAt(const QPoint &pos) const
{
    for (int h = 1; h <= 8; ++h)
        if (HandleRect(h).contains(pos))
            return h;
    return 0;
}

Qt::CursorShape TykDesignLabel::HandleCursor(int handle)
{
    switch (handle) {
    case 1:
    case 5: return Qt::SizeFDiagCursor;
    case 3:
    case 7: return Qt::SizeBDiagCursor;
    case 2:
    case 6: return Qt::SizeVerCursor;
    case 4:
    case 8: return Qt::SizeHorCursor;
    default: return Qt::ArrowCursor;
    }
}

void TykDesignLabel::paintEvent(QPaintEvent *)
{
    if (FUpdating)
        return;
    QPainter p(this);
    const QRect text = TextRectOnScreen();

    QPen dotted(Qt::gray, 1, Qt::DotLine);
    p.setPen(dotted);
    p.setBrush(Qt::NoBrush);
    // A one-pixel pen draws the right and bottom lines one pixel beyond the rectangle's width and
    // height. Text covering x 5 to 14 thus gets lines at 4 and 15, just outside it on both sides.
    p.drawRect(text.adjusted(-1, -1, 0, 0));

    if (FSelected)
        for (int h = 1; h <= 8; ++h)
            p.fillRect(HandleRect(h), Qt::black);

    // The caption is laid out in design pixels, as it prints, and the whole
    // of it scaled with the paper.
    p.save();
    // The clip is set before the translation and scaling, while coordinates are still the
    // widget's, so a long caption is cut at the text area.
    p.setClipRect(text);
    p.translate(text.topLeft());
    p.scale(FZoom, FZoom);
    const QFont font = ToQFont(FFont);
    p.setFont(font);
    p.setPen(Qt::blue);
    const QFontMetrics fm(font);
    if (FCharSpacing == 0) {
        p.drawText(QPoint(0, fm.ascent()), FCaption);
    } else {
        // Each character starts at the previous start plus its advance and the spacing: with
        // advances of 12 and a spacing of 3, at 0, 15 and 30. These are design pixels, as the
        // painter does the scaling.
        int x = 0;
        for (const QChar ch : FCaption) {
            p.drawText(QPoint(x, fm.ascent()), QString(ch));
            x += fm.horizontalAdvance(ch) + FCharSpacing;
        }
    }
    p.restore();
}

// The handle is chosen while FSelected still has its old value; selecting first would let the
// press that selects a label also resize it. Other buttons select too, but only the left one
// starts a drag.
void TykDesignLabel::mousePressEvent(QMouseEvent *event)
{
    FDragType = HandleAt(event->position().toPoint());
    // Only the selected label shows its handles; on any other a press there
    // grabs the body.
    if (!FSelected)
        FDragType = 0;
    FDragging = event->button() == Qt::LeftButton;
    // Global coordinates are needed because the label moves under the pointer during a drag, which
    // would shift local ones.
    FDragStart = event->globalPosition().toPoint();
    FDragStartBounds = FBounds;
    SetSelected(true);
    Q_EMIT OnSelect(this);
    event->accept();
}

// Works from the bounds at the press, not the current ones, so rounding errors do not add up over
// many moves. At zoom 0.5 a pointer travel of 10 screen pixels is 20 design pixels. The zoom must
// not be zero.
QRect TykDesignLabel::draggedBounds(const QPoint &globalPos) const
{
    const QPoint screenDelta = globalPos - FDragStart;
    const int dx = int(std::lround(screenDelta.x() / FZoom));
    const int dy = int(std::lround(screenDelta.y() / FZoom));
    QRect r = FDragStartBounds;
    if (FDragType == 0)
        return r.translated(dx, dy);
    // Right and bottom are exclusive edges here, one more than QRect::right() and bottom(), so the
    // final subtraction gives the width and height directly.
    int left = r.left(), top = r.top(), right = r.left() + r.width(), bottom = r.top() + r.height();
    const bool moveLeft = FDragType == 1 || FDragType == 7 || FDragType == 8;
    const bool moveRight = FDragType == 3 || FDragType == 4 || FDragType == 5;
    const bool moveTop = FDragType == 1 || FDragType == 2 || FDragType == 3;
    const bool moveBottom = FDragType == 5 || FDragType == 6 || FDragType == 7;
    // The opposite edge stays; the dragged one stops short of crossing it.
    if (moveLeft)
        left = qMin(left + dx, right - kMinSize);
    if (moveRight)
        right = qMax(right + dx, left + kMinSize);
    if (moveTop)
        top = qMin(top + dy, bottom - kMinSize);
    if (moveBottom)
        bottom = qMax(bottom + dy, top + kMinSize);
    return QRect(left, top, right - left, bottom - top);
}

void TykDesignLabel::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton)) {
        FDragType = -1;
        FDragging = false;
        if (FSelected)
            setCursor(HandleCursor(HandleAt(event->position().toPoint())));
        return;
    }
    if (FDragging && FDragType >= 0)
        SetBounds(draggedBounds(event->globalPosition().toPoint()));
}

void TykDesignLabel::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !FDragging)
        return;
    FDragging = false;
    // The type is kept for the message, since the drag state is cleared before listeners run. A
    // click without movement, or a drag back to the start, emits nothing.
    const int type = FDragType;
    FDragType = -1;
    if (FBounds != FDragStartBounds)
        Q_EMIT OnChanged(this, type == 0 ? QStringLiteral("移动字段") : QStringLiteral("改变字段大小"));
}

void TykDesignLabel::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second press of a double-click neither selects nor drags.
    FDragging = false;
    // The release that ends the double-click then finds no drag in progress and reports no change.
    FDragType = -1;
    if (event->button() == Qt::LeftButton)
        Q_EMIT OnDblClick(this);
}

// Ctrl with an arrow moves the label by one design pixel, Shift with an arrow resizes it by one.
// Arrows with neither or both are accepted but change nothing, so they do not travel on to the
// parent.
void TykDesignLabel::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    const bool arrow = key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
    if (!arrow) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    // Masking drops other modifiers, such as the keypad flag some arrow keys carry, which would
    // make the exact comparisons below fail.
    const Qt::KeyboardModifiers mods = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
    QRect r = FBounds;
    QString what;
    if (mods == Qt::ControlModifier) {
        r.translate(key == Qt::Key_Left ? -1 : key == Qt::Key_Right ? 1 : 0,
                    key == Qt::Key_Up ? -1 : key == Qt::Key_Down ? 1 : 0);
        what = QStringLiteral("移动字段");
    } else if (mods == Qt::ShiftModifier) {
        r.setWidth(r.width() + (key == Qt::Key_Left ? -1 : key == Qt::Key_Right ? 1 : 0));
        r.setHeight(r.height() + (key == Qt::Key_Up ? -1 : key == Qt::Key_Down ? 1 : 0));
        r.setWidth(qMax(r.width(), kMinSize));
        r.setHeight(qMax(r.height(), kMinSize));
        what = QStringLiteral("改变字段大小");
    }
    if (what.isEmpty() || r == FBounds)
        return;
    SetBounds(r);
    Q_EMIT OnChanged(this, what);
}

// ---------------------------------------------------------------- paper

const QString TykPaperPanel::kMarginTitle = QStringLiteral("可打印区域");

QPen TykPaperPanel::MarginPen()
{
    return QPen(Qt::gray, 1, Qt::DotLine);
}

TykPaperPanel::TykPaperPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pnlPaper"));
    // Qt no longer erases the background with this attribute, so paintEvent has to cover every
    // pixel; its white fill does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    placeSelf();
}

// FPanelSize includes the border: a width of 802 at zoom 0.5 becomes 800 * 0.5 + 2 = 402.
void TykPaperPanel::placeSelf()
{
    // The border is one screen pixel; the paper inside scales.
    resize(int(std::lround((FPanelSize.width() - 2) * FZoom)) + 2,
           int(std::lround((FPanelSize.height() - 2) * FZoom)) + 2);
}

void TykPaperPanel::SetPaperPanelSize(const QSize &size)
{
    // Two pixels are the border alone; anything smaller would make the inner size negative.
    FPanelSize = size.expandedTo(QSize(2, 2));
    placeSelf();
    update();
}

void TykPaperPanel::SetBackImage(const QImage &image)
{
    FBackImage = image;
    scaleBackImage();
    update();
}

void TykPaperPanel::scaleBackImage()
{
    // Converted and scaled once here rather than on every paint: a drag
    // repaints the paper under the field at each mouse move.
    if (FBackImage.isNull()) {
        FBackPixmap = QPixmap();
        return;
    }
    // The image scales from its own size and is not fitted to the paper, so one image pixel stays
    // one design pixel, in step with the labels.
    const QSize size = (QSizeF(FBackImage.size()) * FZoom).toSize();
    FBackPixmap = QPixmap::fromImage(size == FBackImage.size()
                                         ? FBackImage
                                         : FBackImage.scaled(size, Qt::IgnoreAspectRatio,
                                                             FZoom < 1.0 ? Qt::SmoothTransformation
                                                                         : Qt::FastTransformation));
}

void TykPaperPanel::SetMarginRect(const QRect &rect)
{
    FMarginRect = rect;
    update();
}

// The new zoom must be stored first, because placeSelf and scaleBackImage both read it.
void TykPaperPanel::SetZoom(double zoom)
{
    FZoom = zoom;
    placeSelf();
    scaleBackImage();
    for (TykDesignLabel *l : findChildren<TykDesignLabel *>(Qt::FindDirectChildrenOnly))
        l->SetZoom(zoom);
    update();
}

void TykPaperPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    const QRect paper = rect().adjusted(1, 1, -1, -1);
    if (!FBackPixmap.isNull()) {
        p.save();
        p.setClipRect(paper);
        p.drawPixmap(paper.topLeft(), FBackPixmap);
        p.restore();
    }
    if (FMarginRect.isValid()) {
        const QRect m = DesignToScreen(FMarginRect, FZoom);
        p.setPen(MarginPen());
        p.setBrush(Qt::NoBrush);
        p.drawRect(m.adjusted(0, 0, -1, -1));
    }
    p.setPen(Qt::black);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

// ---------------------------------------------------------------- legend

namespace {
constexpr int kLegendSample = 28; // width of the dotted sample, pixels
constexpr int kLegendGap = 4;
} // namespace

TykMarginLegend::TykMarginLegend(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("lbMarginLegend"));
    setToolTip(QStringLiteral("纸上的虚线框是可打印区域：字段放在框内才能完整打印"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

QSize TykMarginLegend::sizeHint() const
{
    const QFontMetrics fm(font());
    return QSize(kLegendSample + kLegendGap + fm.horizontalAdvance(TykPaperPanel::kMarginTitle) + 2,
                 fm.height() + 4);
}

void TykMarginLegend::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const int h = qMin(height() - 4, fontMetrics().height()) - 2;
    const QRect sample(1, (height() - h) / 2, kLegendSample - 2, h);
    p.setPen(TykPaperPanel::MarginPen());
    p.setBrush(Qt::NoBrush);
    p.drawRect(sample);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rect().adjusted(kLegendSample + kLegendGap, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
               TykPaperPanel::kMarginTitle);
}
