#pragma once
// "字体": the font of one design field, in the terms a template stores it
// (face name, points, bold, italic, underline).
//
// Templates travel between computers, so a field often names a face this
// computer lacks ("宋体" from a Windows seat). The dialog keeps that name
// selectable and shows what stands in for it here; the name changes only
// when the seller picks another face. A stock font dialog could do neither:
// it offers only installed faces and only the styles a face brings, so it
// would open on some other face and drop the bold of a face without a bold
// cut.
#include "templates/TemplateData.h"
#include "ui/LocalizeFrm.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QSpinBox;

class TfrmFieldFont : public TfrmLocalizeDlg {
    Q_OBJECT
public:
    explicit TfrmFieldFont(QWidget *owner = nullptr);
    ~TfrmFieldFont() override;

    // Shows the dialog modally on `font`, the sample written in `sample`;
    // true with the choice in `font` on OK.
    static bool Execute(QWidget *owner, TTemplateFont &font, const QString &sample = QString());

    void SetTemplateFont(const TTemplateFont &font);
    TTemplateFont TemplateFont() const { return FFont; }
    void SetSample(const QString &text);

    // The face that draws `family` on this computer, or empty when the
    // computer has a face of that name (or alias).
    static QString StandIn(const QString &family);
    // The name as the seller reads it: "宋体 (替代：WenQuanYi Zen Hei)" for
    // a face the computer lacks, else the name itself.
    static QString FamilyDisplayText(const QString &family);

    QLineEdit *edtFamily;
    QListWidget *lbxFamily;
    QLineEdit *edtStyle;
    QListWidget *lbxStyle;
    QSpinBox *edtSize;
    QListWidget *lbxSize;
    QCheckBox *chkUnderline;
    QLabel *lbSubstitute;
    QLabel *lbSample;

private:
    void ShowFont();
    void ShowSample();

    TTemplateFont FFont;
    bool FShowing = false;
};
