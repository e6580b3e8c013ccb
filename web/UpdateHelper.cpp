#include "web/UpdateHelper.h"

#include "util/AnsiText.h"
#include "util/AppConf.h"
#include "util/DocumentBounds.h"
#include "util/EventNotify.h"
#include "util/InstallLayout.h"
#include "util/SysUtils.h"
#include "util/ykDateUtils.h"
#include "util/ykEncode.h"
#include "util/ykErrors.h"
#include "util/ykLogging.h"
#include "web/WebHost.h"
#include "web/ykHTTP.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

#include <sodium.h>

#include <unistd.h>

namespace {

const QString kRoot = QStringLiteral("Update");

[[noreturn]] void badValue(const QString &name, const QString &value)
{
    throw EConvertError(QStringLiteral("'%1' is not a valid value of %2").arg(value, name));
}

bool toBoolean(const QString &name, const QString &raw)
{
    // A number is true unless it is zero: "1" and "-1" give true, "0.0" gives false, while "yes"
    // and a blank text throw.
    const QString v = raw.trimmed();
    if (v.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (v.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    const double number = v.toDouble(&ok);
    if (!ok)
        badValue(name, raw);
    return number != 0.0;
}

QDateTime toDateTime(const QString &name, const QString &raw)
{
    // The maker writes year-month-day; "/" and ISO forms are taken as well.
    for (const char *format : {"yyyy-MM-dd HH:mm:ss", "yyyy/MM/dd HH:mm:ss"}) {
        try {
            // A format that does not fit throws, which here only means that the next form gets its
            // turn.
            return StrToDateTimeFmt(raw, QLatin1String(format));
        } catch (const EConvertError &) {
        }
    }
    const QDateTime iso = QDateTime::fromString(raw.trimmed(), Qt::ISODate);
    if (!iso.isValid())
        badValue(name, raw);
    // RunUpdateCheck compares the expiry with local midnight, so an ISO time given in UTC or with
    // an offset has to become local first.
    return iso.toLocalTime();
}

// The text of a required child; throws when it is absent.
QString required(const QDomElement &parent, const QString &name)
{
    const QDomElement e = parent.firstChildElement(name);
    if (e.isNull())
        throw EConvertError(QStringLiteral("%1 is missing").arg(name));
    return e.text();
}

// Why the description's bytes do not carry the maker's signature; empty
// when they do.
QString unsignedReason(const QByteArray &bytes, const TUpdateCheckEnv &env)
{
    const QByteArray key = ConfiguredUpdateKey();
    if (key.isEmpty())
        return QStringLiteral("未配置有效的升级公钥（UpdatePublicKey）");
    if (sodium_init() < 0)
        return QStringLiteral("签名库无法初始化");
    QByteArray sig;
    try {
        sig = env.Get(env.Url + QStringLiteral(".sig"), crypto_sign_BYTES);
    } catch (const std::exception &) {
        sig.clear();
    }
    if (sig.size() != crypto_sign_BYTES)
        return QStringLiteral("缺少有效签名（%1.sig）").arg(env.Url);
    static const unsigned char nothing = 0;
    const auto *data = bytes.isEmpty() ? &nothing : reinterpret_cast<const unsigned char *>(bytes.constData());
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(sig.constData()), data,
                                    quint64(bytes.size()), reinterpret_cast<const unsigned char *>(key.constData()))
        != 0)
        return QStringLiteral("签名不符（%1.sig）").arg(env.Url);
    return QString();
}

} // namespace

bool IsNewerVersion(const QString &a, const QString &b)
{
    const std::array<qint64, 3> x = ExtractIntegers(a, true);
    const std::array<qint64, 3> y = ExtractIntegers(b, true);
    return x > y; // lexicographic: first, then second, then third number
}

