#pragma once
// The button strip that drives a wizard: a tab widget whose tabs are hidden
// holds the pages; the strip at the bottom of the form has help, back,
// next and cancel, keeps the form's caption on the page's caption and lets
// the form veto a page change.

#include <QStringList>
#include <QVector>
#include <QWidget>

#include <functional>

class QFrame;
class QLabel;
class QPushButton;
class QTabWidget;

class TykWizard : public QWidget {
    Q_OBJECT
public:
    // Remembers the owner form's caption of this moment: pages add theirs to it.
    explicit TykWizard(QWidget *owner);

    QTabWidget *PageControl() const { return FPageControl; }
    // Hides the tabs, marks every page visible and goes to page 0.
    void SetPageControl(QTabWidget *pages);

    QString CaptionOfHelp() const;
    void SetCaptionOfHelp(const QString &v);
    QString CaptionOfBack() const;
    void SetCaptionOfBack(const QString &v);
    QString CaptionOfNext() const { return FCaptionOfNext; }
    void SetCaptionOfNext(const QString &v);
    QString CaptionOfCancel() const;
    void SetCaptionOfCancel(const QString &v);
    QString CaptionOfFinish() const { return FCaptionOfFinish; }
    void SetCaptionOfFinish(const QString &v);
    bool HelpVisible() const { return FHelpVisible; }
    void SetHelpVisible(bool v);

    // Results the owner dialog ends with (1 is OK, 2 is cancel, as a
    // dialog's own buttons give them).
    int MR_Finish = 1;
    int MR_Cancel = 2;

    // An optional label showing the i-th tip line on page i.
    QLabel *TipPanel() const { return FTipPanel; }
    void SetTipPanel(QLabel *panel);
    QStringList Tips() const { return FTips; }
    void SetTips(const QStringList &tips);

    // Whether Next and Prev stop at a page.
    bool PageVisible(int index) const;
    void SetPageVisible(int index, bool visible);

    int ActivePage() const;
    bool Finished() const { return FFinished; }

    void Next();
    void Prev();
    void Cancel();
    void GoToPage(int index);

    QPushButton *btnHelp() const { return FbtnHelp; }
    QPushButton *btnBack() const { return FbtnBack; }
    QPushButton *btnNext() const { return FbtnNext; }
    QPushButton *btnCancel() const { return FbtnCancel; }

    std::function<void()> OnHelpClick;
    // Both start with allowChange true; clearing it keeps the page.
    std::function<void(bool &allowChange)> OnBackClick;
    std::function<void(bool &allowChange)> OnNextClick;
    // Asked before 取消 (or Esc) ends the form; clearing allowCancel keeps it
    // open on its page.
    std::function<void(bool &allowCancel)> OnCancelQuery;
    std::function<void()> OnCancelClick;
    // Asked before 完成 ends the form; clearing allowFinish keeps it open on
    // its last page (the handler says why).
    std::function<void(bool &allowFinish)> OnFinishQuery;
    std::function<void()> OnFinishClick;
    std::function<void()> OnPageChange;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeButtons();
    void endOwner(int modalResult);

    QWidget *FOwner;
    QString FOwnerCaption;
    QTabWidget *FPageControl = nullptr;
    QFrame *FLine;
    QPushButton *FbtnHelp;
    QPushButton *FbtnBack;
    QPushButton *FbtnNext;
    QPushButton *FbtnCancel;
    QString FCaptionOfNext;
    QString FCaptionOfFinish;
    bool FHelpVisible = true;
    bool FFinished = false;
    QLabel *FTipPanel = nullptr;
    QStringList FTips;
    QVector<bool> FPageVisible;
};
