/*
 * Holds the fixed catalogue of waybill fields and answers lookups in it. One static table ties
 * each component name to its report expression, captions and dialog group; it is built on first
 * use and not changed afterwards, so spans and pointers into it stay valid for the rest of the
 * run. A second list gives the same names in another order, for the designer and for writing
 * templates. The two are linked by name alone, so a new or renamed field has to be entered in
 * both.
 */
#include "templates/LabelTable.h"

#include <array>

// External linkage comes from the extern declaration in the header; without it a const here would
// be private to this file. The table copies the value when first used, so do not ask for the table
// from another file's static initialiser, where this string may not exist yet.
const QString kCheckMark = QStringLiteral("√");

QString TLabelInfo::CheckBoxName() const
{
    // Drops the two letters "lb", with which all the table's names begin: "lbR_Name" gives
    // "chkR_Name".
    return QStringLiteral("chk") + Name.mid(2);
}

namespace {

using G = TLabelGroup;

// A field read from the report's data set: "RecvName" becomes [rdsMain."RecvName"]. Mind the
// order: hint comes last here so that it can be left out, while the struct has it before the check
// box caption.
TLabelInfo rdsField(const char *name, const char *field, const char *caption, const char *box, G group,
                    const char *hint = "")
{
    return {QString::fromUtf8(name), QStringLiteral("[rdsMain.\"%1\"]").arg(QString::fromUtf8(field)),
            QString::fromUtf8(caption), QString::fromUtf8(hint), QString::fromUtf8(box), group};
}

// The same for a report variable, without data set or quotes: "Var_SendName" becomes
// [Var_SendName].
TLabelInfo variable(const char *name, const char *var, const char *caption, const char *box, G group,
                    const char *hint = "")
{
    return {QString::fromUtf8(name), QStringLiteral("[%1]").arg(QString::fromUtf8(var)), QString::fromUtf8(caption),
            QString::fromUtf8(hint), QString::fromUtf8(box), group};
}

const std::array<TLabelInfo, 33> &table()
{
    // The size is part of the type: an entry too many does not compile, but one too few leaves an
    // empty field at the end. Change 33 here and in the return type whenever a field is added or
    // removed.
    static const std::array<TLabelInfo, 33> t{{
        rdsField("lbDataID", "CustAddrID", "[数据ID]", "数据ID", G::Other),
        rdsField("lbR_CorpName", "CorpName", "[收件人_公司名称]", "公司名称", G::Recipient),
        rdsField("lbR_Name", "RecvName", "[收件人_姓名]", "姓名", G::Recipient),
        rdsField("lbR_Mobile", "RecvMobile", "[收件人_手机]", "手机", G::Recipient),
        rdsField("lbR_Tel", "RecvTel", "[收件人_电话]", "电话", G::Recipient),
        rdsField("lbR_Postcode", "RecvZip", "123456", "邮编", G::Recipient, " [收件人_邮编]"),
        rdsField("lbR_Addr", "RecvAddr", "[收件人_地址]", "地址", G::Recipient),
        rdsField("lbR_F1", "F1", "[收件人_字段1]", "字段1", G::Recipient),
        rdsField("lbR_F2", "F2", "[收件人_字段2]", "字段2", G::Recipient),
        rdsField("lbR_F3", "F3", "[收件人_字段3]", "字段3", G::Recipient),
        rdsField("lbR_F4", "F4", "[收件人_字段4]", "字段4", G::Recipient),
        rdsField("lbR_F5", "F5", "[收件人_字段5]", "字段5", G::Recipient),
        rdsField("lbR_F6", "F6", "[收件人_字段6]", "字段6", G::Recipient),
        rdsField("lbR_CustCode", "CustCode", "[收件人_客户代码]", "客户代码", G::Recipient),
        rdsField("lbR_Country", "RecvCountry", "[收件人_国家]", "国家", G::Recipient),
        rdsField("lbR_Prov", "RecvProv", "[收件人_省份]", "省份", G::Recipient),
        rdsField("lbR_City", "RecvCity", "[收件人_城市]", "城市", G::Recipient),
        rdsField("lbR_District", "RecvDistrict", "[收件人_区域]", "区域", G::Recipient),
        rdsField("lbR_Street", "RecvStreet", "[收件人_街道]", "街道", G::Recipient),
        variable("lbS_Company", "Var_SendCorp", "[发件人_公司名称]", "公司名称", G::Sender),
        variable("lbS_Name", "Var_SendName", "[发件人_姓名]", "姓名", G::Sender),
        variable("lbS_Mobile", "Var_SendMobile", "[发件人_手机]", "手机", G::Sender),
        variable("lbS_Tel", "Var_SendTel", "[发件人_电话]", "电话", G::Sender),
        variable("lbS_Postcode", "Var_SendZip", "123456", "邮编", G::Sender, " [发件人_邮编]"),
        variable("lbS_Addr", "Var_SendAddr", "[发件人_地址]", "地址", G::Sender),
        variable("lbSign", "Var_RptSignName", "[经手人_签名]", "签名", G::Other),
        variable("lbGoodsType", "Var_RptItemType", "[物品类型]", "物品类型", G::Other),
        variable("lbUserCustom", "Var_RptCustomInfo", "[自定义]", "自定义", G::Other),
        variable("lbDate", "Var_Date", "[日期]", "日期", G::Other),
        variable("lbD_Year", "Var_Year", "[日期_年]", "日期-年", G::Other),
        variable("lbD_Month", "Var_Month", "[日期_月]", "日期-月", G::Other),
        variable("lbD_Day", "Var_Day", "[日期_日]", "日期-日", G::Other),
        // Prints a fixed tick for ticking a box on the form.
        {QStringLiteral("lbCheck"), kCheckMark, QStringLiteral("√"), QStringLiteral("[勾选项]"),
         QStringLiteral("勾选项"), G::Other},
    }};
    return t;
}

} // namespace

