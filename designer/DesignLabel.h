#pragma once
// The designer's movable fields and the paper they lie on. Geometry is kept
// in design pixels (1/96 inch) whatever the zoom, so that what the template
// stores never depends on how the user looks at it.
#include "templates/DesignSurface.h"

#include <QFont>
#include <QImage>
#include <QPen>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <functional>

// Asks the user for a field's font, preset with `font`; true with the
// choice on OK.
using TFontDialogHook = std::function<bool(TTemplateFont &font, QWidget *parent)>;

class TykDesignLabel : public QWidget, public IDesignLabel {
    Q_OBJECT
public:
    TykDesignLabel(const QString &name, QWidget *parent = nullptr);
    ~TykDesignLabel() override;

    // IDesignLabel
    QString Name() const override { return FName; }
    QRect Bounds() const override { return FBounds; }
    void SetBounds(const QRect &bounds) override;
    bool IsVisible() const override { return FVisible; }
    void SetVisible(bool visible) override;
    TTemplateFont Font() const override { return FFont; }
    void SetFont(const TTemplateFont &font) override;
    int CharSpacing() const override { return FCharSpacing; }
    void SetCharSpacing(int spacing) override;
    void SetUpdating(bool updating) override;

    bool IsUpdating() const { return FUpdating; }
    bool Selected() const { return FSelected; }
    // Selecting focuses the label and brings it to the front.
    void SetSelected(bool selected);
    // −1 none, 0 move, 1 … 8 resize from that handle.
    int DragType() const { return FDragType; }
    void SetDragType(int type) { FDragType = type; }
    QString Caption() const { return FCaption; }
    void SetCaption(const QString &caption);

    QRect BoundsText() const { return LabelTextRect(FBounds); }
    void SetBoundsText(const QRect &text) { SetBounds(LabelBoundsFromText(text)); }

    // Screen pixels per design pixel; the widget's geometry follows.
    double Zoom() const { return FZoom; }
    void SetZoom(double zoom);

    // The font dialog (the field font dialog unless `ask` is given) preset
    // with the label's font; on OK the label takes the choice. True when
    // the font was changed.
    bool ChangeFont(const TFontDialogHook &ask);

    // In widget coordinates: the frame, the eight handles and the text.
    QRect FrameRect() const { return rect().adjusted(2, 2, -2, -2); }
    QRect HandleRect(int handle) const;
    QRect TextRectOnScreen() const { return rect().adjusted(4, 4, -4, -4); }
    // 1 … 8 for a point on a handle, else 0.
    int HandleAt(const QPoint &pos) const;
    static Qt::CursorShape HandleCursor(int handle);

    static QFont ToQFont(const TTemplateFont &font);
    static constexpr int kMinSize = 10; // design pixels; a smaller label cannot be grabbed

Q_SIGNALS:
    // A mouse press on the label, after it recorded its drag type.
    void OnSelect(TykDesignLabel *label);
    void OnDblClick(TykDesignLabel *label);
    // The user finished changing the geometry (a drag, a key press).
    void OnChanged(TykDesignLabel *label, const QString &what);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void placeWidget();
    QRect draggedBounds(const QPoint &globalPos) const;

    QString FName;
    QString FCaption;
    QRect FBounds{0, 0, 75, 25};
    bool FVisible = true;
    TTemplateFont FFont;
    int FCharSpacing = 0;
    bool FUpdating = false;
    bool FSelected = false;
    int FDragType = -1;
    double FZoom = 1.0;
    // The drag in progress: where it started and what the bounds were.
    bool FDragging = false;
    QPoint FDragStart;
    QRect FDragStartBounds;
};

// The white paper with the courier's form behind the fields and the frame
// of the printable area.
class TykPaperPanel : public QWidget, public IDesignSurface {
    Q_OBJECT
public:
    explicit TykPaperPanel(QWidget *parent = nullptr);

    QSize PaperPanelSize() const override { return FPanelSize; }
    void SetPaperPanelSize(const QSize &size) override;
    void SetBackImage(const QImage &image) override;
    void SetMarginRect(const QRect &rect) override;

    const QImage &BackImage() const { return FBackImage; }
    QRect MarginRect() const { return FMarginRect; }
    double Zoom() const { return FZoom; }
    // Scales the paper and every design label on it.
    void SetZoom(double zoom);

    // The frame is explained beside the paper (TykMarginLegend), not on it:
    // a title inside the frame covered the top of the form it lies on.
    static const QString kMarginTitle;
    static QPen MarginPen();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void placeSelf();
    void scaleBackImage();

    QSize FPanelSize{802, 502};
    QImage FBackImage;
    QPixmap FBackPixmap; // FBackImage at the zoom, ready to paint
    QRect FMarginRect;
    double FZoom = 1.0;
};

// "可打印区域" with a piece of the frame's dotted line, for the status bar.
class TykMarginLegend : public QWidget {
    Q_OBJECT
public:
    explicit TykMarginLegend(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Design geometry to the screen: the panel's 1-pixel border stays one
// screen pixel at every zoom.
QRect DesignToScreen(const QRect &r, double zoom);
