#pragma once
// The export dialog "导出文件": the file to write and whether all rows or
// only the selected ones go into it.

#include "ui/LocalizeFrm.h"

class QLineEdit;
class QPushButton;
class QRadioButton;

class TfrmExportXLS : public TfrmLocalizeDlg {
    Q_OBJECT
public:
    explicit TfrmExportXLS(QWidget *owner = nullptr);

    QString FileName() const;
    void SetFileName(const QString &fileName);
    bool SelectedOnly() const;

    QLineEdit *edtFileName() const { return FedtFileName; }
    QPushButton *btnBrowse() const { return FbtnBrowse; }
    QRadioButton *rbAll() const { return FrbAll; }
    QRadioButton *rbSelected() const { return FrbSelected; }

    // 导出: the folder must exist, an existing file is only replaced when
    // the user agrees.
    void accept() override;

    // A name whose extension is neither of the written kinds gets ".xlsx".
    static QString NormalizedFileName(const QString &fileName);

private:
    void browse();

    QLineEdit *FedtFileName;
    QPushButton *FbtnBrowse;
    QRadioButton *FrbAll;
    QRadioButton *FrbSelected;
};
