/*
 * Builds a two-page dialog over a TReportDesign it holds by reference: which fields are printed,
 * the postcode spacing, paper size, print offsets and feed direction. The constructor creates both
 * pages and then LoadValues copies the design into the widgets. On OK, accept settles half-typed
 * numbers and ApplyValues writes the widgets back to the labels, the surface and the page
 * parameters. The postcode spacing also reaches its label while the value is being changed.
 * FUpdating keeps that path quiet during loading.
 */
#include "designer/RptPageSetupFrm.h"

#include "templates/LabelTable.h"
#include "templates/ReportDesign.h"
#include "templates/TemplateUnits.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// These must equal the label names in the design, since FindLabel compares them exactly. With no
// match the spacing box is disabled.
const QString kSenderPostcode = QStringLiteral("lbS_Postcode");
const QString kRecipientPostcode = QStringLiteral("lbR_Postcode");
constexpr int kCheckColumns = 2;

QSpinBox *makeSpin(QWidget *parent, const char *name, int minimum, int maximum)
{
    auto *s = new QSpinBox(parent);
    s->setObjectName(QString::fromLatin1(name));
    // A fresh QSpinBox covers 0 to 99 and clips what it is given, so the range has to be set
    // before LoadValues supplies a value.
    s->setRange(minimum, maximum);
    s->setAccelerated(true);
    s->setMinimumWidth(90);
    return s;
}

QLabel *makeNote(QWidget *parent, const QString &text)
{
    auto *l = new QLabel(text, parent);
    l->setWordWrap(true);
    return l;
}

} // namespace

// The design and its labels must outlive the dialog, which keeps a reference to the one and
// pointers to the others.
TfrmRptPageSetup::TfrmRptPageSetup(QWidget *owner, TReportDesign &design) : TfrmLocalizeDlg(owner), FDesign(design)
{
    setObjectName(QStringLiteral("frmRptPageSetup"));
    setWindowTitle(QStringLiteral("快递单页面设置"));
    SetButtonRowPlace(ButtonRowPlace::Bottom);

    auto *pages = new QTabWidget(this);
    pages->setObjectName(QStringLiteral("pgcSetup"));
    pages->addTab(CreateFieldsPage(), QStringLiteral("字段设置"));
    pages->addTab(CreatePaperPage(), QStringLiteral("页面设置"));
    ClientLayout()->addWidget(pages);

    // Needs both pages, because it sets widgets on each of them. The size is taken afterwards,
    // when the contents are complete.
    LoadValues();
    resize(sizeHint());
}

TfrmRptPageSetup::~TfrmRptPageSetup() = default;

bool TfrmRptPageSetup::Enter(QWidget *owner, TReportDesign &design)
{
    // Shows the busy cursor while the pages are built and drops it before the modal loop. By the
    // time exec reports acceptance, accept has already changed the design, so the caller needs no
    // more than the result.
    TBusyCursor busy;
    TfrmRptPageSetup dlg(owner, design);
    busy.Release();
    return dlg.exec() == QDialog::Accepted;
}

IDesignLabel *TfrmRptPageSetup::FindLabel(const QString &name) const
{
    for (IDesignLabel *label : FDesign.Labels())
        if (label->Name() == name)
            return label;
    // A template need not contain the label asked for, so callers test for null.
    return nullptr;
}

