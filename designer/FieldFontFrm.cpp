/*
 * Edits a TTemplateFont in a modal dialog whose controls are views of one member, FFont. A user's
 * change in a control writes its own part of FFont and calls ShowFont, which puts the whole font
 * back into the controls. FShowing is up meanwhile, so the signals this raises do not come back as
 * edits. Execute presets the dialog through SetTemplateFont, runs it and copies FFont out only on
 * OK. A family the list lacks stays selectable as an extra first row, and StandIn finds the face
 * that draws in its place.
 */
#include "designer/FieldFontFrm.h"

#include "designer/DesignLabel.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRawFont>
#include <QRegularExpression>
#include <QSpinBox>
#include <QVBoxLayout>

#include <iterator>

namespace {

// Stays in the sample label when Execute gets an empty sample.
const QString kDefaultSample = QStringLiteral("收件人 AaBb 0571-88886666");
// Shortcuts only: a size between them, such as 13, can still be typed in the spin box and then has
// no row here.
constexpr int kSizes[] = {6, 7, 8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72};
constexpr int kMinSize = 1;
constexpr int kMaxSize = 999;

struct TStyle {
    const char16_t *Caption;
    bool Bold;
    bool Italic;
};
// The index in this table is also the row in lbxStyle and the row's UserRole data. The four
// entries cover every pair of Bold and Italic, so styleIndex finds a match for any font.
const TStyle kStyles[] = {
    {u"常规", false, false}, {u"倾斜", false, true}, {u"粗体", true, false}, {u"粗偏斜", true, true}};

// Faces of Windows seats that templates name in English; what stands in for
// them matters for the Chinese they print, not for their Latin letters.
const QStringList &chineseFaceNames()
{
    static const QStringList names = {
        QStringLiteral("SimSun"),          QStringLiteral("NSimSun"),          QStringLiteral("SimHei"),
        QStringLiteral("KaiTi"),           QStringLiteral("KaiTi_GB2312"),     QStringLiteral("FangSong"),
        QStringLiteral("FangSong_GB2312"), QStringLiteral("Microsoft YaHei"),  QStringLiteral("Microsoft JhengHei"),
        QStringLiteral("DengXian"),        QStringLiteral("MingLiU"),          QStringLiteral("PMingLiU"),
        QStringLiteral("YouYuan"),         QStringLiteral("LiSu"),             QStringLiteral("STSong"),
        QStringLiteral("STHeiti"),         QStringLiteral("STKaiti"),          QStringLiteral("STFangsong")};
    return names;
}

// One Han character in the name is enough, so "宋体" passes at once; "simsun" passes through the
// list, in any letter case; "Arial" passes neither test.
bool isChineseFace(const QString &family)
{
    for (const QChar c : family)
        if (c.script() == QChar::Script_Han)
            return true;
    return chineseFaceNames().contains(family, Qt::CaseInsensitive);
}

// The font database tells apart equal families of several foundries as
// "Nimbus Sans [urw]"; a template names the family alone.
QString withoutFoundry(const QString &family)
{
    // Anchored at the end, so only a closing bracket part goes, with the spaces before it: "Nimbus
    // Sans [urw]" becomes "Nimbus Sans".
    static const QRegularExpression foundry(QStringLiteral("\\s*\\[[^\\]]*\\]$"));
    return QString(family).remove(foundry);
}

QStringList installedFamilies()
{
    QStringList out;
    for (const QString &f : QFontDatabase::families()) {
        if (QFontDatabase::isPrivateFamily(f))
            continue;
        const QString name = withoutFoundry(f);
        // Without the foundry two entries can become equal; the first one stays, and letter case
        // does not make a second.
        if (!out.contains(name, Qt::CaseInsensitive))
            out << name;
    }
    return out;
}

int styleIndex(const TTemplateFont &font)
{
    for (int i = 0; i < int(std::size(kStyles)); ++i)
        if (kStyles[i].Bold == font.Bold && kStyles[i].Italic == font.Italic)
            return i;
    return 0;
}

// The first row whose UserRole equals data, or null. ShowFont hands a null on to setCurrentItem,
// which then leaves the list without a current row.
QListWidgetItem *findItem(QListWidget *list, const QVariant &data)
{
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->data(Qt::UserRole) == data)
            return list->item(i);
    return nullptr;
}

} // namespace

QString TfrmFieldFont::StandIn(const QString &family)
{
    // Empty is the answer for "nothing stands in", and FamilyDisplayText and ShowFont both test
    // for it. An empty name gets it too.
    if (family.isEmpty() || QFontDatabase::hasFamily(family))
        return QString();
    const QFont font(family);
    // The stand-in of the script the face is for: for a Chinese face the
    // face's own Latin fallback says nothing about how its text will look.
    const QString face = isChineseFace(family)
                             ? QRawFont::fromFont(font, QFontDatabase::SimplifiedChinese).familyName()
                             : QFontInfo(font).family();
    return withoutFoundry(face);
}

