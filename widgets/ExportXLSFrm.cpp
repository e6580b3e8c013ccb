/*
 * Collects a target file name and a choice between all rows and the selected ones, then closes
 * with OK only when that name can be written to. The name lives in the edit field alone: browse(),
 * the caller and accept() go through SetFileName() and FileName(), which shows native separators
 * and trims blanks. accept() checks the path, completes the extension and asks before an
 * overwrite. The caller reads FileName() and SelectedOnly() after exec() and does the writing
 * itself.
 */
#include "widgets/ExportXLSFrm.h"
#include "util/MsgBox.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TfrmExportXLS::TfrmExportXLS(QWidget *owner) : TfrmLocalizeDlg(owner)
{
    setObjectName(QStringLiteral("frmExportXLS"));
    setWindowTitle(QStringLiteral("导出文件"));
    SetButtonRowPlace(ButtonRowPlace::Bottom);
    btnOK()->setText(QStringLiteral("导出"));

    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("文件名"), this));
    FedtFileName = new QLineEdit(this);
    FedtFileName->setObjectName(QStringLiteral("edtFileName"));
    FbtnBrowse = new QPushButton(QStringLiteral("..."), this);
    FbtnBrowse->setFixedWidth(28);
    row->addWidget(FedtFileName, 1);
    row->addWidget(FbtnBrowse);
    ClientLayout()->addLayout(row);

    auto *box = new QGroupBox(this);
    auto *boxLayout = new QVBoxLayout(box);
    FrbAll = new QRadioButton(QStringLiteral("全部数据"), box);
    FrbSelected = new QRadioButton(QStringLiteral("所选择的数据"), box);
    FrbAll->setChecked(true);
    boxLayout->addWidget(FrbAll);
    boxLayout->addWidget(FrbSelected);
    ClientLayout()->addWidget(box);
    ClientLayout()->addStretch(1);

    connect(FbtnBrowse, &QPushButton::clicked, this, &TfrmExportXLS::browse);
    resize(420, 200);
}

QString TfrmExportXLS::FileName() const
{
    return FedtFileName->text().trimmed();
}

void TfrmExportXLS::SetFileName(const QString &fileName)
{
    FedtFileName->setText(QDir::toNativeSeparators(fileName));
}

bool TfrmExportXLS::SelectedOnly() const
{
    return FrbSelected->isChecked();
}

QString TfrmExportXLS::NormalizedFileName(const QString &fileName)
{
    // Only the part after the last dot counts, in either letter case: "a.CSV" stays as it is,
    // while "list.v2" becomes "list.v2.xlsx".
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("xlsx") || suffix == QLatin1String("csv"))
        return fileName;
    return fileName + QStringLiteral(".xlsx");
}

void TfrmExportXLS::browse()
{
    QFileDialog dlg(this, QStringLiteral("导出数据"), FileName(),
                    QStringLiteral("Excel 文件 (*.xlsx);;CSV 文件 (*.csv)"));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setDefaultSuffix(QStringLiteral("xlsx"));
    dlg.selectFile(FileName());
    if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty())
        SetFileName(dlg.selectedFiles().first());
}

void TfrmExportXLS::accept()
{
    const QString name = FileName();
    const QFileInfo fi(name);
    // Relative names are refused, since they would depend on the current directory. A path ending
    // in a separator has an empty file name and fails here too.
    if (name.isEmpty() || !QDir::isAbsolutePath(name) || fi.fileName().isEmpty() || fi.isDir() ||
        !fi.absoluteDir().exists()) {
        ShowError(QStringLiteral("您选择的文件路径不正确！"));
        FedtFileName->setFocus();
        return;
    }
    // The completed name goes back into the field, so the caller's FileName() returns the very
    // name the overwrite question below is about.
    const QString target = NormalizedFileName(name);
    if (target != name)
        SetFileName(target);
    if (QFileInfo::exists(target) && !Confirm(QStringLiteral("您选择的文件已经存在，要覆盖吗？")))
        return;
    TfrmLocalizeDlg::accept();
}
