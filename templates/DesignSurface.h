#pragma once
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include "templates/TemplateData.h"

// What the template model needs of one design label of the designer. The
// designer's widget implements it; so do the tests.
class IDesignLabel
{
public:
    virtual ~IDesignLabel() = default;

    // One of the component names of the label table.
    virtual QString Name() const = 0;
    // Outer bounds on the paper panel; the text rectangle lies 4 pixels
    // inside on every side.
    virtual QRect Bounds() const = 0;
    virtual void SetBounds(const QRect &bounds) = 0;
    // Whether the field is printed.
    virtual bool IsVisible() const = 0;
    virtual void SetVisible(bool visible) = 0;
    virtual TTemplateFont Font() const = 0;
    virtual void SetFont(const TTemplateFont &font) = 0;
    virtual int CharSpacing() const = 0;
    virtual void SetCharSpacing(int spacing) = 0;
    // Painting is held while updating; ending it repaints the label once.
    virtual void SetUpdating(bool updating) = 0;
};

// The designer's paper panel with the background picture and the
// printable-area frame on it.
class IDesignSurface
{
public:
    virtual ~IDesignSurface() = default;

    // Outer size of the paper panel: the paper plus a 1-pixel border on
    // each side.
    virtual QSize PaperPanelSize() const = 0;
    virtual void SetPaperPanelSize(const QSize &size) = 0;
    // Shown at its natural size at the panel's top left; a null image
    // clears the background.
    virtual void SetBackImage(const QImage &image) = 0;
    // Bounds of the frame titled "可打印区域".
    virtual void SetMarginRect(const QRect &rect) = 0;
};

// The label's bounds shrunk by 4 on each side, and back.
inline constexpr int kLabelTextInset = 4;
inline QRect LabelTextRect(const QRect &bounds)
{
    return bounds.adjusted(kLabelTextInset, kLabelTextInset, -kLabelTextInset, -kLabelTextInset);
}
inline QRect LabelBoundsFromText(const QRect &text)
{
    return text.adjusted(-kLabelTextInset, -kLabelTextInset, kLabelTextInset, kLabelTextInset);
}
