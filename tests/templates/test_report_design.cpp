/*
 * Drives TReportDesign through fake labels and a fake surface, and checks what loading, saving and
 * changing the background do to them. Each test loads a stream into a Designer or sets its fakes
 * directly, then inspects the fakes, the model's getters or the saved elements. Two conversions
 * run through the expected numbers: the panel is 2 pixels larger than the stored page in each
 * direction, and a label's bounds reach 4 pixels beyond its stored text rectangle on every side.
 */
#include "templates/ReportDesign.h"
#include "tests/templates/TemplateFixtures.h"
#include "util/ykEncode.h"
#include "util/ykErrors.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Elements = QList<std::pair<QString, QString>>;

QString Q(const char *s)
{
    return QString::fromUtf8(s);
}

// A designer without widgets: surface, labels and the model over them.
struct Designer {
    // Design holds the address of Surface and the label pointers, so Surface and Labels must stay
    // declared before it: they are then built first and destroyed last.
    Designer() : Design(&Surface) { Design.InitLabels(Labels.List()); }

    void Load(const QByteArray &stream)
    {
        // A fresh buffer starts at position 0, and an exception from LoadFromStream passes
        // straight to the test.
        QBuffer buf;
        buf.setData(stream);
        buf.open(QIODevice::ReadOnly);
        Design.LoadFromStream(buf);
    }
    QByteArray Save()
    {
        QBuffer buf;
        buf.open(QIODevice::WriteOnly);
        Design.SaveToStream(buf);
        return buf.data();
    }

    FakeSurface Surface;
    FakeLabels Labels;
    TReportDesign Design;
};

QString WriteFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    // The file is flushed and closed when f goes out of scope, so the bytes are on disk once the
    // caller has the path. The path is good only while the caller's QTemporaryDir exists.
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// One stream in an older naming: suffix "2" or none on the versioned names.
QByteArray OlderStream(const QString &v, const QByteArray &picture)
{
    // With "2" the page width is named PageWidth2, with an empty suffix plain PageWidth. Offsets,
    // label width and height, and font elements carry no suffix in either naming.
    return HandMadeStream(Elements{
        {Q("PageWidth") + v, Q("500")},
        {Q("PageHeight") + v, Q("300")},
        {Q("XOffset"), Q("10")},
        {Q("ShowBackPicture"), Q("1")},
        {Q("BackFileExt"), Q(".png")},
        {Q("Background") + v, Base64Encode(picture)},
        {Q("lbR_Name_Visible") + v, Q("true")},
        {Q("lbR_Name_Left") + v, Q("40")},
        {Q("lbR_Name_Top") + v, Q("50")},
        {Q("lbR_Name_Width"), Q("160")},
        {Q("lbR_Name_Height"), Q("22")},
        {Q("lbR_Name_FontName"), Q("黑体")},
        {Q("lbR_Name_FontSize"), Q("16")},
    });
}

} // namespace

