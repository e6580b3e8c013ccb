#include "printing/PrintCommand.h"
#include "data/FbClient.h"
#include "data/dmMain.h"
#include "printing/PrintRequest.h"
#include "settings/U_Param.h"
#include "util/MsgBox.h"
#include "util/SysUtils.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QList>
#include <QString>
#include <QTextLayout>

#include <cstdio>
#include <thread>

namespace {

int print(int argc, char **argv, const QString &pdfFile, int templateId, const QList<int> &ids)
{
    DrawOffscreenWithoutDisplay();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Brivane"));
    // The first text laid out reads the system's font configuration and
    // opens the fonts, some 20 ms: done beside the opening of the database.
    std::jthread fonts([] {
        QTextLayout layout(QStringLiteral("收件人 Aa 0123"), QFont(QStringLiteral("SimSun")));
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
    });
    SendMessagesToStandardError();
    // Each address is read once: a small cache keeps a batch of any length
    // at the memory of a short one.
    SetEmbeddedCachePages(128);
    RegisterAppParamService();
    TdmMain dm;
    if (!dm.DBConnected()) {
        std::fprintf(stderr, "%s\n", qPrintable(ConnectFailureText(dm.ErrMessage())));
        return 1;
    }
    if (!dm.SeedCopiedText().isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(dm.SeedCopiedText()));
    const QString err = PrintAddressesToPdf(pdfFile, templateId, ids);
    if (!err.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(err));
        return 1;
    }
    return 0;
}

} // namespace

int RunPrintCommand(int argc, char **argv, const char *pdfFile, const char *templateId, const char *ids,
                    int (*usageError)(const char *what))
{
    if (!pdfFile || !templateId)
        return usageError("--print-pdf 需要输出文件和 --template 模板编号。");
    bool ok = false;
    const int tpl = QByteArray(templateId).toInt(&ok);
    if (!ok || tpl <= 0)
        return usageError("--template 需要一个模板编号。");
    QList<int> idList;
    for (const QByteArray &part : QByteArray(ids ? ids : "").split(',')) {
        if (part.trimmed().isEmpty())
            continue;
        const int id = part.trimmed().toInt(&ok);
        if (!ok)
            return usageError("--ids 需要以逗号分隔的数据ID。");
        idList << id;
    }
    // An empty list from a script means an empty selection, not "all".
    if (ids && idList.isEmpty()) {
        std::fprintf(stderr, "%s\n", NothingToPrintText().toLocal8Bit().constData());
        return 1;
    }
    InitFirebirdEnvironment();
    const int rc = print(argc, argv, QString::fromLocal8Bit(pdfFile), tpl, idList);
    ShutdownFirebird();
    return rc;
}
