/*
 * Describes three tables of the older database to the entity base class and turns the raw values
 * read from them into bytes or readable text. Each constructor registers a table name, a key field
 * and the field list. TarnwellText decodes what TarnwellBytes extracts.
 */
#include "import/TarnwellImpEntities.h"
#include "util/AnsiText.h"

TxG_DeliverAddr::TxG_DeliverAddr(TykIBConn *AIBConn) : TykEntityFB(AIBConn)
{
    FTableName = QStringLiteral("G_DeliverAddr");
    FKeyFieldName = QStringLiteral("DeliverAddrID");
    AddField('2', QStringLiteral("DeliverAddrID"));
    AddField('2', QStringLiteral("CustID"));
    AddField('1', QStringLiteral("AddrName"));
    AddField('1', QStringLiteral("CorpName"));
    AddField('1', QStringLiteral("RecvMan"));
    AddField('1', QStringLiteral("Mobile"));
    AddField('1', QStringLiteral("Tel"));
    AddField('1', QStringLiteral("Postcode"));
    AddField('1', QStringLiteral("RecvAddr"));
    for (int i = 1; i <= 6; ++i)
        AddField('1', QStringLiteral("F%1").arg(i));
    AddField('4', QStringLiteral("CDate"));
    // Index 0 matches DeliverAddrID being added first, so a field put before it would need this
    // changed too.
    FKeyIndex = 0;
}

TxS_Param::TxS_Param(TykIBConn *AIBConn) : TykEntityFB(AIBConn)
{
    FTableName = QStringLiteral("S_Param");
    FKeyFieldName = QStringLiteral("ParamID");
    AddField('2', QStringLiteral("ParamID"));
    AddField('1', QStringLiteral("ParamCode"));
    AddField('1', QStringLiteral("ValueChar"));
    AddField('3', QStringLiteral("ValueFloat"));
    AddField('5', QStringLiteral("ValueBlob"));
    FKeyIndex = 0;
}

TxS_Report::TxS_Report(TykIBConn *AIBConn) : TykEntityFB(AIBConn)
{
    FTableName = QStringLiteral("S_Report");
    FKeyFieldName = QStringLiteral("ReportID");
    AddField('2', QStringLiteral("ReportID"));
    AddField('2', QStringLiteral("AType"));
    AddField('1', QStringLiteral("ReportName"));
    AddField('4', QStringLiteral("CDate"));
    AddField('2', QStringLiteral("ASort"));
    AddField('5', QStringLiteral("AContent"));
    FKeyIndex = 0;
}

QByteArray TarnwellBytes(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QByteArray();
    if (value.typeId() == QMetaType::QByteArray)
        return value.toByteArray();
    // Latin-1 turns each character up to U+00FF back into one byte, which keeps GBK pairs whole;
    // UTF-8 would make two bytes of 0x80 and above.
    return value.toString().toLatin1();
}

QVariant TarnwellText(const QVariant &value)
{
    // Tested here as well, because TarnwellBytes returns an empty array for null and the result
    // would become an empty text.
    if (!value.isValid() || value.isNull())
        return QVariant();
    return AnsiToQString(TarnwellBytes(value));
}
