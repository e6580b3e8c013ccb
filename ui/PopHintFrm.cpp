/*
 * Shows small reminder windows at the bottom right of the primary screen and plays a sound for
 * them. ShowPopHint creates a hint, enters it in a shared list, fills it and starts its slide; the
 * end of the slide starts the timer that closes it. A hint leaves the list when it closes or is
 * destroyed, and those still open at quit are freed. The sound is independent of the windows: it
 * is copied out of the resources once and handed to an external player.
 */
#include "ui/PopHintFrm.h"
#include "util/ChildProcess.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QVariantAnimation>

// The resources live in a static library: nothing would pull them into the
// program unless something refers to them. (Outside the anonymous namespace:
// the macro declares the resource's init function where it is used.)
static void initResources()
{
    // The static makes the registration run once, however often the constructor and
    // PlayNotifySound ask for it.
    static const bool done = [] {
        Q_INIT_RESOURCE(notify);
        return true;
    }();
    (void)done;
}

namespace {

QList<TfrmPopHint *> &hintList()
{
    static QList<TfrmPopHint *> list;
    return list;
}

QIcon closeIcon()
{
    QPixmap pm(15, 15);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x3e, 0x6a, 0xaa), 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4.5, 4.5), QPointF(10.5, 10.5));
    p.drawLine(QPointF(10.5, 4.5), QPointF(4.5, 10.5));
    return QIcon(pm);
}

} // namespace

TfrmPopHint::TfrmPopHint(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                          | Qt::WindowDoesNotAcceptFocus)
{
    initResources();
    setAttribute(Qt::WA_ShowWithoutActivating);
    // A hint deletes itself after closing, so pointers to it must not be used beyond that.
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(HintWidth, HintHeight);

    QFont f;
    f.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("NSimSun"),
                   QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Noto Sans CJK SC")});
    f.setPixelSize(12);
    setFont(f);

    // Everything but the painted background sits on FContent, which moves
    // up with the slide.
    FContent = new QWidget(this);
    FContent->setGeometry(0, 0, HintWidth, HintHeight);

    imgLogo = new QLabel(FContent);
    imgLogo->setGeometry(8, 16, 16, 16);

    lbText = new QLabel(FContent);
    lbText->setGeometry(8, 32, 177, 68);
    lbText->setAlignment(Qt::AlignCenter);
    lbText->setWordWrap(true);
    lbText->setTextFormat(Qt::PlainText);
    lbText->setAttribute(Qt::WA_TranslucentBackground);

    btnClose = new QToolButton(FContent);
    btnClose->setGeometry(172, 16, 15, 15);
    btnClose->setAutoRaise(true);
    btnClose->setFocusPolicy(Qt::NoFocus);
    btnClose->setIcon(closeIcon());
    btnClose->setIconSize(QSize(15, 15));
    btnClose->setToolTip(QStringLiteral("关闭提醒"));
    connect(btnClose, &QToolButton::clicked, this, &QWidget::close);

    tmrOnce = new QTimer(this);
    tmrOnce->setInterval(CloseAfterMs);
    connect(tmrOnce, &QTimer::timeout, this, &TfrmPopHint::closeTimerTick);

    FSlide = new QVariantAnimation(this);
    FSlide->setDuration(SlideMs);
    // Starts one short of the full height, so a single row of pixels shows at first.
    FSlide->setStartValue(HintHeight - 1);
    FSlide->setEndValue(0);
    connect(FSlide, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { setSlideOffset(v.toInt()); });
    // The countdown starts when the slide is done, so an undisturbed hint stays for SlideMs plus
    // CloseAfterMs.
    connect(FSlide, &QVariantAnimation::finished, tmrOnce, qOverload<>(&QTimer::start));

    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    // Uses x plus width because QRect::right() is one less: 799 for the 800 wide fallback. Hints
    // already open are not considered, so a new one takes the same spot on the same screen.
    move(area.x() + area.width() - HintWidth, area.y() + area.height() - HintHeight - BottomGap);

    // Kept so that event can hand the activation back. If a hint is active, the window it
    // remembered is taken over; that is never a hint, as each hint did the same when made, so one
    // step is enough.
    FActiveForm = QApplication::activeWindow();
    // A platform that activates hints regardless may still be handing the
    // activation back from an earlier one.
    if (auto *earlier = qobject_cast<TfrmPopHint *>(FActiveForm.data()))
        FActiveForm = earlier->FActiveForm;
}

// Covers a hint deleted without being closed. After closeEvent it is no longer listed and
// removeOne finds nothing.
TfrmPopHint::~TfrmPopHint()
{
    hintList().removeOne(this);
}

QString TfrmPopHint::Text() const
{
    return lbText->text();
}

void TfrmPopHint::SetText(const QString &text)
{
    lbText->setText(text);
}

// An empty name or one without a resource leaves pm null, which clears the logo shown before and
// returns false.
bool TfrmPopHint::SetLogo(const QString &bitmapName)
{
    QPixmap pm;
    if (!bitmapName.isEmpty())
        pm.load(QStringLiteral(":/notify/%1.png").arg(bitmapName));
    imgLogo->setPixmap(pm);
    return !pm.isNull();
}

