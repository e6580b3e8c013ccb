// SaveLoop killed at random moments, many times: each file it writes and
// each row it saves holds the round before the kill or the round in
// progress, whole, never parts of both and never nothing.
#include "tests/faults/FaultSupport.h"

#include "data/Entities.h"
#include "data/dmMain.h"
#include "settings/U_Param.h"
#include "settings/ykIniFile.h"
#include "templates/TemplateData.h"
#include "tests/TestSupport.h"
#include "util/ykErrors.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Starts the SaveLoop program over and over on one database and two INI files, kills it at a
// random moment and reads back what it left. The last line SaveLoop printed gives the last round
// it finished; the template, the database settings, Config.ini and Grid.ini are each compared with
// that round and the one after it. Round numbers only grow from kill to kill, and the files are
// kept between kills, so a value left from an earlier run matches neither candidate.
const char *const kColumns[] = {"RecvName", "RecvMobile", "RecvTel", "RecvZip", "RecvProv", "RecvCity",
                                "RecvDistrict", "RecvAddr", "SenderName", "ReportID", "ALabel", "CTime"};

// The round a stored state belongs to, among the candidates; 0 when it
// belongs to none of them as a whole.
int RoundOf(const QList<int> &candidates, const std::function<bool(int)> &matches)
{
    // The older round is tried first. Rounds start at 1, so 0 is free to mean no match.
    for (int g : candidates)
        if (matches(g))
            return g;
    return 0;
}