QString InstalledRelativePath(const QString &relativePath)
{
    return QString(relativePath).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

TUpdateHelper::TUpdateHelper(const QString &xml, const QString &exeDir)
    : FExeDir(exeDir.isEmpty() ? ExeDir() : exeDir)
{
    // The depth is checked before the tree is built: a deep enough
    // description takes the parser minutes, and the tree's destruction
    // recurses once per level.
    if (!XmlDepthWithin(xml)) {
        FLoadError = DocumentTooDeepMessage();
        FDoc.appendChild(FDoc.createElement(kRoot));
    } else if (QString error; !FDoc.setContent(xml, &error) || FDoc.documentElement().isNull()) {
        FLoadError = error.isEmpty() ? QStringLiteral("更新说明没有根元素") : error;
        FDoc = QDomDocument();
        FDoc.appendChild(FDoc.createElement(kRoot));
    }
}

QString TUpdateHelper::text(const QString &name) const
{
    return FDoc.documentElement().firstChildElement(name).text();
}

void TUpdateHelper::GetNewFiles(QStringList &fileList) const
{
    fileList.clear();
    const QDomElement files = FDoc.documentElement().firstChildElement(QStringLiteral("Files"));
    for (QDomElement f = files.firstChildElement(QStringLiteral("File")); !f.isNull();
         f = f.nextSiblingElement(QStringLiteral("File"))) {
        const QString path = f.firstChildElement(QStringLiteral("RelativePath")).text();
        const QString local = FileVersionText(FExeDir + InstalledRelativePath(path));
        if (IsNewerVersion(f.firstChildElement(QStringLiteral("Version")).text(), local))
            fileList << path + QLatin1Char('=') + f.firstChildElement(QStringLiteral("DownUrl")).text();
    }
}

QList<TListedUpdateFile> TUpdateHelper::ListedFiles() const
{
    QList<TListedUpdateFile> list;
    const QDomElement files = FDoc.documentElement().firstChildElement(QStringLiteral("Files"));
    for (QDomElement f = files.firstChildElement(QStringLiteral("File")); !f.isNull();
         f = f.nextSiblingElement(QStringLiteral("File"))) {
        TListedUpdateFile item;
        item.RelativePath = f.firstChildElement(QStringLiteral("RelativePath")).text();
        item.Version = f.firstChildElement(QStringLiteral("Version")).text();
        item.DownUrl = f.firstChildElement(QStringLiteral("DownUrl")).text();
        bool ok = false;
        const qint64 size = f.firstChildElement(QStringLiteral("Size")).text().trimmed().toLongLong(&ok);
        item.Size = ok && size >= 0 ? size : -1;
        const QString hex = f.firstChildElement(QStringLiteral("SHA256")).text().trimmed();
        static const QRegularExpression lowerHex(QStringLiteral("^[0-9a-f]{64}$"));
        if (lowerHex.match(hex).hasMatch())
            item.Sha256 = QByteArray::fromHex(hex.toLatin1());
        list << item;
    }
    return list;
}

qint64 TUpdateHelper::Release() const
{
    const QDomElement e = FDoc.documentElement().firstChildElement(QStringLiteral("Release"));
    if (e.isNull())
        return 0;
    bool ok = false;
    const qint64 n = e.text().trimmed().toLongLong(&ok);
    return ok && n >= 0 ? n : -1;
}

TUpdateItem TUpdateHelper::GetInfo() const
{
    TUpdateItem item;
    const QDomElement notifies = FDoc.documentElement().firstChildElement(QStringLiteral("Notifies"));
    // Without a notice the description announces neither a forced version
    // nor an update: that is how the maker withdraws a release.
    if (notifies.firstChildElement().isNull())
        return item;
    const QDomElement notify = notifies.firstChildElement(QStringLiteral("Notify"));
    if (notify.isNull())
        throw EConvertError(QStringLiteral("Notify is missing"));

    const QString id = required(notify, QStringLiteral("ID"));
    bool ok = false;
    item.NotifyID = id.trimmed().toInt(&ok);
    if (!ok)
        badValue(QStringLiteral("ID"), id);
    item.NotifyTitle = notify.firstChildElement(QStringLiteral("Title")).text();
    item.NotifyUrl = notify.firstChildElement(QStringLiteral("Url")).text();
    item.Popup = toBoolean(QStringLiteral("Popup"), required(notify, QStringLiteral("Popup")));
    item.Expire = toDateTime(QStringLiteral("Expire"), required(notify, QStringLiteral("Expire")));
    item.ForceVersion = text(QStringLiteral("ForceVersion"));
    item.DownloadUrl = SafeDownloadUrl(DownloadUrl());

    QStringList files;
    GetNewFiles(files);
    if (!files.isEmpty())
        item.UpdateID = text(QStringLiteral("UpdateID"));
    return item;
}

QString TUpdateHelper::ChangeLog() const
{
    QString log = text(QStringLiteral("ChangeLog"));
    // XML parsing reduces line ends to single line feeds, so this does not double a carriage
    // return.
    log.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return log.trimmed();
}

QString TUpdateHelper::UpdatedExec() const
{
    return text(QStringLiteral("UpdatedExec"));
}

QString TUpdateHelper::DownloadUrl() const
{
    return text(QStringLiteral("DownloadUrl"));
}

bool TUpdateHelper::ExpertUser() const
{
    const QString expert = required(FDoc.documentElement(), QStringLiteral("Expert"));
    if (expert.trimmed().isEmpty())
        throw EConvertError(QStringLiteral("Expert is empty"));
    return toBoolean(QStringLiteral("Expert"), expert);
}

QString SafeDownloadUrl(const QString &text)
{
    // An address for the seller to read and open, not a page of text.
    if (text.size() > 2048)
        return QString();
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QString();
    return url.toString();
}

QByteArray ConfiguredUpdateKey()
{
    const QByteArray key = QByteArray::fromBase64(AppConfValue(QStringLiteral("UpdatePublicKey")).trimmed().toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    return key.size() == 32 ? key : QByteArray();
}

QString InPlaceUpdateBlocked(const QString &programDir)
{
    if (IsPackagedProgramDir(programDir))
        return QStringLiteral("本程序是用软件包安装的，新版本需要用新的安装包安装。");
    if (::access(QFile::encodeName(programDir).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("程序目录不可写，无法升级。");
    if (ConfiguredUpdateKey().isEmpty())
        return QStringLiteral("未配置有效的升级公钥（UpdatePublicKey），无法校验升级文件。");
    return QString();
}

void RunUpdateCheck(TUpdateItem &item, TUpdateCheckEnv env)
{
    item = TUpdateItem();
    if (!env.Get)
        env.Get = [stopping = env.Stopping](const QString &url, qint64 maxBytes) {
            TxHTTP http;
            http.SetAbortCheck(stopping);
            return http.GetBytes(url, maxBytes);
        };
    if (env.Url.isNull())
        env.Url = UpdateXmlUrl();
    if (env.Url.isEmpty())
        return;
    if (env.RunningVersion.isNull())
        env.RunningVersion = FileVersionText(QCoreApplication::applicationFilePath());
    if (!env.Today.isValid())
        env.Today = QDate::currentDate();

    // Fetched as bytes, and read from the very bytes the signature is
    // checked over.
    QByteArray bytes;
    try {
        bytes = env.Get(env.Url, kMaxUpdateDescriptionBytes);
        if (bytes.isEmpty())
            return;
        // Filled in one go, so that a notice that does not convert leaves
        // the record as zero as it found it.
        // Some servers put a byte-order mark before a UTF-8 body.
        const QString text = !IsUtf8Body(bytes, QString()) ? AnsiToQString(bytes)
            : QString::fromUtf8(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
        item = TUpdateHelper(text, env.ExeDir).GetInfo();
    } catch (const std::exception &) {
        return;
    }

    bool outdated = IsNewerVersion(item.ForceVersion, env.RunningVersion);
    if (outdated) {
        // A forced version locks the seller out of the address book: whoever
        // answers in the maker's place must not be able to do that, while a
        // notice or an offer only shows text and starts Update, which
        // checks the signature itself.
        const QString why = unsignedReason(bytes, env);
        if (env.Stopping && env.Stopping())
            return;
        if (!why.isEmpty()) {
            try {
                Logger().Debug(QStringLiteral("升级描述 %3 要求的版本 %1 未被采用：升级描述未签名（%2）")
                                   .arg(item.ForceVersion, why, env.Url));
            } catch (const std::exception &) {
            }
            item.ForceVersion.clear();
            outdated = false;
        }
    }

    if (item.NotifyID > 0 && QDateTime(env.Today, QTime(0, 0)) <= item.Expire.addDays(-1))
        EventNotify().PostCode(ncNotice, 0);
    if (outdated)
        EventNotify().PostCode(ncOutdated, 0);
    if (!item.UpdateID.isEmpty())
        EventNotify().PostCode(ncUpdateOffer, 0);
}

QThread *CheckUpdate(TUpdateItem *item, TUpdateCheckEnv env)
{
    QThread *thread = QThread::create([item, env = std::move(env)]() mutable { RunUpdateCheck(*item, std::move(env)); });
    thread->setObjectName(QStringLiteral("UpdateCheck"));
    // Connected before the start, so that even a check that ends at once is cleaned up. The
    // deletion itself waits for the event loop of the thread that called CheckUpdate.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return thread;
}