TEST(ReportDesign, SavedTemplateReadsBackTheSame)
{
    // Saves from one designer and loads into another, so nothing can pass merely because it was
    // still in memory.
    QTemporaryDir dir;
    const QByteArray picture = PictureBytes(320, 200, "PNG");
    const QString file = WriteFile(dir, Q("form.png"), picture);

    Designer a;
    a.Surface.FPanel = QSize(798, 561);
    a.Design.PageParam() = TPageParam{-15, 25, true, QString(), true, true};
    a.Design.ChangeBackImage(file, false);
    int i = 0;
    // The values vary with the index so that mixed-up labels or fields show. Label 1 gets
    // QRect(11, 22, 81, 30), 黑体 at size 10, no style and spacing 1. Label 0 is hidden but has all
    // three styles set, unlike a fresh label, so the test can tell whether styles of hidden labels
    // are restored.
    for (const auto &l : a.Labels.Items) {
        l->FBounds = QRect(10 + i, 20 + 2 * i, 80 + i, 30);
        l->FVisible = i % 3 != 0;
        l->FFont = TTemplateFont{i % 2 ? Q("黑体") : Q("Arial"), 9 + i % 5, i % 2 == 0, i % 3 == 0, i % 4 == 0};
        l->FCharSpacing = i % 7;
        ++i;
    }
    const QByteArray stream = a.Save();
    // Saving takes the picture into the template, so no pending file name remains, and the model
    // now reports version 3.
    EXPECT_TRUE(a.Design.BackFileName().isEmpty());
    EXPECT_EQ(a.Design.ReportVersion(), Q("3"));

    Designer b; // fresh labels, so hidden ones stay at their defaults
    b.Load(stream);
    EXPECT_EQ(b.Surface.FPanel, QSize(798, 561));
    // The margins are 19 pixels left and right and 30 top and bottom, taken from the page rather
    // than the panel: 798 - 2 - 38 = 758 wide and 561 - 2 - 60 = 499 high.
    EXPECT_EQ(b.Surface.FMargin, QRect(19, 30, 798 - 38 - 2, 561 - 60 - 2));
    EXPECT_EQ(b.Design.PageParam().XOffset, -15);
    EXPECT_EQ(b.Design.PageParam().YOffset, 25);
    EXPECT_TRUE(b.Design.PageParam().Landscape);
    EXPECT_TRUE(b.Design.PageParam().ShowBackPicture);
    EXPECT_TRUE(b.Design.PageParam().DataIDBarcode);
    // The stored picture must match the file byte for byte, so it cannot be a re-encoded copy of
    // the displayed image.
    EXPECT_EQ(b.Design.StoredBackground(), picture);
    EXPECT_EQ(b.Design.StoredBackFileExt(), Q(".png"));
    EXPECT_EQ(b.Surface.FBackImage.size(), QSize(320, 200));
    EXPECT_EQ(b.Design.ReportVersion(), Q("3"));

    for (std::size_t k = 0; k < a.Labels.Items.size(); ++k) {
        const FakeLabel &was = *a.Labels.Items[k];
        const FakeLabel &now = *b.Labels.Items[k];
        SCOPED_TRACE(was.Name().toStdString());
        // Visibility, spacing and the three style flags are restored for hidden labels too; only
        // bounds, font name and size depend on visibility.
        EXPECT_EQ(now.FVisible, was.FVisible);
        EXPECT_EQ(now.FCharSpacing, was.FCharSpacing);
        EXPECT_EQ(now.FFont.Italic, was.FFont.Italic);
        EXPECT_EQ(now.FFont.Bold, was.FFont.Bold);
        EXPECT_EQ(now.FFont.Underline, was.FFont.Underline);
        // Whatever loading does with SetUpdating, it has to leave every label switched back to
        // false.
        EXPECT_FALSE(now.FUpdating);
        if (was.FVisible) {
            EXPECT_EQ(now.FBounds, was.FBounds);
            EXPECT_EQ(now.FFont, was.FFont);
        } else {
            EXPECT_EQ(now.FBounds, QRect(0, 0, 75, 25));
            EXPECT_EQ(now.FFont.Name, Q("宋体"));
            EXPECT_EQ(now.FFont.Size, 12);
        }
    }

    // The hidden labels' geometry was stored all the same.
    const QMap<QString, QString> e = StreamElements(stream);
    const FakeLabel &hidden = a.Labels[Q("lbR_CorpName")];
    ASSERT_FALSE(hidden.FVisible);
    // The saved rectangle is the text area inside the label, so left moves in by 4 and width loses
    // 4 on both sides, 8 in all.
    EXPECT_EQ(e.value(Q("lbR_CorpName_Left3")).toInt(), hidden.FBounds.left() + 4);
    EXPECT_EQ(e.value(Q("lbR_CorpName_Width")).toInt(), hidden.FBounds.width() - 8);
}