TEST(KillMidSave, EachFileIsTheOldOrTheNewRoundNeverAMix)
{
    ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
    ASSERT_EQ(DisableAutomaticSweep(TDBHelper::GetDBFile()).toStdString(), std::string());
    const QString gridIni = TestHomeDir() + QStringLiteral("/SaveLoop-Grid.ini");
    // Without leftovers from an earlier test, whatever is read after the first kill was written by
    // SaveLoop.
    QFile::remove(gridIni);
    QFile::remove(TAppParam::IniFileName());
    const QString section = QStringLiteral("\\frmSaveLoop_grdAddr_1");

    const int kills = FaultSize(20, 300);
    // Every printed seed must replay: an int parse would read those above
    // 2^31 as 0.
    quint32 seed = QRandomGenerator::global()->generate();
    if (qEnvironmentVariableIsSet("BRIVANE_FAULTS_SEED")) {
        bool ok = false;
        seed = qEnvironmentVariable("BRIVANE_FAULTS_SEED").trimmed().toUInt(&ok);
        ASSERT_TRUE(ok) << "BRIVANE_FAULTS_SEED is not a seed: " << qPrintable(qEnvironmentVariable("BRIVANE_FAULTS_SEED"));
    }
    std::printf("[figure] SaveLoop kills: %d, seed %u (BRIVANE_FAULTS_SEED repeats the moments)\n", kills, seed);
    // One wait is drawn per kill, so the same seed gives the same series of waits.
    QRandomGenerator random(seed);

    int next = 1;
    int roundsSaved = 0;
    QMap<QString, int> landedOn; // which files held the new round at a kill
    for (int k = 0; k < kills; ++k) {
        SCOPED_TRACE(QStringLiteral("kill %1, first round %2").arg(k + 1).arg(next).toStdString());
        // Wait for the first whole round of this run (the designer has
        // opened, every file exists), then let a random part of a round or
        // two go by.
        qint64 firstSavedAt = -1;
        qint64 wait = -1;
        const TRun r = RunProcess(QStringLiteral(SAVELOOP_EXE), {gridIni, QString::number(next)},
                                  [&](QProcess &p, qint64 ms) {
                                      // canReadLine takes nothing out of the output, so the line
                                      // is still there for r.out. The wait is drawn once: with the
                                      // first line seen at 850 ms and a wait of 120, the kill
                                      // comes at the first poll from 970 ms on.
                                      if (firstSavedAt < 0 && p.canReadLine()) {
                                          firstSavedAt = ms;
                                          wait = random.bounded(qint64(1), qint64(400));
                                      }
                                      return firstSavedAt >= 0 && ms >= firstSavedAt + wait;
                                  });
        ASSERT_TRUE(r.killed) << "SaveLoop ended by itself: " << r.err.toStdString();
        const QStringList saved = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_FALSE(saved.isEmpty());
        const int last = saved.last().section(QLatin1Char(' '), 1).toInt();
        // Rounds must be printed without gaps: started at 5 with three lines, the last is 5 + 3 -
        // 1 = 7. A skipped, repeated or cut-off number fails here, before it could give wrong
        // candidates.
        ASSERT_EQ(last, next + saved.size() - 1) << r.out.toStdString();
        roundsSaved += saved.size();
        // The kill can fall after a round is stored but before its line is printed, so last + 1
        // may be there in full.
        const QList<int> rounds{last, last + 1};

        // The template through the designer: one round's offsets and places.
        {
            TykIBConn conn(TykIBConnString{QString(), TDBHelper::GetDBFile(), QStringLiteral("sysdba"), QString()});
            ASSERT_TRUE(conn.ConnectDB(true)) << conn.ErrMsg().toStdString();
            TxA_Report rpt(&conn);
            ASSERT_TRUE(rpt.GetObject(QStringLiteral("RptType = 1"), {})) << rpt.ErrMsg().toStdString();
            QByteArray content;
            ASSERT_TRUE(rpt.BlobRead(QStringLiteral("Content"), content));
            TTemplateData t;
            try {
                t = TTemplateData::Load(content);
            } catch (const EykError &e) {
                FAIL() << "template unreadable: " << e.message().toStdString();
            }
            const int g = RoundOf(rounds, [&](int g) {
                // Round 1234 gives offsets 234 and -234 and every label at left 44. A template
                // without labels is refused, since the loop below would pass it unchecked.
                bool all = t.XOffset == g % 1000 && t.YOffset == -(g % 1000) && !t.Labels.isEmpty();
                for (const TTemplateLabel &l : std::as_const(t.Labels))
                    all = all && l.TextRect.left() == 10 + g % 100;
                return all;
            });
            EXPECT_NE(g, 0) << "template offsets " << t.XOffset << "/" << t.YOffset;
            // Adds 1 or 0; the key is created even for 0, so the summary also names a store that
            // never held the new round.
            landedOn[QStringLiteral("template")] += g == last + 1;

            // The database settings: one round in every value.
            TAppParam param(&conn);
            const int s = RoundOf(rounds, [&](int g) {
                return param.SendName() == QStringLiteral("发件人%1").arg(g) &&
                       param.SendAddr() == QStringLiteral("文三路%1号").arg(g) &&
                       param.RptCustomInfo() == QStringLiteral("第%1轮;").arg(g).repeated(100);
            });
            EXPECT_NE(s, 0) << param.SendName().toStdString() << " " << param.SendAddr().toStdString();
            landedOn[QStringLiteral("settings")] += s == last + 1;
        }

        // Config.ini: each value one round's, written in order.
        {
            TykIniFile ini(TAppParam::IniFileName());
            EXPECT_GT(QFileInfo(ini.FileName()).size(), 0);
            const int notify = ini.ReadString(QStringLiteral("Param"), QStringLiteral("NotifyID")).toInt();
            const QString update = ini.ReadString(QStringLiteral("Param"), QStringLiteral("UpdateID"));
            const int u = update.section(QLatin1Char('-'), 1).toInt();
            EXPECT_TRUE(rounds.contains(notify)) << notify;
            EXPECT_TRUE(rounds.contains(u)) << update.toStdString();
            // NotifyID may be a round ahead of UpdateID but not behind: after round 7, NotifyID 8
            // with UpdateID 7 passes, 7 with 8 fails.
            EXPECT_LE(u, notify);
            landedOn[QStringLiteral("Config.ini")] += notify == last + 1;
        }

        // Grid.ini: the whole layout of one round.
        {
            TykIniFile ini(gridIni);
            EXPECT_TRUE(ini.SectionExists(section));
            QList<int> widths;
            for (const char *c : kColumns)
                widths << ini.ReadString(section + QStringLiteral("\\Columns\\") + QString::fromLatin1(c),
                                         QStringLiteral("Width"))
                              .toInt();
            const int g = RoundOf(rounds, [&](int g) {
                // Round 405 gives widths 45, 46 and so on up to 56. A missing width reads as 0 and
                // matches no round, as the smallest expected width is 40.
                for (int i = 0; i < widths.size(); ++i)
                    if (widths[i] != 40 + g % 400 + i)
                        return false;
                return true;
            });
            QStringList shown;
            for (int w : std::as_const(widths))
                shown << QString::number(w);
            EXPECT_NE(g, 0) << "column widths " << shown.join(QLatin1Char(',')).toStdString() << " for rounds "
                            << last << "/" << last + 1;
            landedOn[QStringLiteral("Grid.ini")] += g == last + 1;
        }

        if (k % 5 == 4 || k == kills - 1)
            EXPECT_EQ(ValidateDatabase(TDBHelper::GetDBFile()).toStdString(), std::string());
        // Round last + 1 may already be stored, so the next run skips it; otherwise its leftovers
        // would pass for fresh writes.
        next = last + 2;
        // The EXPECT checks let the other stores of this kill be reported first; stopping here
        // keeps the next run from overwriting the failing files.
        if (HasFailure())
            break;
    }
    QStringList where;
    for (auto it = landedOn.cbegin(); it != landedOn.cend(); ++it)
        where << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
    std::printf("[figure] SaveLoop: %d rounds saved, %d kills; kills after the new round was in: %s\n", roundsSaved,
                kills, qPrintable(where.join(QStringLiteral(", "))));
    EXPECT_EQ(WindowStartsCleanly(), QString());
}

} // namespace
