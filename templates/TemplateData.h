#pragma once
#include <QByteArray>
#include <QList>
#include <QRect>
#include <QString>

class QIODevice;
class TykXmlEntity;

struct TTemplateFont {
    QString Name;
    int Size = 0; // points
    bool Italic = false;
    bool Bold = false;
    bool Underline = false;

    bool operator==(const TTemplateFont &) const = default;
};

// One printable field as a template stores it.
struct TTemplateLabel {
    QString Name;
    bool Visible = false;
    // The text rectangle in design pixels from the paper's top-left corner:
    // what is printed, and the design label's bounds shrunk by 4 on each side.
    QRect TextRect;
    TTemplateFont Font;
    int CharSpacing = 0; // extra design pixels between characters

    bool operator==(const TTemplateLabel &) const = default;
};

// The content of a template stream: the 4-byte little-endian length of an
// XML document in GB2312, then the zlib stream of that document. Values
// are child elements of the one Item record; some names carry a format
// version suffix ("3", "2" or none). Reading accepts every version, writing
// always produces version "3" and nothing else.
class TTemplateData
{
public:
    QString Version = QStringLiteral("3"); // the suffix the values were read with
    int PageWidth = 0;                      // paper size in design pixels
    int PageHeight = 0;
    int XOffset = 0; // print offsets in tenths of a millimetre
    int YOffset = 0;
    bool Landscape = false;
    bool ShowBackPicture = false;
    // lbDataID prints as a barcode. An element of our own: readers that do
    // not know it print the number as text.
    bool DataIDBarcode = false;
    // Extension of the embedded picture file with its dot (".jpg"); empty
    // means the template has no background, whatever Background holds.
    QString BackFileExt;
    QByteArray Background; // the picture file's bytes, unchanged
    // Reading gives every field of the label table in its order; writing
    // writes these in list order.
    QList<TTemplateLabel> Labels;

    bool HasBackground() const { return !BackFileExt.isEmpty(); }
    // nullptr when the template has no such label.
    const TTemplateLabel *Label(const QString &name) const;

    // EStreamError with a message for the user when the stream is damaged
    // (too short, impossible length, bad zlib data, not XML) or holds
    // values no template can have (see ReadFrom).
    static TTemplateData Load(const QByteArray &stream);
    static TTemplateData Load(QIODevice &stream); // the whole device from its start
    // EStreamError for impossible values: a negative paper size or one
    // beyond kMaxTemplatePagePixels, a print offset beyond
    // kMaxTemplateOffset, and in a visible label a position or size beyond
    // kMaxTemplateCoordinate, a font size outside 1 … kMaxTemplateFontSize
    // or a spacing beyond kMaxTemplatePagePixels (all as magnitudes). A
    // paper size of 0 (no size stored) loads; labels off the paper load as
    // they are; hidden labels are not checked at all.
    static TTemplateData ReadFrom(TykXmlEntity &doc);

    // Writes the values into the current record of doc in version "3".
    void WriteTo(TykXmlEntity &doc) const;
    QByteArray Save() const;
    // Appended at the device's position; EInOutError when it cannot be written.
    void SaveToStream(QIODevice &stream) const;

private:
    void check() const;
};

// "3" when PageWidth3 has a value, else "2" when PageWidth2 has one, else
// the empty suffix.
QString GetReportVersion(TykXmlEntity &doc);

// The largest document a template stream may announce. Real templates are
// dominated by one scanned form of a few megabytes; anything near this is a
// damaged length field, and it must not size a buffer.
inline constexpr quint32 kMaxTemplateXmlBytes = 256u * 1024u * 1024u;

// The largest paper side in design pixels: PixelsToTenthMM of it still fits
// the 16-bit tenths of a millimetre that paper sizes are given in (32767).
inline constexpr int kMaxTemplatePagePixels = 12384;
// Print offsets in tenths of a millimetre: the same 16-bit range.
inline constexpr int kMaxTemplateOffset = 32767;
// Positions and sizes of labels in design pixels. Labels may lie off the
// paper, but beyond this (about 26 m) a value is damage, and the engines'
// integer coordinates (device pixels at printer resolutions, in 26.6 fixed
// point) would overflow.
inline constexpr int kMaxTemplateCoordinate = 100000;
// Font sizes in points: the largest the system's font dialog offers.
inline constexpr int kMaxTemplateFontSize = 1638;
