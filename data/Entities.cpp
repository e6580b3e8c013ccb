/*
 * Describes five database tables to the shared entity base class. Each constructor names its table
 * and key column, then registers the columns one by one, and a column's position in that sequence
 * is the index by which the accessors in data/Entities.h reach its value. The character given to
 * AddField is the column's kind, and it has to agree with the accessor used there: '1' text, '2'
 * integer, '3' floating point, '4' date-time, '5' bytes. No SQL is written here; the constructors
 * only fill in the description.
 */
#include "data/Entities.h"

TxA_CustAddr::TxA_CustAddr(TykIBConn *AIBConn) : TykEntityFB(AIBConn)
{
    FTableName = QStringLiteral("A_CustAddr");
    FKeyFieldName = QStringLiteral("CustAddrID");
    // Shown when the row was changed by another computer; it asks the user to refresh and try
    // again. The other entities here leave this text as the base class has it.
    FConflictText = QStringLiteral("该地址已被其他电脑修改，请刷新后重试");
    // Add a new column at the end, or renumber the accessors with it: inserting one after ALabel
    // would make CustCode(), which reads index 3, return the new column's value.
    AddField('2', QStringLiteral("CustAddrID"));
    AddField('1', QStringLiteral("OwnerType"));
    AddField('2', QStringLiteral("ALabel"));
    AddField('1', QStringLiteral("CustCode"));
    AddField('1', QStringLiteral("CorpName"));
    AddField('1', QStringLiteral("RecvName"));
    AddField('1', QStringLiteral("RecvMobile"));
    AddField('1', QStringLiteral("RecvTel"));
    AddField('1', QStringLiteral("RecvZip"));
    AddField('1', QStringLiteral("RecvCountry"));
    AddField('1', QStringLiteral("RecvProv"));
    AddField('1', QStringLiteral("RecvCity"));
    AddField('1', QStringLiteral("RecvDistrict"));
    AddField('1', QStringLiteral("RecvAddr"));
    AddField('1', QStringLiteral("F1"));
    AddField('1', QStringLiteral("F2"));
    AddField('1', QStringLiteral("F3"));
    AddField('1', QStringLiteral("F4"));
    AddField('1', QStringLiteral("F5"));
    AddField('1', QStringLiteral("F6"));
    AddField('1', QStringLiteral("BuyerMessage"));
    AddField('1', QStringLiteral("SellerMemo"));
    AddField('2', QStringLiteral("SellerFlag"));
    AddField('1', QStringLiteral("DeliveryCode"));
    AddField('2', QStringLiteral("ReportID"));
    AddField('1', QStringLiteral("SenderName"));
    AddField('1', QStringLiteral("SenderCode"));
    AddField('4', QStringLiteral("CTime"));
    // Index of the key in the list above, so CustAddrID has to stay the first field added.
    FKeyIndex = 0;
}

TxA_TransItem::TxA_TransItem(TykIBConn *AIBConn) : TykEntityFB(AIBConn)
{
    FTableName = QStringLiteral("A_TransItem");
    FKeyFieldName = QStringLiteral("TransItemID");
    AddField('2', QStringLiteral("TransItemID"));
    AddField('2', QStringLiteral("CustAddrID"));
    AddField('1', QStringLiteral("TransCode"));
    AddField('1', QStringLiteral("ItemID"));
    AddField('1', QStringLiteral("OuterID"));
    AddField('1', QStringLiteral("Title"));
    AddField('3', QStringLiteral("Price"));
    AddField('2', QStringLiteral("Quantity"));
    AddField('3', QStringLiteral("Payment"));
    AddField('4', QStringLiteral("CTime"));
    AddField('4', QStringLiteral("DeliveryTime"));
    FKeyIndex = 0;
}

TxA_DeliveryCompany::TxA_DeliveryCompany(TykIBConn *AIBConn) : TykEntityFB(AIBConn)
{
    FTableName = QStringLiteral("A_DeliveryCompany");
    FKeyFieldName = QStringLiteral("CompanyID");
    AddField('2', QStringLiteral("CompanyID"));
    AddField('1', QStringLiteral("CompCode"));
    AddField('1', QStringLiteral("CompName"));
    FKeyIndex = 0;
}

TxA_Param::TxA_Param(TykIBConn *AIBConn) : TykEntityFB(AIBConn)
{
    FTableName = QStringLiteral("A_Param");
    FKeyFieldName = QStringLiteral("ParamID");
    AddField('2', QStringLiteral("ParamID"));
    AddField('1', QStringLiteral("ParamCode"));
    AddField('1', QStringLiteral("ValueText"));
    AddField('3', QStringLiteral("ValueFloat"));
    // Registered as bytes, so it is read through bytesAt and not as text like ValueText.
    AddField('5', QStringLiteral("ValueBlob"));
    FKeyIndex = 0;
}

TxA_Report::TxA_Report(TykIBConn *AIBConn) : TykEntityFB(AIBConn)
{
    FTableName = QStringLiteral("A_Report");
    FKeyFieldName = QStringLiteral("ReportID");
    AddField('2', QStringLiteral("ReportID"));
    AddField('2', QStringLiteral("RptType"));
    AddField('1', QStringLiteral("RptName"));
    AddField('2', QStringLiteral("ASort"));
    AddField('1', QStringLiteral("SenderName"));
    AddField('1', QStringLiteral("SenderCode"));
    AddField('4', QStringLiteral("CTime"));
    AddField('5', QStringLiteral("Content"));
    FKeyIndex = 0;
}
