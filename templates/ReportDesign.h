#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

#include "templates/DesignSurface.h"
#include "templates/TemplateData.h"

class QIODevice;

// Page parameters of a template, edited in place by the page-setup dialog.
struct TPageParam {
    int XOffset = 0; // tenths of a millimetre; negative moves the print left
    int YOffset = 0; // tenths of a millimetre; negative moves the print up
    bool Landscape = false;
    // Extension of the stored background as last loaded; informational,
    // saving takes the extension from the picture it writes.
    QString BackFileExt;
    bool ShowBackPicture = false; // show the background in the print preview
    bool DataIDBarcode = false;   // lbDataID prints as a barcode
};

// Binds a template stream to the designer: the paper panel, background,
// printable-area frame and the design labels. Nothing here is a widget; the
// designer reaches its controls through IDesignSurface and IDesignLabel.
class TReportDesign
{
public:
    // The pending change that removes the background at the next save.
    static const QString kClearBackground; // "CLEAR"

    // The surface is not owned and must outlive the model.
    explicit TReportDesign(IDesignSurface *surface);
    TReportDesign(const TReportDesign &) = delete;
    TReportDesign &operator=(const TReportDesign &) = delete;

    // Labels are not owned; their order is the order in which they are written.
    void InitLabels(const QList<IDesignLabel *> &labels);
    const QList<IDesignLabel *> &Labels() const { return FArrLabel; }

    // Reads a template stream into the surface and the labels. A damaged
    // stream or an undecodable background raises EStreamError before
    // anything is changed. A pending background change is dropped: it was
    // meant for the template that was open before.
    void LoadFromStream(QIODevice &stream);
    // Writes the surface and labels as a version "3" template stream,
    // appended at the device's position; applies and clears the pending
    // background change.
    void SaveToStream(QIODevice &stream);

    // fileName empty: the background goes at the next save. Otherwise the
    // picture is shown now and embedded at the next save; with adjustSize
    // the paper panel takes the picture's size. EInOutError / EStreamError
    // when the file cannot be read as a picture; nothing changes then.
    void ChangeBackImage(const QString &fileName, bool adjustSize);
    // Places the printable-area frame 5 mm / 8 mm inside the paper.
    void UpdateMarginShape();

    TPageParam &PageParam() { return FPageParam; }
    // The designer's paper panel, for the dialogs that resize it.
    IDesignSurface *Surface() const { return FSurface; }
    const TPageParam &PageParam() const { return FPageParam; }
    // The format-version suffix of the template as loaded, "3" after saving.
    QString ReportVersion() const { return FReportVersion; }
    // The pending background change: a file, kClearBackground or empty.
    QString BackFileName() const { return FBackFileName; }
    // The picture that the next save keeps when nothing changes it.
    const QByteArray &StoredBackground() const { return FBackground; }
    QString StoredBackFileExt() const { return FBackFileExt; }

    static void LoadLabel(IDesignLabel &label, const TTemplateData &data);
    static TTemplateLabel SaveLabel(const IDesignLabel &label);

private:
    IDesignSurface *FSurface;
    QList<IDesignLabel *> FArrLabel;
    TPageParam FPageParam;
    QString FReportVersion;
    QString FBackFileName;
    // The picture stored in the template that was loaded or last saved.
    QByteArray FBackground;
    QString FBackFileExt;
};
