/*
 * Runs the screen on which a template is designed. One A_Report row, FeReport, is loaded into a
 * TReportDesign that works on this window's labels and paper, and Save writes the result back;
 * ReportID 0 counts as no open template. Edits reach the screen first, then CommitChange compares
 * a fresh TDesignState with FLastState and pushes an undo step only on a difference. Undo and redo
 * come back through RestoreState. FSavedState is the picture at the last load or save, against
 * which IsModified compares. Actions that would replace or close the template go through
 * AskSaveFirst.
 */
#include "designer/RptDesignFrm.h"
#include "designer/ReportRows.h"

#include "data/Entities.h"
#include "data/dmMain.h"
#include "data/ykDataSet.h"
#include "designer/RptBackFrm.h"
#include "designer/RptManagerFrm.h"
#include "designer/RptPageSetupFrm.h"
#include "printing/PrintCalibrationFrm.h"
#include "printing/RptPreviewFrm.h"
#include "settings/U_Param.h"
#include "templates/LabelTable.h"
#include "ui/SDiMainFrm.h"
#include "util/MsgBox.h"
#include "util/SysUtils.h"
#include "util/ykErrors.h"

#include <QAction>
#include <QBuffer>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QToolBar>
#include <QUndoCommand>
#include <QUndoStack>
#include <QVBoxLayout>
#include <QWheelEvent>

const QString TfrmRptDesign::kStatusText =
    QStringLiteral("技巧：“Ctrl+箭头”移动字段，“Shift+箭头”改变字段大小。双击字段，设置字段字体");

namespace {

const QString kNewTemplateName = QStringLiteral("空模板");
const QString kDefaultDesc = QStringLiteral("快递单模板设计器");
const QString kSaveQuestion = QStringLiteral("模板已修改，是否保存？");
// The ends match the limits in SetZoomPercent, and 100 must be among them because the constructor
// selects it by value.
const int kZoomChoices[] = {50, 75, 100, 125, 150, 200};

// A whole before/after picture of the layout: page setup touches every
// field and the paper at once, and a snapshot takes all of that back.
class TDesignCommand : public QUndoCommand {
public:
    TDesignCommand(TfrmRptDesign *form, const TDesignState &before, const TDesignState &after, const QString &text)
        : QUndoCommand(text), FForm(form), FBefore(before), FAfter(after)
    {
    }
    void undo() override { FForm->RestoreState(FBefore); }
    void redo() override
    {
        // Pushed after the change was made on screen.
        if (FFirst) {
            // QUndoStack::push calls redo at once. That first call only uses up the flag; later
            // calls come from a real redo and restore the state.
            FFirst = false;
            return;
        }
        FForm->RestoreState(FAfter);
    }

private:
    // Not owned. The form is the parent of the undo stack, and the stack owns its commands.
    TfrmRptDesign *FForm;
    TDesignState FBefore;
    TDesignState FAfter;
    bool FFirst = true;
};

// The font a field has until a template brings its own. Names in neither list get 宋体, and the flag
// that sets the first list apart is also set for lbCheck.
TTemplateFont defaultFont(const QString &name)
{
    static const QStringList boldArial = {QStringLiteral("lbR_Postcode"), QStringLiteral("lbS_Postcode"),
                                          QStringLiteral("lbDataID")};
    static const QStringList arial = {QStringLiteral("lbR_Mobile"), QStringLiteral("lbR_Tel"),
                                      QStringLiteral("lbS_Tel"),    QStringLiteral("lbS_Mobile"),
                                      QStringLiteral("lbDate"),     QStringLiteral("lbD_Year"),
                                      QStringLiteral("lbD_Month"),  QStringLiteral("lbD_Day")};
    if (boldArial.contains(name))
        return {QStringLiteral("Arial"), 12, false, true, false};
    if (arial.contains(name))
        return {QStringLiteral("Arial"), 12, false, false, false};
    return {QStringLiteral("宋体"), 12, false, name == QLatin1String("lbCheck"), false};
}

} // namespace

