#include "taobao/TbPlugin.h"

#include "data/dmMain.h"
#include "settings/U_Param.h"
#include "util/EventNotify.h"
#include "util/ykErrors.h"
#include "util/ykLogging.h"

#include <QThread>

namespace {

TTbPlugin *g_plugin = nullptr;

} // namespace

TTbPlugin::TTbPlugin(const TTaobaoEnv &env, QObject *parent)
    : QObject(parent), FApi(std::make_unique<TTaobaoApi>(env))
{
    if (!g_plugin)
        g_plugin = this;
    FApi->OnAuthSuccess = [this](const QString &username) { AuthDone(username); };
    FApi->OnStatesChanged = [this] { OnOwnThread([this] { SaveStates(); }); };
}

TTbPlugin::~TTbPlugin()
{
    // The client stops its callback server first, so no handler runs
    // into a half-destroyed plugin.
    FApi.reset();
    if (g_plugin == this)
        g_plugin = nullptr;
}

TTbPlugin *TTbPlugin::Instance()
{
    return g_plugin;
}

QString TTbPlugin::AuthOpen()
{
    LoadStates();
    FAuthUrl = FApi->AuthOpen(true);
    if (FAuthUrl.isEmpty())
        return FApi->ErrorMsg();
    return QString();
}

QString TTbPlugin::AuthParse(const QStringList &params)
{
    // A program started with the callback on its command line knows the
    // request only from the settings.
    LoadStates();
    return FApi->AuthParse(params);
}

void TTbPlugin::ApplyApiToken(const QString &token)
{
    FApi->ApplyToken(token);
}

void TTbPlugin::AuthDone(const QString &username)
{
    // Taken on the thread that set it: the client's field may change again
    // before the hand-over runs.
    const QString token = FApi->AccessToken();
    OnOwnThread([this, token, username] { StoreAuth(token, username); });
}

void TTbPlugin::StoreAuth(const QString &token, const QString &username)
{
    TAppParam *param = AppParam();
    QString failure;
    if (!param) {
        failure = QStringLiteral("数据库未打开。");
    } else {
        try {
            param->SetTbAccessToken(token);
            param->SetTbUsername(username);
            param->UpdateFile();
        } catch (const EykError &e) {
            failure = e.message();
        }
    }
    if (!failure.isEmpty()) {
        // The client keeps the token for this run; the user learns that the
        // next start will not have it.
        EventNotify().PostText(QStringLiteral("淘宝授权已成功，但授权信息保存失败：%1\r\n请重新进行淘宝授权。")
                                   .arg(failure));
        EventNotify().SendRestore(1);
        return;
    }

    if (!username.isEmpty()) {
        QString courierError;
        TDBHelper::UpdateDeliveryCompany([this](TCourierList &out) {
            QStringList list;
            if (!FApi->GetDeliveryCompanies(list))
                return false;
            for (const QString &entry : std::as_const(list)) {
                const qsizetype eq = entry.indexOf(QLatin1Char('='));
                out.append(eq < 0 ? qMakePair(entry, QString()) : qMakePair(entry.left(eq), entry.mid(eq + 1)));
            }
            return true;
        }, nullptr, &courierError);
        if (!courierError.isEmpty())
            EventNotify().PostText(QStringLiteral("物流公司列表没有更新：%1").arg(courierError));
        if (ActivateTaskChecker)
            ActivateTaskChecker();
    }

    EventNotify().SendRestore(1);

    // A copy: the handler may clear itself.
    if (const auto handler = OnAuthSuccess)
        handler(token, username);
}

void TTbPlugin::LoadStates()
{
    if (TAppParam *param = AppParam()) {
        FApi->MergePendingStates(param->TbAuthStates());
        FApi->MergeSeenReplies(param->TbSeenReplies());
    }
}

void TTbPlugin::SaveStates()
{
    TAppParam *param = AppParam();
    if (!param)
        return;
    try {
        // First: the replies taken are what keeps a copied one out.
        param->SetTbSeenReplies(FApi->SeenReplies());
        param->SetTbAuthStates(FApi->PendingStates());
    } catch (const EykError &e) {
        // This run still knows them; only a later start with the result on
        // its command line would refuse it.
        Logger().Warn(QStringLiteral("Authorisation requests not kept: %1").arg(e.message()));
    }
}

void TTbPlugin::OnOwnThread(std::function<void()> fn)
{
    if (QThread::currentThread() == thread())
        fn();
    else
        QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}
