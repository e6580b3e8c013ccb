#pragma once
#include "templates/DesignSurface.h"
#include "tests/TestSupport.h" // ToGb2312, ZlibStream

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

// A design label without a widget.
class FakeLabel : public IDesignLabel
{
public:
    explicit FakeLabel(QString name) : FName(std::move(name)) {}
    QString Name() const override { return FName; }
    QRect Bounds() const override { return FBounds; }
    void SetBounds(const QRect &bounds) override { FBounds = bounds; }
    bool IsVisible() const override { return FVisible; }
    void SetVisible(bool visible) override { FVisible = visible; }
    TTemplateFont Font() const override { return FFont; }
    void SetFont(const TTemplateFont &font) override { FFont = font; }
    int CharSpacing() const override { return FCharSpacing; }
    void SetCharSpacing(int spacing) override { FCharSpacing = spacing; }
    void SetUpdating(bool updating) override { FUpdating = updating; }

    QString FName;
    QRect FBounds{0, 0, 75, 25};
    bool FVisible = true;
    TTemplateFont FFont{QStringLiteral("宋体"), 12, false, false, false};
    int FCharSpacing = 0;
    bool FUpdating = false;
};

class FakeSurface : public IDesignSurface
{
public:
    QSize PaperPanelSize() const override { return FPanel; }
    void SetPaperPanelSize(const QSize &size) override { FPanel = size; }
    void SetBackImage(const QImage &image) override { FBackImage = image; }
    void SetMarginRect(const QRect &rect) override { FMargin = rect; }

    QSize FPanel{302, 202};
    QImage FBackImage;
    QRect FMargin;
};

// The 33 labels in the designer's order.
struct FakeLabels {
    FakeLabels();
    QList<IDesignLabel *> List() const;
    FakeLabel &operator[](const QString &name) const;
    std::vector<std::unique_ptr<FakeLabel>> Items;
};

// A GB2312 document <XMLEntity><Item>…</Item></XMLEntity> holding the
// elements in order (values are escaped).
QByteArray HandMadeStream(const QList<std::pair<QString, QString>> &elements);
// The elements of a stream's one Item, read with zlib, iconv and QDom.
QMap<QString, QString> StreamElements(const QByteArray &stream);
// The stream's XML declaration ("<?xml …?>").
QString StreamDeclaration(const QByteArray &stream);

// A small picture file of the given size and format ("PNG", "JPG").
QByteArray PictureBytes(int width, int height, const char *format, QColor color = QColor(40, 160, 90));