QString TfrmFieldFont::FamilyDisplayText(const QString &family)
{
    const QString standIn = StandIn(family);
    if (standIn.isEmpty())
        return family;
    // Both values go into one arg call, so a "%2" inside the family name is not taken for a place
    // marker.
    return QStringLiteral("%1 (替代：%2)").arg(family, standIn);
}

TfrmFieldFont::TfrmFieldFont(QWidget *owner) : TfrmLocalizeDlg(owner)
{
    setObjectName(QStringLiteral("frmFieldFont"));
    setWindowTitle(QStringLiteral("字体"));
    SetButtonRowPlace(ButtonRowPlace::Bottom);

    auto *lbFamily = new QLabel(QStringLiteral("字体(&F):"), this);
    edtFamily = new QLineEdit(this);
    edtFamily->setObjectName(QStringLiteral("edtFamily"));
    edtFamily->setReadOnly(true);
    lbxFamily = new QListWidget(this);
    lbxFamily->setObjectName(QStringLiteral("lbxFamily"));
    lbFamily->setBuddy(lbxFamily);
    // Focus meant for the read-only edit goes to the list, where the arrow keys change the choice.
    edtFamily->setFocusProxy(lbxFamily);
    for (const QString &f : installedFamilies()) {
        auto *item = new QListWidgetItem(f, lbxFamily);
        item->setData(Qt::UserRole, f);
    }

    auto *lbStyle = new QLabel(QStringLiteral("字形(&Y):"), this);
    edtStyle = new QLineEdit(this);
    edtStyle->setObjectName(QStringLiteral("edtStyle"));
    edtStyle->setReadOnly(true);
    lbxStyle = new QListWidget(this);
    lbxStyle->setObjectName(QStringLiteral("lbxStyle"));
    lbStyle->setBuddy(lbxStyle);
    edtStyle->setFocusProxy(lbxStyle);
    for (int i = 0; i < int(std::size(kStyles)); ++i) {
        auto *item = new QListWidgetItem(QString::fromUtf16(kStyles[i].Caption), lbxStyle);
        item->setData(Qt::UserRole, i);
    }

    auto *lbSize = new QLabel(QStringLiteral("大小(&S):"), this);
    edtSize = new QSpinBox(this);
    edtSize->setObjectName(QStringLiteral("edtSize"));
    // Raises the spin box's initial 0 to 1 and so emits valueChanged. The handlers are connected
    // further down, after the controls are filled, or this would already write a size into FFont.
    edtSize->setRange(kMinSize, kMaxSize);
    edtSize->setSuffix(QStringLiteral(" 磅"));
    lbSize->setBuddy(edtSize);
    lbxSize = new QListWidget(this);
    lbxSize->setObjectName(QStringLiteral("lbxSize"));
    for (int s : kSizes) {
        auto *item = new QListWidgetItem(QString::number(s), lbxSize);
        item->setData(Qt::UserRole, s);
    }

    chkUnderline = new QCheckBox(QStringLiteral("下划线(&U)"), this);
    chkUnderline->setObjectName(QStringLiteral("chkUnderline"));

    lbSubstitute = new QLabel(this);
    lbSubstitute->setObjectName(QStringLiteral("lbSubstitute"));
    lbSubstitute->setWordWrap(true);

    auto *grpSample = new QGroupBox(QStringLiteral("示例"), this);
    lbSample = new QLabel(kDefaultSample, grpSample);
    lbSample->setObjectName(QStringLiteral("lbSample"));
    lbSample->setAlignment(Qt::AlignCenter);
    // A 72-point sample is cut, not allowed to stretch the dialog.
    lbSample->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // The label's own size hint is ignored, so the box has to set the height the sample gets.
    grpSample->setFixedHeight(110);
    auto *sampleLayout = new QVBoxLayout(grpSample);
    sampleLayout->addWidget(lbSample);

    auto *grid = new QGridLayout;
    grid->addWidget(lbFamily, 0, 0);
    grid->addWidget(edtFamily, 1, 0);
    grid->addWidget(lbxFamily, 2, 0);
    grid->addWidget(lbStyle, 0, 1);
    grid->addWidget(edtStyle, 1, 1);
    grid->addWidget(lbxStyle, 2, 1);
    grid->addWidget(lbSize, 0, 2);
    grid->addWidget(edtSize, 1, 2);
    grid->addWidget(lbxSize, 2, 2);
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
    lbxFamily->setMinimumWidth(240);
    lbxFamily->setMinimumHeight(180);
    ClientLayout()->addLayout(grid, 1);
    ClientLayout()->addWidget(chkUnderline);
    ClientLayout()->addWidget(lbSubstitute);
    ClientLayout()->addWidget(grpSample);

    // Each control changes only its own part of the font: what the seller
    // leaves alone stays exactly as the template had it.
    connect(lbxFamily, &QListWidget::currentItemChanged, this, [this](QListWidgetItem *item) {
        // FShowing means that ShowFont is moving the row itself; a null item means that the
        // current row was cleared. Neither is a choice by the user.
        if (FShowing || !item)
            return;
        FFont.Name = item->data(Qt::UserRole).toString();
        ShowFont();
    });
    connect(lbxStyle, &QListWidget::currentItemChanged, this, [this](QListWidgetItem *item) {
        if (FShowing || !item)
            return;
        const TStyle &s = kStyles[item->data(Qt::UserRole).toInt()];
        FFont.Bold = s.Bold;
        FFont.Italic = s.Italic;
        ShowFont();
    });
    connect(edtSize, &QSpinBox::valueChanged, this, [this](int size) {
        if (FShowing)
            return;
        // The spin box and the size list write the same field, and ShowFont brings the other one
        // in line: typing 14 selects its row, typing 13 clears the selection.
        FFont.Size = size;
        ShowFont();
    });
    connect(lbxSize, &QListWidget::currentItemChanged, this, [this](QListWidgetItem *item) {
        if (FShowing || !item)
            return;
        FFont.Size = item->data(Qt::UserRole).toInt();
        ShowFont();
    });
    connect(chkUnderline, &QCheckBox::toggled, this, [this](bool on) {
        if (FShowing)
            return;
        FFont.Underline = on;
        ShowFont();
    });

    resize(sizeHint().expandedTo(QSize(520, 440)));
}

