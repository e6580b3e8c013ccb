#pragma once
#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QTimer;
class QToolButton;
class QVariantAnimation;

// A small always-on-top note that slides up in the bottom right corner of
// the screen and closes itself after a while. It never takes the keyboard
// focus from the window the user is working in. UI thread only.
class TfrmPopHint : public QWidget
{
    Q_OBJECT
public:
    static constexpr int HintWidth = 193;
    static constexpr int HintHeight = 108;
    // Space kept free above the bottom of the screen's work area.
    static constexpr int BottomGap = 27;
    static constexpr int SlideMs = 400;
    static constexpr int CloseAfterMs = 30000;

    explicit TfrmPopHint(QWidget *parent = nullptr);
    ~TfrmPopHint() override;

    QString Text() const;
    void SetText(const QString &text);
    // Loads the named picture resource ("IDB_Brivane", "IDB_Taobao") as the
    // logo; an unknown name leaves the logo empty. Returns whether it loaded.
    bool SetLogo(const QString &bitmapName);
    bool HasLogo() const;

    // Places the hint and slides it in; the close timer starts when the
    // slide has ended.
    void Popup();

    QVariantAnimation *SlideAnimation() const { return FSlide; }
    QTimer *CloseTimer() const { return tmrOnce; }

protected:
    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void setSlideOffset(int offset);
    void closeTimerTick();

    QWidget *FContent;
    QLabel *imgLogo;
    QLabel *lbText;
    QToolButton *btnClose;
    QTimer *tmrOnce;
    QVariantAnimation *FSlide;
    // Rows of the hint still hidden below its final place while it slides.
    int FSlideOffset = 0;
    // The window that was active when the hint appeared; it gets its
    // activation back should the hint be activated anyway.
    QPointer<QWidget> FActiveForm;
};

// Shows a hint with the text and the named logo; the hint frees itself when
// it closes. Returns the hint, which stays valid only while it is open.
TfrmPopHint *ShowPopHint(const QString &text, const QString &bitmapName);

// The hints now open, oldest first.
const QList<TfrmPopHint *> &OpenPopHints();

// Destroys the hints still open; for shutdown (also run on aboutToQuit).
void FreeOpenPopHints();

// Plays the notify chime without waiting, through the desktop's sound
// player when one is installed; silent otherwise.
void PlayNotifySound();