// Builds the toolbar, paper and status bar, then the design objects, and last opens a template.
// The later steps use the members the earlier ones set.
TfrmRptDesign::TfrmRptDesign(QWidget *parent) : TfrmLocalizeSDI(parent)
{
    setObjectName(QStringLiteral("frmRptDesign"));
    setWindowTitle(QStringLiteral("设计器"));
    SetFormDesc(kDefaultDesc);

    auto makeAction = [this](const char *name, const QString &caption, const QString &tip) {
        auto *a = new QAction(caption, this);
        a->setObjectName(QString::fromLatin1(name));
        a->setToolTip(tip);
        // The shortcut works only while the focus is in this form or a child of it. That context
        // goes by the widgets the action was added to, so the form gets the action as well as the
        // toolbar.
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(a);
        tbOperate()->addAction(a);
        return a;
    };
    actManager = makeAction("actManager", QStringLiteral("快递单管理"), QStringLiteral("新建、打开、导入或导出快递单"));
    actManager->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    actSave = makeAction("actSave", QStringLiteral("保存"), QStringLiteral("保存快递单"));
    actSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    actPreview = makeAction("actPreview", QStringLiteral("预览"), QStringLiteral("保存并预览打印效果"));
    tbOperate()->addSeparator();
    actFont = makeAction("actFont", QStringLiteral("字体"), QStringLiteral("设置所选字段的字体"));
    actPageSetup = makeAction("actPageSetup", QStringLiteral("页面设置"), QStringLiteral("打印字段、纸张大小和偏移"));
    actBackground = makeAction("actBackground", QStringLiteral("背景图"), QStringLiteral("选择快递单的扫描图"));
    actCalibration = makeAction("actCalibration", QStringLiteral("打印校准"),
                                QStringLiteral("按打印机修正打印位置和比例"));
    tbOperate()->addSeparator();
    actUndo = makeAction("actUndo", QStringLiteral("撤销"), QStringLiteral("撤销上一步修改"));
    actUndo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    actRedo = makeAction("actRedo", QStringLiteral("重做"), QStringLiteral("重做撤销的修改"));
    actRedo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y));
    tbOperate()->addSeparator();
    tbOperate()->addWidget(new QLabel(QStringLiteral(" 显示比例: "), tbOperate()));
    cbZoom = new QComboBox(tbOperate());
    cbZoom->setObjectName(QStringLiteral("cbZoom"));
    for (int z : kZoomChoices)
        cbZoom->addItem(QStringLiteral("%1%").arg(z), z);
    cbZoom->setCurrentIndex(cbZoom->findData(100));
    // Choosing a zoom must not take the keys away from the selected field.
    cbZoom->setFocusPolicy(Qt::NoFocus);
    tbOperate()->addWidget(cbZoom);

    sbxPaper = new QScrollArea(this);
    sbxPaper->setObjectName(QStringLiteral("sbxPaper"));
    sbxPaper->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The panel decides its own size from paper and zoom; the scroll area must not stretch it to
    // the viewport.
    sbxPaper->setWidgetResizable(false);
    sbxPaper->setBackgroundRole(QPalette::Dark);
    pnlPaper = new TykPaperPanel;
    // The panel was created without a parent; setWidget makes the scroll area its owner.
    sbxPaper->setWidget(pnlPaper);
    // Wheel events over the paper go to eventFilter below.
    sbxPaper->viewport()->installEventFilter(this);
    ClientLayout()->addWidget(sbxPaper, 1);

    sbStatus = new QStatusBar(this);
    sbStatus->setObjectName(QStringLiteral("sbStatus"));
    sbStatus->setSizeGripEnabled(false);
    lbStatus = new QLabel(kStatusText, sbStatus);
    lbStatus->setObjectName(QStringLiteral("lbStatus"));
    sbStatus->addWidget(lbStatus, 1);
    lbMarginLegend = new TykMarginLegend(sbStatus);
    sbStatus->addPermanentWidget(lbMarginLegend);
    ClientLayout()->addWidget(sbStatus);

    FUndoStack = new QUndoStack(this);

    connect(actManager, &QAction::triggered, this, &TfrmRptDesign::OpenManager);
    connect(actSave, &QAction::triggered, this, [this] { Save(true); });
    connect(actPreview, &QAction::triggered, this, &TfrmRptDesign::Preview);
    connect(actFont, &QAction::triggered, this, &TfrmRptDesign::ChangeFont);
    connect(actPageSetup, &QAction::triggered, this, &TfrmRptDesign::PageSetup);
    connect(actBackground, &QAction::triggered, this, &TfrmRptDesign::ChooseBackground);
    connect(actCalibration, &QAction::triggered, this, [this] { TfrmPrintCalibration::Execute(this); });
    connect(actUndo, &QAction::triggered, FUndoStack, &QUndoStack::undo);
    connect(actRedo, &QAction::triggered, FUndoStack, &QUndoStack::redo);
    connect(FUndoStack, &QUndoStack::indexChanged, this, [this] { UpdateActions(); });
    // activated comes only from a choice by the user, so the setCurrentIndex in SetZoomPercent
    // does not lead back here.
    connect(cbZoom, &QComboBox::activated, this, [this](int index) { SetZoomPercent(cbZoom->itemData(index).toInt()); });

    // The dialogs are called through these members, so a caller in a position to set them can
    // replace a dialog. FFontDialogHook gets no value here, and the label then uses the field font
    // dialog.
    FManagerHook = &TfrmRptManager::EnterManager;
    FPageSetupHook = &TfrmRptPageSetup::Enter;
    FBackgroundHook = &TfrmRptBack::EnterOption;

    // Both objects must exist before the calls below: CreateLabels hands the labels to
    // FReportDesign and captures its page settings, and OpenStartReport reads into FeReport.
    FReportDesign = std::make_unique<TReportDesign>(pnlPaper);
    FeReport = std::make_unique<TxA_Report>();
    CreateLabels();
    FReportDesign->UpdateMarginShape();
    OpenStartReport();
    // Needed even though LoadDesign does the same, since OpenStartReport may end without loading
    // anything.
    UpdateActions();
}

