#include "data/SchemaStep.h"

#include "data/ykEntityFB.h"

namespace {

struct TAddedTable {
    const char *Name;
    const char *Ddl;
};

// Each table added since the first release; the builder of the seed makes
// them through this list too, so a fresh file and an upgraded one agree.
const TAddedTable kAddedTables[] = {
    {kTradeImportedTable, "CREATE TABLE A_TradeImported ("
                          " TradeID BIGINT NOT NULL PRIMARY KEY,"
                          " CTime TIMESTAMP DEFAULT CURRENT_TIMESTAMP)"},
};

} // namespace

bool TableExists(TykIBConn &conn, const QString &table)
{
    try {
        FbStatement st(&conn.Database());
        st.Prepare(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?"));
        st.SetParam(0, table.toUpper());
        st.Execute();
        const bool found = st.Next() && st.Value(0).toInt() > 0;
        st.Close();
        return found;
    } catch (const EDatabaseError &) {
        return false;
    }
}

QString BringSchemaUpToDate(TykIBConn &conn)
{
    for (const TAddedTable &t : kAddedTables) {
        const QString name = QString::fromLatin1(t.Name);
        if (TableExists(conn, name))
            continue;
        QString why;
        try {
            // Metadata changes of the connection's transaction would be
            // committed with whatever else is pending: there is nothing
            // pending this early, and the table is usable at once.
            conn.Database().ExecuteImmediate(QString::fromLatin1(t.Ddl));
            conn.Database().CommitRetaining();
        } catch (const EDatabaseError &e) {
            why = e.Message();
            try {
                conn.Database().RollbackRetaining();
            } catch (const EDatabaseError &) {
            }
        }
        // Another seat starting at the same moment may have made it first;
        // its table serves as well as ours would.
        if (TableExists(conn, name))
            continue;
        if (!conn.ConnRec().Server.isEmpty())
            return QStringLiteral("共享数据库缺少表 %1，本机使用的数据库用户无权添加它。\n"
                                  "请数据库管理员在服务器上运行 scripts/server-setup.sh（它会补上缺少的表和权限），"
                                  "然后再启动博万单务。\n（数据库引擎：%2）")
                .arg(name, why);
        return QStringLiteral("无法在数据库中添加表 %1：%2").arg(name, why);
    }
    return QString();
}