std::span<const TLabelInfo> LabelTable()
{
    return table();
}

const QList<QString> &DesignLabelOrder()
{
    // Holds each of the 33 names once. The order is independent of the table's: lbDataID is first
    // there and 27th here. Nothing checks the two against each other.
    static const QList<QString> order{
        QStringLiteral("lbR_CorpName"), QStringLiteral("lbR_Name"),     QStringLiteral("lbR_Mobile"),
        QStringLiteral("lbR_Tel"),      QStringLiteral("lbR_Postcode"), QStringLiteral("lbR_Addr"),
        QStringLiteral("lbR_F1"),       QStringLiteral("lbR_F2"),       QStringLiteral("lbR_F3"),
        QStringLiteral("lbR_F4"),       QStringLiteral("lbR_F5"),       QStringLiteral("lbR_F6"),
        QStringLiteral("lbR_CustCode"), QStringLiteral("lbR_Country"),  QStringLiteral("lbR_Prov"),
        QStringLiteral("lbR_City"),     QStringLiteral("lbR_District"), QStringLiteral("lbR_Street"),
        QStringLiteral("lbS_Postcode"), QStringLiteral("lbS_Addr"),     QStringLiteral("lbS_Name"),
        QStringLiteral("lbS_Company"),  QStringLiteral("lbS_Tel"),      QStringLiteral("lbS_Mobile"),
        QStringLiteral("lbSign"),       QStringLiteral("lbGoodsType"),  QStringLiteral("lbDataID"),
        QStringLiteral("lbDate"),       QStringLiteral("lbD_Year"),     QStringLiteral("lbD_Month"),
        QStringLiteral("lbD_Day"),      QStringLiteral("lbCheck"),      QStringLiteral("lbUserCustom"),
    };
    return order;
}

// Exact match including letter case, so "lbr_name" finds nothing.
const TLabelInfo *FindLabelInfo(const QString &name)
{
    // The loop variable must stay a reference, since its address is returned; a copy would be gone
    // on return.
    for (const TLabelInfo &info : table())
        if (info.Name == name)
            return &info;
    return nullptr;
}
