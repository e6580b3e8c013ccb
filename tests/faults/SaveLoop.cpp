// Saves, over and over until it is killed, with the program's own classes:
// a waybill template through the designer, the database settings, two
// installation settings in Config.ini and a grid layout in Grid.ini. Every
// value of round g carries g, so a reader can tell one round from another
// and a file holding two rounds at once. After each whole round it prints
// "saved g".
//
//   SaveLoop GRID_INI FIRST_ROUND
//
// The database is the program's own (UserData.fdb in the documents folder).
#include "data/Entities.h"
#include "data/dmMain.h"
#include "designer/RptDesignFrm.h"
#include "settings/U_Param.h"
#include "ui/SDiMainFrm.h"
#include "util/MsgBox.h"
#include "widgets/ykDBGrid.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

const char *const kColumns[] = {"RecvName", "RecvMobile", "RecvTel", "RecvZip", "RecvProv", "RecvCity",
                                "RecvDistrict", "RecvAddr", "SenderName", "ReportID", "ALabel", "CTime"};

int fail(const QString &why)
{
    std::fprintf(stderr, "SaveLoop: %s\n", qPrintable(why));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 3)
        return fail(QStringLiteral("usage: SaveLoop GRID_INI FIRST_ROUND"));
    const QString gridIni = QString::fromLocal8Bit(argv[1]);
    const int first = QByteArray(argv[2]).toInt();
    // Nobody answers; a box means the save failed and the round is not whole.
    SetMsgBoxHandler([](MsgKind, const QString &, const QString &text) {
        std::fprintf(stderr, "SaveLoop: %s\n", qPrintable(text));
        std::_Exit(2);
        return false;
    });

    RegisterAppParamService();
    TdmMain dm;
    if (!dm.DBConnected())
        return fail(dm.ErrMessage());
    TAppParam *param = AppParam();

    TfrmSDiMain host;
    host.resize(1000, 700);
    host.show();
    auto *designer = host.ShowSDIForm<TfrmRptDesign>();
    if (!designer || designer->Report().ReportID() == 0)
        return fail(QStringLiteral("no template in the designer"));

    TykDBGrid grid;
    grid.SetIniFileName(gridIni);
    for (const char *c : kColumns)
        grid.AddColumn(QString::fromLatin1(c), QString::fromLatin1(c));
    const QString section = QStringLiteral("\\frmSaveLoop_grdAddr_1");

    for (int g = first;; ++g) {
        TDesignState state = designer->CaptureState();
        state.XOffset = g % 1000;
        state.YOffset = -(g % 1000);
        for (int i = 0; i < state.Labels.size(); ++i)
            state.Labels[i].TextRect.moveTo(10 + g % 100, 10 + i);
        designer->RestoreState(state);
        if (!designer->Save(false))
            return fail(QStringLiteral("template not saved"));

        param->SetSendName(QStringLiteral("发件人%1").arg(g));
        param->SetSendAddr(QStringLiteral("文三路%1号").arg(g));
        // Long, yet within the column for any round a run reaches.
        param->SetRptCustomInfo(QStringLiteral("第%1轮;").arg(g).repeated(100));
        param->UpdateFile();

        param->SetNotifyID(g);
        param->SetUpdateID(QStringLiteral("round-%1").arg(g));

        for (int i = 0; i < grid.ColumnCount(); ++i)
            grid.Column(i)->Width = 40 + g % 400 + i;
        grid.SaveLayout(section);

        std::printf("saved %d\n", g);
        std::fflush(stdout);
    }
}