TfrmRptDesign::~TfrmRptDesign()
{
    // The stack reports its own clearing when the base deletes it, after
    // this screen's members are gone.
    FUndoStack->disconnect(this);
}

// Creates one label for each name in DesignLabelOrder. FLabels keeps that order, and the snapshots
// pair their entries with the labels by index, so the list must not be reordered afterwards.
void TfrmRptDesign::CreateLabels()
{
    QList<IDesignLabel *> model;
    const QList<QString> &order = DesignLabelOrder();
    // Until a template places them: a tidy grid on the empty paper.
    constexpr int kRows = 11;
    for (int i = 0; i < order.size(); ++i) {
        const QString &name = order[i];
        auto *label = new TykDesignLabel(name, pnlPaper);
        if (const TLabelInfo *info = FindLabelInfo(name)) {
            label->SetCaption(info->DesignCaption);
            label->setToolTip(info->DesignHint);
        }
        label->SetFont(defaultFont(name));
        // Fills columns of 11 rows: field 12 is in column 1, row 1, and lies at x = 30 + 250 =
        // 280, y = 40 + 38 = 78.
        label->SetBounds(QRect(30 + (i / kRows) * 250, 40 + (i % kRows) * 38, 200, 28));
        connect(label, &TykDesignLabel::OnSelect, this, &TfrmRptDesign::SelectLabel);
        connect(label, &TykDesignLabel::OnDblClick, this, &TfrmRptDesign::ChangeFontOf);
        // A finished drag or key press becomes one undo step, named by what the label reports.
        connect(label, &TykDesignLabel::OnChanged, this,
                [this](TykDesignLabel *, const QString &what) { CommitChange(what); });
        FLabels.append(label);
        model.append(label);
    }
    FReportDesign->InitLabels(model);
    // The first base for comparison, so the bare grid does not count as a change.
    FLastState = FSavedState = CaptureState();
}

TykDesignLabel *TfrmRptDesign::Label(const QString &name) const
{
    for (TykDesignLabel *l : FLabels)
        if (l->Name() == name)
            return l;
    return nullptr;
}

