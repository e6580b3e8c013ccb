// Renders the main screens with sample data into PNG files, for the README
// and for looking at a change. Run under a real X server (Xvfb) or offscreen:
//   xvfb-run -s "-screen 0 1280x800x24" build/bin/Screenshots OUTDIR
// Works on a private copy of the seed database in a temporary home folder.

#include "addressbook/CustAddrFrm.h"
#include "addressbook/QueryFrm.h"
#include "widgets/ykDBGrid.h"
#include "app/BvClientFrm.h"
#include "app/Startup.h"
#include "designer/RptDesignFrm.h"
#include "options/OptionFrm.h"
#include "data/Entities.h"
#include "data/ykDataSet.h"
#include "data/FbClient.h"
#include "data/dmMain.h"
#include "printing/RptPreviewFrm.h"
#include "settings/U_Param.h"
#include "util/MsgBox.h"
#include "util/SysUtils.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

// Fills a private copy of the database with made-up addresses and sender details, then drives the
// application's own forms through their actions and saves each as a PNG. The main function sets up
// the home folder, message handler, database copy and connection in that order, because each step
// relies on the ones before it. The screens then run in one inner block, so that every window is
// gone before the connection is closed. A picture that cannot be saved only sets the exit code to
// 1 and the run goes on, while a missing database or address book ends it at once.
struct Sample {
    const char *name, *mobile, *prov, *city, *district, *street, *zip;
    int label;
};

// Filled by position, so a row must keep the field order of Sample. The last number becomes the
// row's label; the rows use 0 to 6, so the address book shows each of these values.
const Sample kSamples[] = {
    {"张伟", "13684361611", "广东省", "深圳市", "南山区", "科技园南区深南大道 9988 号", "518057", 0},
    {"王芳", "13609011122", "江苏省", "南京市", "鼓楼区", "中山北路 105 号", "210009", 1},
    {"李娜", "13750257533", "北京市", "北京市", "朝阳区", "建国路 88 号 SOHO 现代城", "100022", 2},
    {"刘洋", "13691400544", "上海市", "上海市", "浦东新区", "世纪大道 1200 号 3 号楼", "200120", 3},
    {"陈静", "13604941555", "广东省", "深圳市", "南山区", "人民南路四段 11 号", "518052", 4},
    {"杨磊", "13526420066", "北京市", "北京市", "朝阳区", "文三路 477 号华星科技大厦 12 楼", "100020", 5},
    {"赵敏", "13781676477", "广东省", "深圳市", "南山区", "科技园南区深南大道 9988 号", "518057", 6},
    {"黄勇", "13895913188", "北京市", "北京市", "朝阳区", "世纪大道 1200 号 3 号楼", "100025", 0},
    {"周杰", "13271154399", "四川省", "成都市", "武侯区", "人民南路四段 11 号", "610041", 0},
    {"吴婷", "13423483610", "北京市", "北京市", "朝阳区", "文三路 477 号华星科技大厦 12 楼", "100022", 1},
    {"徐明", "13738607411", "江苏省", "南京市", "鼓楼区", "世纪大道 1200 号 3 号楼", "210008", 2},
    {"孙丽", "13946225412", "上海市", "上海市", "浦东新区", "人民南路四段 11 号", "200122", 3},
    {"马超", "13959969213", "上海市", "上海市", "浦东新区", "人民南路四段 11 号", "200120", 4},
    {"朱琳", "13492473714", "上海市", "上海市", "浦东新区", "科技园南区深南大道 9988 号", "200127", 5},
    {"胡军", "13631377015", "浙江省", "杭州市", "西湖区", "科技园南区深南大道 9988 号", "310013", 6},
};