TEST(ReportDesign, OlderVersionsLoadAndSaveAsVersionThree)
{
    const QByteArray picture = PictureBytes(60, 40, "PNG");
    for (const QString &v : {Q("2"), Q("")}) {
        SCOPED_TRACE("suffix '" + v.toStdString() + "'");
        Designer d;
        d.Load(OlderStream(v, picture));
        // The reported version is the suffix found in the stream, so the oldest naming gives an
        // empty string. It stays that way until the first save.
        EXPECT_EQ(d.Design.ReportVersion(), v);
        EXPECT_EQ(d.Surface.FPanel, QSize(502, 302));
        EXPECT_EQ(d.Design.PageParam().XOffset, 10);
        EXPECT_TRUE(d.Design.PageParam().ShowBackPicture);
        EXPECT_EQ(d.Design.StoredBackground(), picture);
        const FakeLabel &name = d.Labels[Q("lbR_Name")];
        EXPECT_TRUE(name.FVisible);
        // Stored left 40, top 50, width 160 and height 22 grow by the 4-pixel border: 40 - 4 = 36,
        // 50 - 4 = 46, 160 + 8 = 168 and 22 + 8 = 30.
        EXPECT_EQ(name.FBounds, QRect(36, 46, 168, 30));
        EXPECT_EQ(name.FFont.Name, Q("黑体"));
        EXPECT_EQ(name.FFont.Size, 16);

        const QMap<QString, QString> e = StreamElements(d.Save());
        EXPECT_EQ(d.Design.ReportVersion(), Q("3"));
        EXPECT_EQ(e.value(Q("PageWidth3")), Q("500"));
        EXPECT_EQ(e.value(Q("lbR_Name_Left3")), Q("40"));
        EXPECT_EQ(QByteArray::fromBase64(e.value(Q("Background3")).toLatin1()), picture);
        // The lookup is by exact key, so PageWidth3 does not count as PageWidth. Names without a
        // version suffix, such as lbR_Name_Width, are left out because they stay valid in version
        // 3.
        for (const QString &old : {Q("PageWidth"), Q("PageHeight"), Q("Background"), Q("lbR_Name_Visible"),
                                   Q("lbR_Name_Left"), Q("lbR_Name_Top")}) {
            EXPECT_FALSE(e.contains(old)) << old.toStdString();
            EXPECT_FALSE(e.contains(old + Q("2"))) << old.toStdString();
        }
    }
}

TEST(ReportDesign, BackgroundKeptChangedAndCleared)
{
    QTemporaryDir dir;
    const QByteArray stored = PictureBytes(90, 70, "JPG");
    Designer d;
    d.Load(HandMadeStream(Elements{{Q("PageWidth3"), Q("400")},
                                   {Q("PageHeight3"), Q("300")},
                                   {Q("BackFileExt"), Q(".JPG")},
                                   {Q("Background3"), Base64Encode(stored)}}));
    // Shown marked (re-encoded), stored untouched.
    EXPECT_EQ(d.Surface.FBackImage.size(), QSize(90, 70));

    // Saving with no pending change must hand back the loaded picture and the extension in its
    // original case.
    QMap<QString, QString> e = StreamElements(d.Save());
    EXPECT_EQ(QByteArray::fromBase64(e.value(Q("Background3")).toLatin1()), stored);
    EXPECT_EQ(e.value(Q("BackFileExt")), Q(".JPG"));

    // A new picture without adjusting keeps the paper; with it the panel
    // takes the picture's size and the frame follows.
    const QByteArray bigger = PictureBytes(640, 420, "PNG");
    const QString file = WriteFile(dir, Q("scan.Png"), bigger);
    d.Design.ChangeBackImage(file, false);
    EXPECT_EQ(d.Surface.FPanel, QSize(402, 302));
    d.Design.ChangeBackImage(file, true);
    // The panel takes the full 640 by 420, so the stored page width is 640 - 2 = 638. The margin
    // frame is 638 - 38 = 600 by 418 - 60 = 358.
    EXPECT_EQ(d.Surface.FPanel, QSize(640, 420));
    EXPECT_EQ(d.Surface.FMargin, QRect(19, 30, 640 - 40, 420 - 62));
    EXPECT_EQ(d.Surface.FBackImage.size(), QSize(640, 420));
    e = StreamElements(d.Save());
    EXPECT_EQ(QByteArray::fromBase64(e.value(Q("Background3")).toLatin1()), bigger);
    EXPECT_EQ(e.value(Q("BackFileExt")), Q(".Png"));
    EXPECT_EQ(e.value(Q("PageWidth3")), Q("638"));

    // The chosen file is read at saving only; afterwards the template owns it.
    QFile::remove(file);
    e = StreamElements(d.Save());
    EXPECT_EQ(QByteArray::fromBase64(e.value(Q("Background3")).toLatin1()), bigger);

    // An empty name asks for removal, kept as the marker CLEAR until a save. There is no picture
    // to adjust to, so the panel keeps its size despite the true argument.
    d.Design.ChangeBackImage(QString(), true);
    EXPECT_EQ(d.Design.BackFileName(), Q("CLEAR"));
    EXPECT_TRUE(d.Surface.FBackImage.isNull());
    EXPECT_EQ(d.Surface.FPanel, QSize(640, 420));
    const QByteArray cleared = d.Save();
    e = StreamElements(cleared);
    EXPECT_TRUE(e.value(Q("Background3")).isEmpty());
    EXPECT_TRUE(e.value(Q("BackFileExt")).isEmpty());

    Designer again;
    // Starting with an image makes the check meaningful: loading must actively clear the surface,
    // not just leave it alone.
    again.Surface.FBackImage = QImage(5, 5, QImage::Format_RGB888);
    again.Load(cleared);
    EXPECT_TRUE(again.Surface.FBackImage.isNull());
    EXPECT_TRUE(again.Design.StoredBackground().isEmpty());
}

