/*
 * Runs a small modal dialog that returns a picture path and a sizing flag, or an empty path as the
 * wish to have no picture. EnterOption builds the dialog, runs it and reads the result. Two ways
 * lead to acceptance: OK goes through accept, which checks the path, while the clear button sets
 * FCleared and closes through the base class without that check.
 */
#include "designer/RptBackFrm.h"

#include "designer/AskFileName.h"
#include "util/MsgBox.h"
#include "util/SysUtils.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfrmRptBack::TfrmRptBack(QWidget *owner) : TfrmLocalizeDlg(owner)
{
    setObjectName(QStringLiteral("frmRptBack"));
    setWindowTitle(QStringLiteral("快递单背景图"));
    SetButtonRowPlace(ButtonRowPlace::Bottom);

    auto *caption = new QLabel(QStringLiteral("背景图位置:"), this);
    edtPath = new QLineEdit(this);
    edtPath->setObjectName(QStringLiteral("edtPath"));
    edtPath->setMinimumWidth(300);
    e_SelectAll(edtPath);
    caption->setBuddy(edtPath);
    btnBrowse = new QPushButton(QStringLiteral("浏览"), this);
    btnBrowse->setObjectName(QStringLiteral("btnBrowse"));
    // Keeps Enter in the path field from pressing this button.
    btnBrowse->setAutoDefault(false);
    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(edtPath, 1);
    pathRow->addWidget(btnBrowse);

    chkAdjustSize = new QCheckBox(QStringLiteral("根据图像自动调整报表页面大小"), this);
    chkAdjustSize->setObjectName(QStringLiteral("chkAdjustSize"));
    chkAdjustSize->setChecked(true);

    auto *note1 = new QLabel(QStringLiteral("- 背景图只是为了方便字段的位置调整，并不会打印出来。"), this);
    auto *note2 = new QLabel(QStringLiteral("- 图像文件必须在PhotoShop中调为 96 像素/英寸。"), this);
    for (QLabel *n : {note1, note2})
        n->setWordWrap(true);

    ClientLayout()->addWidget(caption);
    ClientLayout()->addLayout(pathRow);
    ClientLayout()->addWidget(chkAdjustSize);
    ClientLayout()->addSpacing(8);
    ClientLayout()->addWidget(note1);
    ClientLayout()->addWidget(note2);
    ClientLayout()->addStretch(1);

    // 清除 stands apart from 确定/取消 at the left of the row: it acts at
    // once and closes the dialog.
    btnClear = new QPushButton(QStringLiteral("清除"), this);
    btnClear->setObjectName(QStringLiteral("btnClear"));
    btnClear->setAutoDefault(false);
    btnClear->setToolTip(QStringLiteral("去掉快递单的背景图"));
    ButtonRow()->insertWidget(0, btnClear);

    connect(btnBrowse, &QPushButton::clicked, this, [this] { Browse(); });
    connect(btnClear, &QPushButton::clicked, this, [this] {
        FCleared = true;
        // The base accept is called because the override would refuse to close while the path
        // field names no file.
        TfrmLocalizeDlg::accept();
    });
    resize(sizeHint().expandedTo(QSize(440, 0)));
}

TfrmRptBack::~TfrmRptBack() = default;

bool TfrmRptBack::EnterOption(QWidget *owner, QString &strPath, bool &bAdjustSize)
{
    TBusyCursor busy;
    TfrmRptBack dlg(owner);
    // The busy cursor covers only the construction and must be gone before exec waits for the
    // user.
    busy.Release();
    if (dlg.exec() != QDialog::Accepted)
        return false;
    if (dlg.Cleared()) {
        strPath.clear();
        return true;
    }
    strPath = dlg.Path();
    bAdjustSize = dlg.AdjustSize();
    return true;
}

QString TfrmRptBack::Path() const
{
    // Trimmed here so that accept tests exactly the string EnterOption hands out.
    return edtPath->text().trimmed();
}

bool TfrmRptBack::AdjustSize() const
{
    return chkAdjustSize->isChecked();
}

void TfrmRptBack::Browse()
{
    const QString file = AskFileName(
        this, {.Save = false,
               .Caption = QStringLiteral("选择背景图"),
               .Filter = QStringLiteral("图像文件 (*.jpg *.jpeg *.png *.bmp *.gif);;所有文件 (*)"),
               .DefaultSuffix = QString(),
               .PresetName = QString()});
    // An empty name leaves the typed path as it was.
    if (!file.isEmpty())
        edtPath->setText(file);
}

void TfrmRptBack::accept()
{
    // A blank path and a folder fail this test too, and the dialog stays open with the focus back
    // in the field.
    if (!QFileInfo(Path()).isFile()) {
        ShowError(QStringLiteral("您指定的文件不存在！"));
        edtPath->setFocus();
        return;
    }
    TfrmLocalizeDlg::accept();
}