void fill()
{
    // Counts from 1 and feeds both the customer code and the creation time; it is raised in the
    // SetCustCode line, which must therefore stay ahead of SetCTime.
    int n = 0;
    for (const Sample &s : kSamples) {
        TxA_CustAddr a;
        // Padded to three digits: the first row is buyer001, the fifteenth buyer015.
        a.SetCustCode(QStringLiteral("buyer%1").arg(++n, 3, 10, QLatin1Char('0')));
        a.SetRecvName(QString::fromUtf8(s.name));
        a.SetRecvMobile(QString::fromUtf8(s.mobile));
        a.SetRecvProv(QString::fromUtf8(s.prov));
        a.SetRecvCity(QString::fromUtf8(s.city));
        a.SetRecvDistrict(QString::fromUtf8(s.district));
        a.SetRecvAddr(QString::fromUtf8(s.street));
        a.SetRecvZip(QString::fromUtf8(s.zip));
        a.SetALabel(s.label);
        a.SetReportID(0);
        // One hour apart and all in the past: row 1 is dated 15 hours ago, row 15 one hour ago.
        // From a sixteenth row on, the times would reach the present and then the future.
        a.SetCTime(QDateTime::currentDateTime().addSecs(-3600 * (16 - n)));
        // A failed row is reported and skipped; the pictures are then made with fewer addresses.
        if (!a.Insert())
            std::fprintf(stderr, "Screenshots: %s\n", qPrintable(a.ErrMsg()));
    }
}

// A seller's own sender details instead of the placeholders.
void fillSender()
{
    // Without a parameter object the sender details stay as the seed database has them.
    TAppParam *p = AppParam();
    if (!p)
        return;
    p->SetSendCorp(QStringLiteral("西子数码配件专营店"));
    p->SetSendName(QStringLiteral("王晓峰"));
    p->SetSendMobile(QStringLiteral("13900002222"));
    p->SetSendTel(QStringLiteral("0571-88886666-8001"));
    p->SetSendZip(QStringLiteral("311121"));
    p->SetSendAddr(QStringLiteral("浙江省杭州市余杭区文一西路998号海创园18幢"));
    p->SetRptSignName(QStringLiteral("王晓峰"));
    p->SetRptItemType(QStringLiteral("数码配件"));
    p->SetRptCustomInfo(QStringLiteral("易碎品，请轻拿轻放"));
    p->UpdateFile();
}

// The first waybill template of the menu: the first built-in one.
int firstTemplate()
{
    TxA_Report r;
    TykQuery q;
    // A failed query and an empty result both give 0, which main hands to PrintSelected as it is.
    if (!r.OpenQuery(q, QStringLiteral("ReportID"), QStringLiteral("ASort"), {}, QStringLiteral("RptType = 1")) ||
        q.RecordCount() == 0)
        return 0;
    return q.Value(0, 0).toInt();
}

// Keys as the user types them: the first opens the cell editor, the rest
// go into it, which stays open.
void typeIntoCell(TykDBGrid *grid, const QModelIndex &cell, const QString &text)
{
    // The cell must be current before the key arrives, as the key event itself names no cell.
    grid->setFocus();
    grid->setCurrentIndex(cell);
    // The events carry their text and no real key code, so Chinese characters need no input
    // method. With the address typed in main, "建" goes to the grid and "国路 88 号 ..." to the
    // editor.
    QKeyEvent first(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text.left(1));
    // sendEvent delivers at once and does not take ownership, so the event can live on the stack
    // and the editor can be asked for on the next line.
    QApplication::sendEvent(grid, &first);
    if (QWidget *editor = grid->OpenEditor()) {
        QKeyEvent rest(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text.mid(1));
        QApplication::sendEvent(editor, &rest);
    }
}