// Tries three sources in turn: the remembered template, the user template with the lowest ASort,
// and a new copy of the seed. If the copy fails too, LoadDesign is not called and the grid from
// CreateLabels stays.
void TfrmRptDesign::OpenStartReport()
{
    // The template this seat worked on last, while it is still there; other
    // seats of a shared database keep their own.
    const TAppParam *param = AppParam();
    // 0 stands for no remembered template, also when there are no parameters at all.
    const int last = param ? param->DesignReportID() : 0;
    if (last > 0) {
        // The type is checked with the key, so a remembered number that no longer belongs to a
        // user template is passed over.
        const QVariant still = FeReport->ExecFetch(
            QStringLiteral("SELECT ReportID FROM A_Report WHERE ReportID = :ID AND RptType = :RptType"),
            {last, kUserTemplate});
        if (!still.isNull() && FeReport->GetObject(last)) {
            LoadDesign();
            return;
        }
        FeReport->Clear();
    }
    const QVariant id = FeReport->ExecFetch(
        QStringLiteral("SELECT FIRST(1) ReportID FROM A_Report WHERE RptType = :RptType ORDER BY ASort"),
        {kUserTemplate});
    if (!id.isNull() && FeReport->GetObject(id.toInt())) {
        LoadDesign();
        return;
    }
    if (CopySeedReport())
        LoadDesign();
}

void TfrmRptDesign::RememberReport()
{
    TAppParam *param = AppParam();
    if (!param || FeReport->ReportID() <= 0)
        return;
    try {
        param->SetDesignReportID(FeReport->ReportID());
    } catch (const EykError &) {
        // A settings file that cannot be written costs only the convenience
        // of reopening this template next time; the design work goes on.
    }
}

// Fills FeReport from the seed template and stores it as a new user template under a new key. On a
// failed insert the row is cleared, so that no unsaved template looks open.
bool TfrmRptDesign::CopySeedReport()
{
    TxA_Report seed;
    if (!seed.GetObject(QStringLiteral("RptType = :RptType"), {kSeedTemplate})) {
        ShowError(QStringLiteral("Report template not found!"));
        return false;
    }
    FeReport->Clear();
    FeReport->Assign(seed, true); // the content with the rest
    if (!InsertUserTemplate(*FeReport, kNewTemplateName)) {
        ShowError(FeReport->ErrMsg());
        FeReport->Clear();
        return false;
    }
    return true;
}

void TfrmRptDesign::LoadDesign()
{
    // The row was read whole, its content included.
    QByteArray content = FeReport->Content();
    SetFormDesc(FeReport->RptName());
    // QBuffer reads from the array it is given, so content has to live until the load is done.
    QBuffer stream(&content);
    stream.open(QIODevice::ReadOnly);
    try {
        FReportDesign->LoadFromStream(stream);
    } catch (const EykError &e) {
        // The fields keep what they had; the row stays the one to save into.
        ShowError(e.message());
    }
    // Comes after the load, which may have hidden the selected field.
    DropHiddenSelection();
    // The old steps hold layouts of the template that was open before; undoing one would put that
    // layout on this template.
    FUndoStack->clear();
    // Both bases are taken from the screen after the load, not from the row, so what the load made
    // of the content is the starting point.
    FLastState = FSavedState = CaptureState();
    pnlPaper->update();
    UpdateActions();
    RememberReport();
}

bool TfrmRptDesign::LoadReport(int reportId)
{
    // Read into a row of its own, which replaces FeReport only on success: a failed read leaves
    // the open template as it was.
    auto row = std::make_unique<TxA_Report>();
    if (!row->GetObject(reportId)) {
        ShowError(row->ErrMsg().isEmpty() ? QStringLiteral("快递单模板不存在或已被删除！") : row->ErrMsg());
        return false;
    }
    FeReport = std::move(row);
    LoadDesign();
    return true;
}