QWidget *TfrmRptPageSetup::CreateFieldsPage()
{
    // Created without a parent; adding it to the tab widget gives it one.
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsFields"));

    struct Group {
        QGroupBox *box;
        QGridLayout *grid;
        int count = 0;
    };
    auto makeGroup = [page](const QString &title, const char *name) {
        auto *box = new QGroupBox(title, page);
        box->setObjectName(QString::fromLatin1(name));
        auto *grid = new QGridLayout(box);
        grid->setHorizontalSpacing(16);
        return Group{box, grid};
    };
    Group sender = makeGroup(QStringLiteral("发件人"), "gbSender");
    Group recipient = makeGroup(QStringLiteral("收件人"), "gbRecipient");
    Group others = makeGroup(QStringLiteral("其他字段"), "gbOthers");

    for (IDesignLabel *label : FDesign.Labels()) {
        // A label missing from the table gets no check box and no place in FChecks, so ApplyValues
        // changes neither its visibility nor its position.
        const TLabelInfo *info = FindLabelInfo(label->Name());
        if (!info)
            continue;
        // Whatever is neither sender nor recipient falls into the third box, including a group
        // added to the table later.
        Group &g = info->Group == TLabelGroup::Sender      ? sender
                   : info->Group == TLabelGroup::Recipient ? recipient
                                                           : others;
        auto *check = new QCheckBox(info->PageSetupCaption, g.box);
        check->setObjectName(info->CheckBoxName());
        // Fills row by row: with two columns, the third field (count 2) goes to row 1, column 0,
        // and the fourth to row 1, column 1.
        g.grid->addWidget(check, g.count / kCheckColumns, g.count % kCheckColumns);
        ++g.count;
        // This pairing is what LoadValues and ApplyValues walk through, so a box left out of it
        // would neither show nor change its field.
        FChecks.append({label, check});
    }

    // The spacing field closes its group, under the postcode it acts on.
    auto addSpacing = [](Group &g, QSpinBox *spin, const char *labelName) {
        // Rounds up to the first free row: five fields occupy rows 0 to 2 and (5 + 1) / 2 gives 3,
        // four fields give 2, and an empty group gives 0. That is why the spacing is added after
        // the loop has counted the fields.
        const int row = (g.count + kCheckColumns - 1) / kCheckColumns;
        auto *caption = new QLabel(QStringLiteral("邮编字间距:"), g.box);
        caption->setObjectName(QString::fromLatin1(labelName));
        caption->setBuddy(spin);
        auto *line = new QHBoxLayout;
        line->addWidget(caption);
        line->addWidget(spin);
        line->addStretch(1);
        g.grid->addLayout(line, row, 0, 1, kCheckColumns);
    };
    // Extra pixels between the digits; a stored template may hold any
    // sensible value, so the range must not clip one on the way through.
    edtSPChSpace = makeSpin(sender.box, "edtSPChSpace", -99, 999);
    edtRPChSpace = makeSpin(recipient.box, "edtRPChSpace", -99, 999);
    addSpacing(sender, edtSPChSpace, "lbSPChSpace");
    addSpacing(recipient, edtRPChSpace, "lbRPChSpace");
    // A stretch on the row after the last one takes up spare height, so the check boxes stay
    // together at the top of the box.
    for (Group *g : {&sender, &recipient, &others})
        g->grid->setRowStretch(g->grid->rowCount(), 1);

    auto bindSpacing = [this](QSpinBox *spin, const QString &labelName) {
        // Looked up once and captured by the handler, so the label must exist for as long as the
        // dialog does.
        IDesignLabel *label = FindLabel(labelName);
        spin->setEnabled(label != nullptr);
        connect(spin, &QSpinBox::valueChanged, this, [this, label](int value) {
            // The seller sees the effect on the paper at once.
            if (!FUpdating && label)
                label->SetCharSpacing(value);
        });
    };
    bindSpacing(edtSPChSpace, kSenderPostcode);
    bindSpacing(edtRPChSpace, kRecipientPostcode);

    auto *right = new QVBoxLayout;
    right->addWidget(sender.box);
    right->addWidget(others.box);
    right->addStretch(1);
    auto *groups = new QHBoxLayout;
    groups->addWidget(recipient.box, 1);
    groups->addLayout(right, 1);

    auto *layout = new QVBoxLayout(page);
    layout->addLayout(groups, 1);
    layout->addWidget(makeNote(page, QStringLiteral("- 在您需要用到的字段前打勾")));
    layout->addWidget(makeNote(page, QStringLiteral("- 收件人 <字段3-6> 在 [ 客户地址->高级->字段设置 ] 中")));
    layout->addWidget(makeNote(page, QStringLiteral("- 其他字段的 <自定义> 在 [ 系统设置->发件人信息 ] 中")));
    return page;
}