bool TfrmPopHint::HasLogo() const
{
    return !imgLogo->pixmap().isNull();
}

void TfrmPopHint::Popup()
{
    setSlideOffset(HintHeight - 1);
    show();
    FSlide->start();
}

// The window itself stays in place; the content moves down inside it and the mask cuts off what
// lies above. At offset 40 the content starts at y 40 and the top 40 rows are masked out. At 0 the
// mask goes altogether.
void TfrmPopHint::setSlideOffset(int offset)
{
    FSlideOffset = offset;
    FContent->move(0, offset);
    if (offset > 0)
        setMask(QRegion(0, offset, HintWidth, HintHeight - offset));
    else
        clearMask();
    update();
}

void TfrmPopHint::closeTimerTick()
{
    // The timer is not single-shot, so it has to be stopped by hand after its first tick.
    tmrOnce->stop();
    close();
}

bool TfrmPopHint::event(QEvent *e)
{
    // Gives the activation back to the remembered window; without one the hint keeps it.
    if (e->type() == QEvent::WindowActivate && FActiveForm && FActiveForm != this)
        FActiveForm->activateWindow();
    return QWidget::event(e);
}

void TfrmPopHint::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The same offset as FContent, so the background and the child widgets slide as one.
    p.translate(0, FSlideOffset);
    const QRectF r(0, 0, HintWidth, HintHeight);

    QLinearGradient body(0, 0, 0, HintHeight);
    body.setColorAt(0, QColor(0xe4, 0xee, 0xfb));
    body.setColorAt(0.35, QColor(0xf6, 0xf9, 0xfe));
    body.setColorAt(1, Qt::white);
    p.fillRect(r, body);

    QLinearGradient band(0, 0, HintWidth, 0);
    band.setColorAt(0, QColor(0x2f, 0x6b, 0xc4));
    band.setColorAt(1, QColor(0x6f, 0xa3, 0xe8));
    p.fillRect(QRectF(0, 0, HintWidth, 8), band);

    p.setPen(QColor(0xc5, 0xd7, 0xef));
    p.drawLine(QPointF(8, 34.5), QPointF(HintWidth - 8, 34.5));

    QFont caption = font();
    caption.setBold(true);
    p.setFont(caption);
    p.setPen(QColor(0x3e, 0x6a, 0xaa));
    p.drawText(QRectF(28, 16, 140, 16), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("博万单务提醒"));

    p.setPen(QColor(0x7f, 0xa7, 0xd9));
    // Half a pixel inside the edge, because a pen one wide centred on 0.5 covers 0 to 1; all four
    // sides stay within the window.
    p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
}

void TfrmPopHint::closeEvent(QCloseEvent *e)
{
    QWidget::closeEvent(e);
    if (e->isAccepted()) {
        // The deletion follows later from the event loop, so the hint leaves the list here to keep
        // closed ones out of OpenPopHints.
        tmrOnce->stop();
        hintList().removeOne(this);
    }
}

TfrmPopHint *ShowPopHint(const QString &text, const QString &bitmapName)
{
    // Connected once, with the first hint. The hints have no parent that would delete them, so
    // this hook frees those still open at quit.
    static const bool hooked = [] {
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, &FreeOpenPopHints);
        return true;
    }();
    (void)hooked;

    auto *hint = new TfrmPopHint;
    hintList().append(hint);
    hint->SetText(text);
    hint->SetLogo(bitmapName);
    hint->Popup();
    return hint;
}

// This is the live list, not a copy: closing a hint while going through it changes the list
// underneath.
const QList<TfrmPopHint *> &OpenPopHints()
{
    return hintList();
}

// takeLast has already removed the hint when its destructor runs, so the removeOne there finds
// nothing.
void FreeOpenPopHints()
{
    // Each hint takes itself out of the list as it goes.
    while (!hintList().isEmpty())
        delete hintList().takeLast();
}

void PlayNotifySound()
{
    // Prepared on the first call and kept for the run. A failure is kept too, as an empty path,
    // and later calls then stay silent. The copy is needed because another process cannot read a
    // Qt resource.
    static const QString file = [] {
        initResources();
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        if (dir.isEmpty() || !QDir().mkpath(dir))
            return QString();
        const QString path = dir + QStringLiteral("/IDW_Notify.wav");
        // QFile::copy does not overwrite, so a file left from an earlier run would make it fail.
        QFile::remove(path);
        return QFile::copy(QStringLiteral(":/notify/IDW_Notify.wav"), path) ? path : QString();
    }();
    if (file.isEmpty())
        return;
    struct Player {
        const char *program;
        QStringList args;
    };
    const Player players[] = {
        {"paplay", {}},
        {"pw-play", {}},
        {"aplay", {QStringLiteral("-q")}},
    };
    // Takes the first player found in this order and goes no further, even if it fails to start.
    // With aplay the arguments are -q and then the file.
    for (const Player &p : players) {
        const QString exe = QStandardPaths::findExecutable(QString::fromLatin1(p.program));
        if (exe.isEmpty())
            continue;
        StartDetachedProgram(exe, p.args + QStringList{file});
        return;
    }
}
