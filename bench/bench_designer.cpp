// The template designer on a template whose background is a scanned form of
// about 1 MB: opening the screen until it is painted, and dragging one field
// across the form with 100 mouse moves, each painted before the next.

#include "designer/RptDesignFrm.h"
#include "data/Entities.h"
#include "data/FbClient.h"
#include "data/dmMain.h"
#include "settings/U_Param.h"
#include "ui/SDiMainFrm.h"
#include "util/MsgBox.h"
#include "util/SysUtils.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Noise does not compress: a form-sized JPEG of this kind is about 1 MB.
QByteArray scannedForm()
{
    // This format keeps each pixel as one 32-bit QRgb, which is what lets a scan line be written
    // through a QRgb pointer.
    QImage image(1600, 1100, QImage::Format_RGB32);
    // The fixed seed gives the same picture on every run, so timings can be compared.
    QRandomGenerator rng(7);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // v lies between 180 and 255. Green loses at most 19 and blue at most 39, so the
            // lowest value is 141 and no channel leaves the range 0 to 255.
            const int v = 180 + int(rng.bounded(76));
            line[x] = qRgb(v, v - int(rng.bounded(20)), v - int(rng.bounded(40)));
        }
    }
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    image.save(&buf, "JPG", 92);
    return bytes;
}

// The program's window on a temporary home whose template already has the scanned form as its
// saved background. Shared by both benchmarks and built when the first of them asks for it.
struct World {
    QTemporaryDir home;
    std::unique_ptr<TdmMain> dm;
    std::unique_ptr<TfrmSDiMain> host;
    qint64 pictureBytes = 0;

    World()
    {
        qputenv("HOME", home.path().toLocal8Bit());
        QDir().mkpath(DocumentsDir() + QStringLiteral("Brivane"));
        QFile::copy(QStringLiteral(BRIVANE_SEED_DB), TDBHelper::GetDBFile());
        QFile::setPermissions(TDBHelper::GetDBFile(), QFile::ReadOwner | QFile::WriteOwner);
        RegisterAppParamService();
        dm = std::make_unique<TdmMain>();
        // Nobody is there to answer a message box, and it would hold the benchmark up. The text
        // goes to standard error instead, and the answer is false.
        SetMsgBoxHandler([](MsgKind, const QString &, const QString &text) {
            std::fprintf(stderr, "bench_designer: %s\n", qPrintable(text));
            return false;
        });
        host = std::make_unique<TfrmSDiMain>();
        host->resize(1280, 800);
        host->show();

        const QString file = home.path() + QStringLiteral("/form.jpg");
        QFile f(file);
        const QByteArray picture = scannedForm();
        pictureBytes = picture.size();
        if (!f.open(QIODevice::WriteOnly) || f.write(picture) != picture.size())
            std::exit(1);
        // Writes out what QFile still has buffered, so that the whole picture is on disk when
        // ChooseBackground() needs it.
        f.close();
        // The first opening makes the template; it takes the form and keeps it.
        TfrmRptDesign *d = host->ShowSDIForm<TfrmRptDesign>();
        // Supplies the path without asking a user. The hook holds `file`, a local, by reference,
        // so it may be called only while this constructor runs.
        d->SetBackgroundHook([&file](QWidget *, QString &path, bool &adjust) {
            path = file;
            adjust = true;
            return true;
        });
        d->ChooseBackground();
        // Without the saved background the benchmarks would measure another template than they
        // claim, so a failure ends the program.
        if (!d->Save(false))
            std::exit(1);
        host->CloseWindow();
    }
};

World &world()
{
    static World w;
    return w;
}

void BM_OpenDesignerWithBackground(benchmark::State &state)
{
    World &w = world();
    for (auto _ : state) {
        TfrmRptDesign *d = w.host->ShowSDIForm<TfrmRptDesign>();
        // Both repaints draw at once, so the pass ends with the screen and its paper painted, not
        // with paint events waiting.
        d->repaint();
        d->PaperPanel()->repaint();
        // Closing the screen and handling the events left over make the next opening possible but
        // are not part of what is measured.
        state.PauseTiming();
        w.host->CloseWindow();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["picture_kB"] = double(w.pictureBytes) / 1024.0;
}

void send(QWidget *to, QEvent::Type type, const QPoint &global, Qt::MouseButtons buttons)
{
    // Worked out anew for each event: the label moves during the drag, so one point on the screen
    // has a different local position each time.
    const QPointF local = to->mapFromGlobal(global);
    QMouseEvent e(type, local, QPointF(global), Qt::LeftButton, buttons, Qt::NoModifier);
    // Delivered before the call returns and not through the event queue, so no moves are merged
    // and the event can live on the stack.
    QApplication::sendEvent(to, &e);
}

void BM_Drag100Moves(benchmark::State &state)
{
    World &w = world();
    // Opens the designer itself, outside the timed loop, so this benchmark also works when it is
    // the only one chosen.
    TfrmRptDesign *d = w.host->ShowSDIForm<TfrmRptDesign>();
    QApplication::processEvents();
    TykDesignLabel *l = d->Label(QStringLiteral("lbR_Addr"));
    for (auto _ : state) {
        const QPoint start = l->mapToGlobal(l->rect().center());
        send(l, QEvent::MouseButtonPress, start, Qt::LeftButton);
        for (int i = 1; i <= 100; ++i) {
            // The pointer sweeps up to 196 pixels across and 72 down: move 1 is at (4, 3), move 49
            // at (196, 72), moves 50 and 100 back at (0, 0). The drag so ends where it began, and
            // the next pass starts alike.
            send(l, QEvent::MouseMove, start + QPoint(i % 50 * 4, i % 25 * 3), Qt::LeftButton);
            // Draws the form under the label after each move; left to update(), several moves
            // could share one painting.
            l->parentWidget()->repaint();
        }
        send(l, QEvent::MouseButtonRelease, start, Qt::NoButton);
    }
}

} // namespace

BENCHMARK(BM_OpenDesignerWithBackground)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Drag100Moves)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char **argv)
{
    // Has to precede QApplication, which picks its platform plugin when constructed. The widgets
    // come later still, when a benchmark first calls world().
    qputenv("QT_QPA_PLATFORM", "offscreen");
    InitFirebirdEnvironment();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