// Writes the design into the open row; false when there is no row or a step failed, and
// FSavedState then stays as it was. The design goes to memory first, so an error while it is being
// written out leaves the row untouched.
bool TfrmRptDesign::Save(bool showMessage)
{
    if (FeReport->ReportID() == 0)
        return false;
    QByteArray content;
    {
        TBusyCursor busy;
        QBuffer stream(&content);
        stream.open(QIODevice::WriteOnly);
        try {
            FReportDesign->SaveToStream(stream);
        } catch (const EykError &e) {
            ShowError(e.message());
            return false;
        }
    }
    // The manager may have deleted the open template. Writing into the gone
    // row would change nothing and still report success; the work is kept
    // as a new template of the same name instead.
    bool restored = false;
    if (!FeReport->Exists(QStringLiteral("ReportID = :ID"), {FeReport->ReportID()})) {
        FeReport->SetContent(content);
        // Gives FeReport a new key, so the content and time written below go to the new row. The
        // remembered number has to follow it.
        if (!InsertUserTemplate(*FeReport, FeReport->RptName())) {
            ShowError(FeReport->ErrMsg());
            return false;
        }
        restored = true;
        RememberReport();
    }
    if (!FeReport->BlobWrite(QStringLiteral("Content"), content)) {
        ShowError(FeReport->ErrMsg());
        return false;
    }
    // The row in memory takes the content only once the database has it.
    FeReport->SetContent(content);
    FeReport->SetCTime(QDateTime::currentDateTime());
    // Names the one column to write; the content has already gone through BlobWrite.
    if (!FeReport->Update(QStringLiteral("CTime"))) {
        ShowError(FeReport->ErrMsg());
        return false;
    }
    // Taken only after both writes, so a failure in either leaves the design marked as changed.
    FSavedState = CaptureState();
    // This warning appears even when showMessage is false, because the template now has another
    // key.
    if (restored)
        ShowWarning(QStringLiteral("快递单“%1”已在快递单管理中被删除，现已重新保存为新的快递单。").arg(FeReport->RptName()));
    else if (showMessage)
        ShowInfo(QStringLiteral("快递单保存成功！"));
    return true;
}

// Saves without a message, puts one made-up recipient into the print buffer and opens the preview.
// The template is passed as the buffer's tag, so a failed save ends here.
void TfrmRptDesign::Preview()
{
    TdmMain *dm = TdmMain::Instance();
    if (!dm || !Save(false))
        return;
    TykDataSet *buffer = dm->cdsCustAddr();
    // Removes earlier rows, so the sample is the only record in the preview.
    buffer->EmptyDataSet();
    buffer->SetTag(FeReport->ReportID());
    dm->G_TickPreview = TickCount();
    // In the print buffer's field order.
    const QVariantList sample = {9999,
                                 QStringLiteral("客户代码"),
                                 QStringLiteral("收件人公司"),
                                 QStringLiteral("收件人"),
                                 QStringLiteral("13912345678"),
                                 QStringLiteral("020-12345678"),
                                 QStringLiteral("123456"),
                                 QStringLiteral("国家"),
                                 QStringLiteral("省份"),
                                 QStringLiteral("城市"),
                                 QStringLiteral("区域"),
                                 QStringLiteral("街道"),
                                 QStringLiteral("收件人地址"),
                                 QStringLiteral("自定义字段1"),
                                 QStringLiteral("自定义字段2"),
                                 QStringLiteral("自定义字段3"),
                                 QStringLiteral("自定义字段4"),
                                 QStringLiteral("自定义字段5"),
                                 QStringLiteral("自定义字段6")};
    buffer->Append();
    // Values go in by position: 9999 into field 0 and the last of the 19 into field 18. A change
    // in the buffer's field order has to be made in the list too.
    for (int i = 0; i < sample.size(); ++i)
        buffer->SetFieldValue(i, sample[i]);
    buffer->Post();
    if (TfrmSDiMain *host = Host())
        host->ShowSDIForm<TfrmRptPreview>();
}

// True means that the caller may go on: nothing to save, saved, or changes given up. Cancel and a
// failed save both give false, so work is not dropped after a save that did not succeed.
bool TfrmRptDesign::AskSaveFirst()
{
    // Without a template there is no row to save into, and nothing to lose.
    if (FeReport->ReportID() == 0 || !IsModified())
        return true;
    switch (AskSaveChanges(kSaveQuestion)) {
    case MsgAnswer::Yes:
        return Save(false);
    case MsgAnswer::No:
        return true;
    case MsgAnswer::Cancel:
        break;
    }
    return false;
}