TfrmFieldFont::~TfrmFieldFont() = default;

// The dialog works on its own copy, so font is untouched on Cancel.
bool TfrmFieldFont::Execute(QWidget *owner, TTemplateFont &font, const QString &sample)
{
    TfrmFieldFont dlg(owner);
    dlg.SetTemplateFont(font);
    if (!sample.isEmpty())
        dlg.SetSample(sample);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    font = dlg.TemplateFont();
    return true;
}

void TfrmFieldFont::SetTemplateFont(const TTemplateFont &font)
{
    FFont = font;
    // A name the list does not hold (a face this computer lacks, or an
    // alias of one it has) is offered first, so that it stays the choice.
    QListWidgetItem *own = nullptr;
    // The extra row of an earlier call carries true in UserRole + 1. It is taken out before the
    // search, so at most one such row exists and the loop can stop at the first.
    for (int i = 0; i < lbxFamily->count(); ++i) {
        QListWidgetItem *item = lbxFamily->item(i);
        if (item->data(Qt::UserRole + 1).toBool()) {
            delete item;
            break;
        }
    }
    // Compared letter for letter: a name that differs from an installed one only in case gets its
    // own row, and the stored spelling survives.
    for (int i = 0; i < lbxFamily->count() && !own; ++i)
        if (lbxFamily->item(i)->data(Qt::UserRole).toString() == font.Name)
            own = lbxFamily->item(i);
    if (!own && !font.Name.isEmpty()) {
        // Created without the list as parent, which would append it; insertItem puts it at the top
        // and hands it to the list.
        own = new QListWidgetItem(FamilyDisplayText(font.Name));
        own->setData(Qt::UserRole, font.Name);
        own->setData(Qt::UserRole + 1, true);
        lbxFamily->insertItem(0, own);
    }
    ShowFont();
    // Works only after ShowFont, which sets the current row. An empty font name leaves no current
    // row and nothing to scroll to.
    if (QListWidgetItem *item = lbxFamily->currentItem())
        lbxFamily->scrollToItem(item, QAbstractItemView::PositionAtCenter);
}

void TfrmFieldFont::SetSample(const QString &text)
{
    lbSample->setText(text);
}

// Puts FFont into the controls without changing it.
void TfrmFieldFont::ShowFont()
{
    FShowing = true;
    QListWidgetItem *family = findItem(lbxFamily, FFont.Name);
    lbxFamily->setCurrentItem(family);
    edtFamily->setText(family ? family->text() : FFont.Name);

    const int style = styleIndex(FFont);
    lbxStyle->setCurrentRow(style);
    edtStyle->setText(lbxStyle->item(style)->text());

    // Only the display is limited: a stored size of 0 shows as 1, while FFont.Size stays 0 until
    // the user changes the size.
    edtSize->setValue(qBound(kMinSize, FFont.Size, kMaxSize));
    lbxSize->setCurrentItem(findItem(lbxSize, FFont.Size));
    chkUnderline->setChecked(FFont.Underline);

    const QString standIn = StandIn(FFont.Name);
    lbSubstitute->setVisible(!standIn.isEmpty());
    lbSubstitute->setText(standIn.isEmpty()
                              ? QString()
                              : QStringLiteral("本机没有“%1”字体，显示和打印时由“%2”代替；"
                                               "不选其他字体时，快递单保存的仍是“%1”。")
                                    .arg(FFont.Name, standIn));
    FShowing = false;
    ShowSample();
}

void TfrmFieldFont::ShowSample()
{
    // Takes the designer's own conversion from a template font to a QFont.
    lbSample->setFont(TykDesignLabel::ToQFont(FFont));
}
