/*
 * Runs the seed template tool as a separate process and checks the file it writes in two ways.
 * TTemplateData reads the raw values, which are tested against the paper and printable rectangles;
 * then a TReportDesign over fakes loads the same file, to show that the designer accepts it.
 */
#include "templates/LabelTable.h"
#include "templates/ReportDesign.h"
#include "templates/TemplateData.h"
#include "templates/TemplateUnits.h"
#include "tests/templates/TemplateFixtures.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The seed template is what every new template starts from, so each field
// must sit on the paper and the printed ones inside the printable area.
TEST(SeedTemplate, EveryFieldPlacedOnTheForm)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("seed.prp"));
    QProcess tool;
    tool.start(QStringLiteral(MAKE_SEED_TEMPLATE), {out});
    // Waits at most a minute; a tool that cannot be started also gives false here.
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    // Messages with this prefix fail the test even when the exit code is 0. The error output is
    // still unread, because the text streamed into the assertion above is evaluated only on
    // failure.
    EXPECT_FALSE(tool.readAllStandardError().contains("MakeSeedTemplate:"));

    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray stream = f.readAll();
    const TTemplateData t = TTemplateData::Load(stream);
    EXPECT_EQ(t.Version, QStringLiteral("3"));
    // Adding the 2 pixels gives the full sheet, and dividing tenths by 10 drops the fraction,
    // leaving the 210 by 148 mm of landscape A5.
    EXPECT_EQ(PixelsToTenthMM(t.PageWidth + 2) / 10, 210);
    EXPECT_EQ(PixelsToTenthMM(t.PageHeight + 2) / 10, 148);
    ASSERT_TRUE(t.HasBackground());

    const QRect paper(0, 0, t.PageWidth, t.PageHeight);
    const QRect printable(MarginPixelsH(), MarginPixelsV(), t.PageWidth - 2 * MarginPixelsH(),
                          t.PageHeight - 2 * MarginPixelsV());
    int visible = 0;
    for (const QString &name : DesignLabelOrder()) {
        SCOPED_TRACE(name.toStdString());
        const TTemplateLabel *l = t.Label(name);
        ASSERT_NE(l, nullptr);
        EXPECT_GT(l->TextRect.width(), 0);
        EXPECT_GT(l->TextRect.height(), 0);
        EXPECT_TRUE(paper.contains(l->TextRect));
        EXPECT_FALSE(l->Font.Name.isEmpty());
        EXPECT_EQ(l->Font.Size, 12);
        if (l->Visible) {
            ++visible;
            // Hidden fields need only lie on the paper, checked above.
            EXPECT_TRUE(printable.contains(l->TextRect));
        }
    }
    for (const char *common : {"lbR_Name", "lbR_Mobile", "lbR_Addr", "lbS_Name", "lbS_Mobile", "lbS_Addr"})
        EXPECT_TRUE(t.Label(QString::fromLatin1(common))->Visible) << common;
    EXPECT_GE(visible, 10);

    // The designer opens it: the background shows at the paper panel's size.
    FakeSurface surface;
    FakeLabels labels;
    TReportDesign design(&surface);
    design.InitLabels(labels.List());
    // readAll left the file at its end, so it must be rewound before the designer reads it.
    f.seek(0);
    design.LoadFromStream(f);
    EXPECT_EQ(surface.FBackImage.size(), surface.FPanel);
}