bool save(QWidget *w, const QString &file)
{
    // Lets pending layout and paint events run first, otherwise the picture could show the state
    // before the last action.
    QApplication::processEvents();
    const bool ok = w->grab().save(file);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(file));
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    // A single argument starting with a dash, such as --help, prints the usage with exit code 0; a
    // wrong number of arguments gives 2.
    if (argc != 2 || argv[1][0] == '-') {
        std::printf("Usage: Screenshots OUTDIR\n");
        return argc == 2 ? 0 : 2;
    }
    // Declared first so that it is destroyed last: its destructor removes the folder with the
    // database copy in it. HOME is changed before Firebird and Qt start, so that they see the
    // temporary folder from the beginning.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    InitFirebirdEnvironment();
    QApplication app(argc, argv);
    ApplyUiFont();
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(out);
    // Nobody is there to click a box, so its text goes to stderr and the answer is false.
    SetMsgBoxHandler([](MsgKind, const QString &, const QString &text) {
        std::fprintf(stderr, "box: %s\n", qPrintable(text));
        return false;
    });

    // QFile::copy does not create folders, so this one has to exist beforehand.
    QDir().mkpath(DocumentsDir() + QStringLiteral("Brivane"));
    if (!QFile::copy(QStringLiteral(BRIVANE_SEED_DB), TDBHelper::GetDBFile()))
        return 1;
    // The copy takes over the permissions of the seed file, which may be read-only, while the run
    // has to write to it.
    QFile::setPermissions(TDBHelper::GetDBFile(), QFile::ReadOwner | QFile::WriteOwner);
    RegisterAppParamService();
    auto dm = std::make_unique<TdmMain>();
    if (!dm->DBConnected())
        return 1;
    // Before any window exists, so that the screens open on the finished data.
    fill();
    fillSender();

    int rc = 0;
    {
        TfrmBvClient main;
        main.resize(1200, 760);
        main.show();
        main.actCustAddr->trigger();
        auto *book = qobject_cast<TfrmCustAddr *>(main.CurrentScreen());
        if (!book)
            return 1;
        // A row being edited: the cell editor open with what was typed, 保存
        // and 取消 lit.
        TykDBGrid *grid = book->grdCustAddr;
        const int row = grid->ViewRow(2);
        // The column is the field's index in the data set, so the grid's model has to number its
        // columns the same way.
        typeIntoCell(grid, grid->model()->index(row, book->dstCustAddr->FindField(QStringLiteral("RecvAddr"))),
                     QStringLiteral("建国路 88 号 SOHO 现代城 B 座 1206 室"));
        if (!save(&main, out + QStringLiteral("/address-book.png")))
            rc = 1;
        // Ends the edit made for the picture before the same grid is used for selecting and
        // printing.
        book->DataSetCancel1->trigger();

        TfrmQuery *query = book->QueryForm();
        query->SetComplex(true);
        query->show();
        // The query form is grabbed itself, not the main window, and hidden again before the next
        // picture.
        if (!save(query, out + QStringLiteral("/query-advanced.png")))
            rc = 1;
        query->hide();

        // The preview on the first built-in template, as a new seller sees it.
        book->grdCustAddr->SelectAll();
        book->PrintSelected(firstTemplate());
        if (!save(&main, out + QStringLiteral("/preview.png")))
            rc = 1;

        // The designer on the template the first opening makes, one field
        // selected so that its handles show.
        main.actDesign->trigger();
        if (auto *design = qobject_cast<TfrmRptDesign *>(main.CurrentScreen())) {
            if (TykDesignLabel *l = design->Label(QStringLiteral("lbR_Name"))) {
                // A click is made of a press and a release at the label's centre, each with the
                // local and the global position. The release lists no button as held, since the
                // left one has just gone up.
                QMouseEvent press(QEvent::MouseButtonPress, l->rect().center(), l->mapToGlobal(l->rect().center()),
                                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(l, &press);
                QMouseEvent release(QEvent::MouseButtonRelease, l->rect().center(),
                                    l->mapToGlobal(l->rect().center()), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
                QApplication::sendEvent(l, &release);
            }
            if (!save(&main, out + QStringLiteral("/designer.png")))
                rc = 1;
        } else {
            rc = 1;
        }

        // The settings screen, one picture a page.
        main.actOption->trigger();
        if (auto *option = qobject_cast<TfrmOption *>(main.CurrentScreen())) {
            const char *names[] = {"settings-sender.png", "settings-labels.png", "settings-taobao.png"};
            // Bounded by the number of names as well as by the tabs: a fourth tab would get no
            // picture, and a missing one is no error.
            for (int page = 0; page < option->pgcOption->count() && page < 3; ++page) {
                option->pgcOption->setCurrentIndex(page);
                if (!save(&main, out + QLatin1Char('/') + QLatin1String(names[page])))
                    rc = 1;
            }
        } else {
            rc = 1;
        }
    }
    // After the block above has destroyed the main window, and while the application object still
    // exists.
    dm.reset();
    return rc;
}