QWidget *TfrmRptPageSetup::CreatePaperPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsPage"));

    auto *paper = new QGroupBox(QStringLiteral("纸张大小"), page);
    paper->setObjectName(QStringLiteral("gbPaper"));
    // In tenths of a millimetre, as the text beside the boxes says: from 1 mm up to 3276.7 mm.
    edtWidth = makeSpin(paper, "edtWidth", 10, 32767);
    edtHeight = makeSpin(paper, "edtHeight", 10, 32767);
    auto *paperGrid = new QGridLayout(paper);
    auto addSize = [paper, paperGrid](int row, const QString &caption, QSpinBox *spin) {
        auto *l = new QLabel(caption, paper);
        l->setBuddy(spin);
        paperGrid->addWidget(l, row, 0);
        paperGrid->addWidget(spin, row, 1);
        paperGrid->addWidget(new QLabel(QStringLiteral("(单位0.1毫米)"), paper), row, 2);
    };
    addSize(0, QStringLiteral("宽度:"), edtWidth);
    addSize(1, QStringLiteral("高度:"), edtHeight);
    paperGrid->setColumnStretch(3, 1);

    auto *offsets = new QGroupBox(QStringLiteral("打印偏移"), page);
    offsets->setObjectName(QStringLiteral("gbOffset"));
    // The same unit as the paper size, so the limits are 100 mm either way, and -10 stands for 1
    // mm upwards.
    edtYOffset = makeSpin(offsets, "edtYOffset", -1000, 1000);
    edtXOffset = makeSpin(offsets, "edtXOffset", -1000, 1000);
    auto *offsetGrid = new QGridLayout(offsets);
    auto addOffset = [offsets, offsetGrid](int row, const QString &caption, QSpinBox *spin, const QString &note) {
        auto *l = new QLabel(caption, offsets);
        l->setBuddy(spin);
        offsetGrid->addWidget(l, row, 0);
        offsetGrid->addWidget(spin, row, 1);
        offsetGrid->addWidget(new QLabel(note, offsets), row, 2);
    };
    addOffset(0, QStringLiteral("上下偏移:"), edtYOffset, QStringLiteral("- 负数向上移，正数向下移"));
    addOffset(1, QStringLiteral("左右偏移:"), edtXOffset, QStringLiteral("- 负数向左移，正数向右移"));
    offsetGrid->addWidget(makeNote(offsets, QStringLiteral("- 欲使打印内容向上移动 1 毫米，请在“上下偏移”中填入-10")),
                          2, 0, 1, 4);
    offsetGrid->setColumnStretch(3, 1);

    auto *feed = new QGroupBox(QStringLiteral("进纸方向"), page);
    feed->setObjectName(QStringLiteral("gbFeed"));
    rbPortrait = new QRadioButton(QStringLiteral("纵向"), feed);
    rbPortrait->setObjectName(QStringLiteral("rbPortrait"));
    rbLandscape = new QRadioButton(QStringLiteral("横向"), feed);
    rbLandscape->setObjectName(QStringLiteral("rbLandscape"));
    // A button group is exclusive by default, so choosing one direction clears the other and
    // ApplyValues can read rbLandscape alone.
    auto *feedGroup = new QButtonGroup(feed);
    feedGroup->addButton(rbPortrait);
    feedGroup->addButton(rbLandscape);
    auto *feedRow = new QHBoxLayout(feed);
    feedRow->addWidget(rbPortrait);
    feedRow->addSpacing(24);
    feedRow->addWidget(rbLandscape);
    feedRow->addStretch(1);

    chkShowBackPicture = new QCheckBox(QStringLiteral("预览时显示背景图"), page);
    chkShowBackPicture->setObjectName(QStringLiteral("chkShowBackPicture"));
    chkDataIDBarcode = new QCheckBox(QStringLiteral("数据ID打印为条码"), page);
    chkDataIDBarcode->setObjectName(QStringLiteral("chkDataIDBarcode"));
    chkDataIDBarcode->setToolTip(QStringLiteral("数据ID以 Code 128 条码填满字段的方框，号码印在条码下方"));

    auto *layout = new QVBoxLayout(page);
    layout->addWidget(paper);
    layout->addWidget(offsets);
    layout->addWidget(feed);
    layout->addWidget(chkShowBackPicture);
    layout->addWidget(chkDataIDBarcode);
    layout->addStretch(1);
    return page;
}