void TfrmRptDesign::OpenManager()
{
    // Goes in as the open template and comes back as the one chosen in the manager.
    int id = FeReport->ReportID();
    if (!FManagerHook || !FManagerHook(this, id) || id <= 0)
        return;
    // Asked only once a template was chosen, but before LoadReport replaces the design. Choosing
    // the open template again also reloads it, so answering No returns to the stored layout.
    if (!AskSaveFirst())
        return;
    LoadReport(id);
}

void TfrmRptDesign::PageSetup()
{
    if (!FPageSetupHook)
        return;
    // Cancel still keeps the postcode spacing the dialog applied live, so
    // whatever changed is recorded either way.
    FPageSetupHook(this, *FReportDesign);
    DropHiddenSelection();
    // Paper and offsets may have changed in the dialog, and the frame has to follow them.
    FReportDesign->UpdateMarginShape();
    pnlPaper->update();
    CommitChange(QStringLiteral("页面设置"));
}

void TfrmRptDesign::ChooseBackground()
{
    QString path;
    bool adjust = true;
    if (!FBackgroundHook || !FBackgroundHook(this, path, adjust))
        return;
    try {
        // The path is empty when the user cleared the background.
        FReportDesign->ChangeBackImage(path, adjust);
    } catch (const EykError &e) {
        ShowError(e.message());
        return;
    }
    // The picture itself cannot be taken back; steps before it keep working
    // from the paper size it gave.
    FLastState = CaptureState();
    pnlPaper->update();
    UpdateActions();
}

void TfrmRptDesign::ChangeFont()
{
    if (FCurrLabel)
        ChangeFontOf(FCurrLabel);
}

void TfrmRptDesign::ChangeFontOf(TykDesignLabel *label)
{
    if (label->ChangeFont(FFontDialogHook))
        CommitChange(QStringLiteral("字体"));
}

void TfrmRptDesign::SelectLabel(TykDesignLabel *label)
{
    // The old label is released first, so at most one is selected. Pressing the selected label
    // again skips this and only selects it anew.
    if (FCurrLabel && FCurrLabel != label)
        FCurrLabel->SetSelected(false);
    FCurrLabel = label;
    label->SetSelected(true);
    UpdateActions();
}

void TfrmRptDesign::DropHiddenSelection()
{
    // A field taken off the page cannot stay the one the keys and 字体 act on.
    if (FCurrLabel && !FCurrLabel->IsVisible()) {
        FCurrLabel->SetSelected(false);
        FCurrLabel = nullptr;
    }
}

// Turns whatever has changed on screen since FLastState into one undo step. Callers may call it
// without knowing whether anything changed: equal states push nothing, as after a field was
// dragged back to its place.
void TfrmRptDesign::CommitChange(const QString &what)
{
    const TDesignState now = CaptureState();
    if (now == FLastState)
        return;
    FUndoStack->push(new TDesignCommand(this, FLastState, now, what));
    // Has to follow the push, which takes the old FLastState as the state to go back to.
    FLastState = now;
    UpdateActions();
}

// Collects what undo can restore: the labels in the order of FLabels, the paper size and four page
// settings. The background picture is not part of it.
TDesignState TfrmRptDesign::CaptureState() const
{
    TDesignState s;
    for (const TykDesignLabel *l : FLabels)
        s.Labels.append(TReportDesign::SaveLabel(*l));
    s.PaperPanelSize = pnlPaper->PaperPanelSize();
    const TPageParam &p = FReportDesign->PageParam();
    s.XOffset = p.XOffset;
    s.YOffset = p.YOffset;
    s.Landscape = p.Landscape;
    s.ShowBackPicture = p.ShowBackPicture;
    return s;
}

