#pragma once
// "快递单模板设计器": lays the printable fields of a waybill template over
// the scanned picture of the courier's empty form, and saves the template.
#include "designer/DesignLabel.h"
#include "templates/ReportDesign.h"
#include "ui/LocalizeFrm.h"

#include <QList>

#include <functional>
#include <memory>

class QAction;
class QComboBox;
class QLabel;
class QScrollArea;
class QStatusBar;
class QUndoStack;
class TxA_Report;

// Everything the user can undo: each field, the paper and the page values.
struct TDesignState {
    QList<TTemplateLabel> Labels;
    QSize PaperPanelSize;
    int XOffset = 0;
    int YOffset = 0;
    bool Landscape = false;
    bool ShowBackPicture = false;

    bool operator==(const TDesignState &) const = default;
};

class TfrmRptDesign : public TfrmLocalizeSDI {
    Q_OBJECT
public:
    explicit TfrmRptDesign(QWidget *parent = nullptr);
    ~TfrmRptDesign() override;

    // The dialogs, replaceable so that no modal window blocks a test.
    using TManagerHook = std::function<bool(QWidget *owner, int &reportId)>;
    using TPageSetupHook = std::function<bool(QWidget *owner, TReportDesign &design)>;
    using TBackgroundHook = std::function<bool(QWidget *owner, QString &path, bool &adjustSize)>;
    void SetManagerHook(TManagerHook hook) { FManagerHook = std::move(hook); }
    void SetPageSetupHook(TPageSetupHook hook) { FPageSetupHook = std::move(hook); }
    void SetBackgroundHook(TBackgroundHook hook) { FBackgroundHook = std::move(hook); }
    void SetFontDialogHook(TFontDialogHook hook) { FFontDialogHook = std::move(hook); }

    // Loads a template row into the designer; false (the user told why)
    // when the row is gone or its content cannot be read.
    bool LoadReport(int reportId);
    // Writes the template into its row; with showMessage the user hears of
    // success. False when nothing is loaded or the database refused.
    bool Save(bool showMessage);
    void Preview();
    void OpenManager();
    void PageSetup();
    void ChooseBackground();
    // The selected field's font; ChangeFontOf for any field.
    void ChangeFont();
    void ChangeFontOf(TykDesignLabel *label);

    // The layout differs from the loaded or last saved one, or a new
    // background waits for the next save.
    bool IsModified() const;
    bool QueryClose() override;
    void UpdateActions() override;
    void ActionEnable(bool enabled) override;

    // 50 … 200 percent; the stored geometry never changes with it.
    int ZoomPercent() const { return FZoomPercent; }
    void SetZoomPercent(int percent);

    TReportDesign &ReportDesign() { return *FReportDesign; }
    TPageParam &PageParam() { return FReportDesign->PageParam(); }
    const QList<TykDesignLabel *> &Labels() const { return FLabels; }
    TykDesignLabel *Label(const QString &name) const;
    TykDesignLabel *CurrLabel() const { return FCurrLabel; }
    // The row being edited; ReportID 0 when no template is loaded.
    const TxA_Report &Report() const { return *FeReport; }
    TykPaperPanel *PaperPanel() const { return pnlPaper; }
    QUndoStack *UndoStack() const { return FUndoStack; }

    TDesignState CaptureState() const;
    void RestoreState(const TDesignState &state);

    static const QString kStatusText;

    QAction *actManager;
    QAction *actSave;
    QAction *actPreview;
    QAction *actFont;
    QAction *actPageSetup;
    QAction *actBackground;
    QAction *actCalibration;
    QAction *actUndo;
    QAction *actRedo;
    QComboBox *cbZoom;
    QScrollArea *sbxPaper;
    TykPaperPanel *pnlPaper;
    QStatusBar *sbStatus;
    QLabel *lbStatus;
    TykMarginLegend *lbMarginLegend;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void CreateLabels();
    // The template this seat had open last, else the first in menu order,
    // else a new copy of the seed.
    void OpenStartReport();
    void RememberReport();
    bool CopySeedReport();
    void LoadDesign();
    void SelectLabel(TykDesignLabel *label);
    void DropHiddenSelection();
    // Records what the user just changed as one step that undo takes back.
    void CommitChange(const QString &what);
    // The unsaved-changes question; false when the user stays.
    bool AskSaveFirst();

    TykDesignLabel *FCurrLabel = nullptr;
    std::unique_ptr<TReportDesign> FReportDesign;
    std::unique_ptr<TxA_Report> FeReport;
    QList<TykDesignLabel *> FLabels;

    QUndoStack *FUndoStack;
    // The state after the last recorded step, and as loaded or saved.
    TDesignState FLastState;
    TDesignState FSavedState;
    int FZoomPercent = 100;

    TManagerHook FManagerHook;
    TPageSetupHook FPageSetupHook;
    TBackgroundHook FBackgroundHook;
    TFontDialogHook FFontDialogHook;
};