TEST(ReportDesign, PictureFileWithoutExtensionStillCountsAsBackground)
{
    QTemporaryDir dir;
    // The name offers no extension, so the expected .jpg has to be supplied by the model for this
    // JPEG picture.
    const QString file = WriteFile(dir, Q("scan"), PictureBytes(50, 40, "JPG"));
    Designer d;
    d.Design.ChangeBackImage(file, true);
    const QByteArray stream = d.Save();
    EXPECT_EQ(StreamElements(stream).value(Q("BackFileExt")), Q(".jpg"));
    Designer e;
    e.Load(stream);
    EXPECT_FALSE(e.Surface.FBackImage.isNull());
}

TEST(ReportDesign, UnreadableInputChangesNothing)
{
    Designer d;
    d.Surface.FPanel = QSize(333, 222);
    d.Labels[Q("lbR_Name")].FBounds = QRect(7, 8, 90, 30);
    d.Design.PageParam().XOffset = 42;

    // Everything here parses except the picture, which comes last. Page, offset and label differ
    // from the values set above, so applying any of them before the picture is decoded would show.
    const QByteArray badPicture = HandMadeStream(Elements{{Q("PageWidth3"), Q("100")},
                                                          {Q("XOffset"), Q("-1")},
                                                          {Q("lbR_Name_Visible3"), Q("true")},
                                                          {Q("BackFileExt"), Q(".jpg")},
                                                          {Q("Background3"), Base64Encode("not a picture")}});
    // Two bytes are too few even for the 4-byte length field. The same designer takes both
    // streams, so its state must survive each failure.
    for (const QByteArray &stream : {QByteArray("\x01\x02", 2), badPicture}) {
        EXPECT_THROW(d.Load(stream), EStreamError);
        EXPECT_EQ(d.Surface.FPanel, QSize(333, 222));
        EXPECT_EQ(d.Labels[Q("lbR_Name")].FBounds, QRect(7, 8, 90, 30));
        EXPECT_EQ(d.Design.PageParam().XOffset, 42);
    }

    QTemporaryDir dir;
    const QString notPicture = WriteFile(dir, Q("notes.jpg"), "plain text");
    // A file that exists but is no picture raises EStreamError, a missing one EInOutError. Neither
    // may leave a pending name or resize the panel.
    EXPECT_THROW(d.Design.ChangeBackImage(notPicture, true), EStreamError);
    EXPECT_THROW(d.Design.ChangeBackImage(dir.filePath(Q("missing.png")), true), EInOutError);
    EXPECT_TRUE(d.Design.BackFileName().isEmpty());
    EXPECT_EQ(d.Surface.FPanel, QSize(333, 222));
}

TEST(ReportDesign, LoadingDropsAPendingBackgroundChange)
{
    QTemporaryDir dir;
    const QString file = WriteFile(dir, Q("a.png"), PictureBytes(30, 30, "PNG"));
    Designer d;
    d.Design.ChangeBackImage(file, false);
    // The loaded stream has no background, so if the pending a.png survived the load, the next
    // save would write it into Background3.
    d.Load(HandMadeStream(Elements{{Q("PageWidth3"), Q("100")}}));
    EXPECT_TRUE(d.Design.BackFileName().isEmpty());
    EXPECT_TRUE(StreamElements(d.Save()).value(Q("Background3")).isEmpty());
}
