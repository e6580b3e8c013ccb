#pragma once
#include <QList>
#include <QString>

#include <span>

// Which group of the page-setup dialog a field's check box sits in.
enum class TLabelGroup { Sender, Recipient, Other };

// One printable field of a waybill. The component name is the key under
// which a template stores the field; the expression is what the report
// prints for it.
struct TLabelInfo {
    QString Name;             // component name, e.g. "lbR_Name"
    QString Expression;       // report expression, e.g. [rdsMain."RecvName"]
    QString DesignCaption;    // text the design label shows
    QString DesignHint;       // tool tip of the design label (empty when none)
    QString PageSetupCaption; // caption of the page-setup check box
    TLabelGroup Group;

    // Component name of the page-setup check box: "chk" + name without "lb".
    QString CheckBoxName() const;
};

// The tick that lbCheck prints.
extern const QString kCheckMark;

// The 33 fields in the order the report builder creates them.
std::span<const TLabelInfo> LabelTable();
// The fields in the designer's order, which is also the order in which a
// template writes them.
const QList<QString> &DesignLabelOrder();
// nullptr for a name that is not a field.
const TLabelInfo *FindLabelInfo(const QString &name);