void TfrmRptDesign::RestoreState(const TDesignState &state)
{
    // Entries and labels are paired by index; with unequal counts the surplus is left alone.
    for (int i = 0; i < FLabels.size() && i < state.Labels.size(); ++i) {
        TykDesignLabel *l = FLabels[i];
        const TTemplateLabel &s = state.Labels[i];
        l->SetUpdating(true);
        l->SetVisible(s.Visible);
        // The snapshot holds the text rectangle, so it is turned back into the label's outer
        // bounds.
        l->SetBounds(LabelBoundsFromText(s.TextRect));
        l->SetFont(s.Font);
        l->SetCharSpacing(s.CharSpacing);
        l->SetUpdating(false);
    }
    pnlPaper->SetPaperPanelSize(state.PaperPanelSize);
    // A reference into the design: these assignments change its page settings directly, and
    // settings not named here keep their values.
    TPageParam &p = FReportDesign->PageParam();
    p.XOffset = state.XOffset;
    p.YOffset = state.YOffset;
    p.Landscape = state.Landscape;
    p.ShowBackPicture = state.ShowBackPicture;
    FReportDesign->UpdateMarginShape();
    DropHiddenSelection();
    // Without this the next CommitChange would compare with the state before the undo and record
    // the undo itself as a new change.
    FLastState = state;
    // During undo or redo this still sees the stack's old index; indexChanged calls it again once
    // the stack has moved.
    UpdateActions();
}

bool TfrmRptDesign::IsModified() const
{
    // Compares states instead of keeping a flag, so undoing back to the saved layout counts as
    // unchanged. A named background file is tested apart, because the snapshot does not hold the
    // picture.
    return !FReportDesign->BackFileName().isEmpty() || CaptureState() != FSavedState;
}

bool TfrmRptDesign::QueryClose()
{
    return AskSaveFirst();
}

// Changes only the view: labels keep their geometry in design pixels, so no undo step arises. A
// value outside the range is limited, 30 to 50 for instance. One that is not in the list, such as
// 110, is applied as 1.1 while the box keeps its former entry.
void TfrmRptDesign::SetZoomPercent(int percent)
{
    percent = qBound(50, percent, 200);
    FZoomPercent = percent;
    const int index = cbZoom->findData(percent);
    if (index >= 0)
        cbZoom->setCurrentIndex(index);
    pnlPaper->SetZoom(percent / 100.0);
}

void TfrmRptDesign::UpdateActions()
{
    // Saving and previewing need a row to write to; the font action needs a selected field.
    const bool loaded = FeReport->ReportID() != 0;
    actSave->setEnabled(loaded);
    actPreview->setEnabled(loaded);
    actFont->setEnabled(FCurrLabel != nullptr);
    actUndo->setEnabled(FUndoStack->canUndo());
    actUndo->setToolTip(FUndoStack->canUndo() ? QStringLiteral("撤销：") + FUndoStack->undoText()
                                              : QStringLiteral("撤销上一步修改"));
    actRedo->setEnabled(FUndoStack->canRedo());
    actRedo->setToolTip(FUndoStack->canRedo() ? QStringLiteral("重做：") + FUndoStack->redoText()
                                              : QStringLiteral("重做撤销的修改"));
}

void TfrmRptDesign::ActionEnable(bool enabled)
{
    for (QAction *a : {actManager, actPageSetup, actBackground, actCalibration})
        a->setEnabled(enabled);
    if (!enabled)
        for (QAction *a : {actSave, actPreview, actFont, actUndo, actRedo})
            a->setEnabled(false);
    TfrmLocalizeSDI::ActionEnable(enabled);
}

bool TfrmRptDesign::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == sbxPaper->viewport() && event->type() == QEvent::Wheel) {
        // A positive angle scrolls up. One wheel event moves one single step, however large its
        // angle is.
        const int dy = static_cast<QWheelEvent *>(event)->angleDelta().y();
        if (dy != 0)
            sbxPaper->verticalScrollBar()->triggerAction(dy > 0 ? QAbstractSlider::SliderSingleStepSub
                                                                : QAbstractSlider::SliderSingleStepAdd);
        // Keeps the event from the scroll area, which would otherwise scroll as well. A purely
        // sideways turn ends here too, without effect.
        return true;
    }
    return TfrmLocalizeSDI::eventFilter(watched, event);
}