void TfrmRptPageSetup::LoadValues()
{
    // Setting the spacing boxes emits valueChanged; without this flag the handler would write to
    // the labels while the dialog is merely being filled.
    FUpdating = true;
    for (const auto &[label, check] : FChecks)
        check->setChecked(label->IsVisible());
    if (IDesignLabel *l = FindLabel(kSenderPostcode))
        edtSPChSpace->setValue(l->CharSpacing());
    if (IDesignLabel *l = FindLabel(kRecipientPostcode))
        edtRPChSpace->setValue(l->CharSpacing());
    // Without a surface the size boxes keep their starting value, and ApplyValues does not write a
    // size back either.
    if (IDesignSurface *surface = FDesign.Surface()) {
        const QSize panel = surface->PaperPanelSize();
        // The panel is measured in pixels and the box in tenths of a millimetre; ApplyValues
        // converts the other way.
        edtWidth->setValue(PixelsToTenthMM(panel.width()));
        edtHeight->setValue(PixelsToTenthMM(panel.height()));
    }
    const TPageParam &param = FDesign.PageParam();
    edtXOffset->setValue(param.XOffset);
    edtYOffset->setValue(param.YOffset);
    // Both buttons are set, because clearing one would not check the other and the dialog could
    // open with no direction chosen.
    rbLandscape->setChecked(param.Landscape);
    rbPortrait->setChecked(!param.Landscape);
    chkShowBackPicture->setChecked(param.ShowBackPicture);
    chkDataIDBarcode->setChecked(param.DataIDBarcode);
    FUpdating = false;
}

void TfrmRptPageSetup::ApplyValues()
{
    // May be null. Visibility, spacing and page parameters are still applied then, while the
    // position check and the paper size are left out.
    IDesignSurface *surface = FDesign.Surface();
    // Labels are brought back onto the paper as it is now, before the new
    // size takes effect.
    const QSize panel = surface ? surface->PaperPanelSize() : QSize();
    for (const auto &[label, check] : FChecks) {
        label->SetVisible(check->isChecked());
        if (!surface)
            continue;
        // Works on a copy in panel pixels. Hidden fields are checked as well, so one that is
        // switched on later lies where it can be reached.
        QRect r = label->Bounds();
        // Moves the label without resizing it: on a panel 800 wide, a label at 750 with width 100
        // would end at 850 and is moved to 700. One that ends exactly at 800 stays.
        if (r.x() + r.width() > panel.width())
            r.moveLeft(panel.width() - r.width());
        if (r.y() + r.height() > panel.height())
            r.moveTop(panel.height() - r.height());
        // Follows the right-edge test because that can produce a negative position: a label 900
        // wide on a panel of 800 is first put at -100 and then at 10. The left edge takes
        // precedence, and the same goes for the top below.
        if (r.x() < 0)
            r.moveLeft(10);
        if (r.y() < 0)
            r.moveTop(10);
        // Labels already on the paper are not given their bounds again.
        if (r != label->Bounds())
            label->SetBounds(r);
    }
    if (IDesignLabel *l = FindLabel(kSenderPostcode))
        l->SetCharSpacing(edtSPChSpace->value());
    if (IDesignLabel *l = FindLabel(kRecipientPostcode))
        l->SetCharSpacing(edtRPChSpace->value());
    // Comes after the loop, which still measured against the old panel size.
    if (surface)
        surface->SetPaperPanelSize(QSize(TenthMMToPixels(edtWidth->value()), TenthMMToPixels(edtHeight->value())));
    // A reference into the design, so these assignments take effect directly and members not named
    // here keep their values.
    TPageParam &param = FDesign.PageParam();
    param.XOffset = edtXOffset->value();
    param.YOffset = edtYOffset->value();
    param.Landscape = rbLandscape->isChecked();
    param.ShowBackPicture = chkShowBackPicture->isChecked();
    param.DataIDBarcode = chkDataIDBarcode->isChecked();
}

void TfrmRptPageSetup::accept()
{
    // A value typed but not yet committed by the spin box counts too.
    for (QSpinBox *spin : {edtSPChSpace, edtRPChSpace, edtWidth, edtHeight, edtYOffset, edtXOffset})
        spin->interpretText();
    // Must run before the base accept, which ends the modal loop; Enter's caller would otherwise
    // be told of success with the old values still in the design.
    ApplyValues();
    TfrmLocalizeDlg::accept();
}
