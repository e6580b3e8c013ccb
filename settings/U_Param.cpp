/*
 * Maps each named setting to a key in a key/value store and supplies its default on every read, so
 * a missing entry needs no special handling by callers. Installation settings go through FIniParam
 * and the user's data through FDBParam, while FRegParam is only created and handed out. Three
 * macros generate the plain database settings; hand-written accessors cover values that are
 * sealed, parsed, range-checked or dependent on one another. Database setters may be called in any
 * order, but nothing they write reaches the table until UpdateFile, which first brings the access
 * token into its proper sealed form. A failed load is remembered in FLoadError, from which
 * LoadErrorText builds the user's message.
 */
#include "settings/U_Param.h"
#include "data/DbBackup.h"
#include "data/dmMain.h"
#include "settings/U_DBParam.h"
#include "settings/ykSecret.h"
#include "util/SysUtils.h"
#include "util/ykErrors.h"

#include <algorithm>

namespace {

// Registration and lookup at the end of the file both use this name; they must agree or AppParam()
// finds nothing.
const QString kServiceName = QStringLiteral("AppParam");
const QString kIniSection = QStringLiteral("Param");
const QString kNoLabel = QStringLiteral("<无>");

// Colours are stored as the original stored them: red in the low byte,
// blue in the third.
int colorToStored(const QColor &c)
{
    // Pure red gives 255 and pure blue 16711680, the reverse of Qt's 0xRRGGBB order. Alpha is
    // dropped, and an invalid QColor is stored as 0, which reads back as black.
    return c.red() | (c.green() << 8) | (c.blue() << 16);
}

QColor storedToColor(int v)
{
    // The masks keep each component within 0 to 255 but silently ignore higher bits, so
    // GetDataLabel checks the range before calling this.
    return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}

} // namespace

TAppParam::TAppParam(TykIBConn *ADBConn, QObject *parent)
    : QObject(parent),
      FIniParam(std::make_shared<TxIniFile>(IniFileName(), kIniSection)),
      FDBParam(std::make_shared<TxDBIniFile>(QStringLiteral("A_Param"), QString())),
      FRegParam(std::make_shared<TxRegIniFile>(QStringLiteral("Brivane"), QStringLiteral("Client")))
{
    // Without a connection no load is attempted and FLoadError stays empty, so LoadErrorText
    // reports nothing.
    if (ADBConn) {
        try {
            // SetDBConn belongs to IxDBConn, not to the parameter interface FDBParam is held by.
            // The cast succeeds because the object made above derives from both.
            std::dynamic_pointer_cast<IxDBConn>(FDBParam)->SetDBConn(ADBConn);
        } catch (const EDatabaseError &e) {
            // The exception stops here so that the object still exists and can serve its
            // Config.ini settings; callers must ask LoadError to learn of the failure.
            FLoadError = e.Message();
        }
    }
}

TAppParam::~TAppParam() = default;

QString TAppParam::LoadErrorText() const
{
    if (FLoadError.isEmpty())
        return QString();
    return QStringLiteral("无法读取数据库中的设置，发件人信息等设置现在都是默认值："
                          "快递单上将打印默认的发件人，修改的设置也无法保存。\r\n"
                          "请关闭程序后重新打开；如果仍然如此，请检查数据库文件。\r\n") +
           FLoadError;
}

QString TAppParam::IniFileName()
{
    return DocumentsDir() + QStringLiteral("Config.ini");
}

QString TAppParam::DataLabelKey(int n)
{
    // No range check here; GetDataLabel and SetDataLabel test n before they build a key.
    return QString::asprintf("%s_%d", "DataLabel", n);
}

QString TAppParam::dbText(const QString &key, const QString &def) const
{
    return FDBParam->ReadString(key, def);
}

bool TAppParam::dbBool(const QString &key, bool def) const
{
    return FDBParam->ReadBool(key, def);
}

int TAppParam::dbInt(const QString &key, int def) const
{
    return FDBParam->ReadInteger(key, def);
}

void TAppParam::SetTodayProvider(std::function<QDate()> provider)
{
    // Passing an empty function brings the system clock back, since Today() tests FToday before
    // calling it.
    FToday = std::move(provider);
}

QDate TAppParam::Today() const
{
    return FToday ? FToday() : QDate::currentDate();
}

// ---------------------------------------------------------------- INI settings

int TAppParam::NotifyID() const { return FIniParam->ReadInteger(QStringLiteral("NotifyID"), -1); }
void TAppParam::SetNotifyID(int value) { FIniParam->WriteInteger(QStringLiteral("NotifyID"), value); }
QString TAppParam::UpdateID() const { return FIniParam->ReadString(QStringLiteral("UpdateID"), QString()); }
void TAppParam::SetUpdateID(const QString &value) { FIniParam->WriteString(QStringLiteral("UpdateID"), value); }
bool TAppParam::GuideTaobaoDown() const { return FIniParam->ReadBool(QStringLiteral("GuideTaobaoDown"), false); }
void TAppParam::SetGuideTaobaoDown(bool value) { FIniParam->WriteBool(QStringLiteral("GuideTaobaoDown"), value); }
bool TAppParam::AutoBackup() const
{
    // The environment variable only supplies the default, so a stored value wins over it. Unset,
    // it reads as an empty string, which differs from "0" and leaves backups on.
    return FIniParam->ReadBool(QStringLiteral("AutoBackup"), qEnvironmentVariable("BRIVANE_AUTO_BACKUP") != QLatin1String("0"));
}
void TAppParam::SetAutoBackup(bool value) { FIniParam->WriteBool(QStringLiteral("AutoBackup"), value); }
QString TAppParam::BackupFolder() const
{
    const QString folder = FIniParam->ReadString(QStringLiteral("BackupFolder"), QString());
    // The default folder is worked out at each read and not stored, so writing an empty text
    // returns to it.
    return folder.isEmpty() ? TDbBackup::DefaultFolder() : folder;
}
void TAppParam::SetBackupFolder(const QString &value) { FIniParam->WriteString(QStringLiteral("BackupFolder"), value); }
int TAppParam::GuideReportID() const { return FIniParam->ReadInteger(QStringLiteral("GuideReportID"), 0); }
void TAppParam::SetGuideReportID(int value) { FIniParam->WriteInteger(QStringLiteral("GuideReportID"), value); }
int TAppParam::DesignReportID() const { return FIniParam->ReadInteger(QStringLiteral("DesignReportID"), 0); }
void TAppParam::SetDesignReportID(int value) { FIniParam->WriteInteger(QStringLiteral("DesignReportID"), value); }

QString TAppParam::TbAuthStates() const
{
    return UnprotectText(FIniParam->ReadString(QStringLiteral("TbAuthStates"), QString()));
}

void TAppParam::SetTbAuthStates(const QString &value)
{
    // The text is sealed before WriteString is entered, so an exception from ProtectText leaves
    // the previous value in place. An empty text is stored as it is, which clears the entry.
    FIniParam->WriteString(QStringLiteral("TbAuthStates"), value.isEmpty() ? QString() : ProtectText(value));
}

QString TAppParam::TbSeenReplies() const
{
    return FIniParam->ReadString(QStringLiteral("TbSeenReplies"), QString());
}

void TAppParam::SetTbSeenReplies(const QString &value)
{
    FIniParam->WriteString(QStringLiteral("TbSeenReplies"), value);
}

QString TAppParam::GetRecentQuery(const QString &name) const
{
    return FIniParam->ReadString(QStringLiteral("RecentQuery_") + name, QString());
}

void TAppParam::SetRecentQuery(const QString &name, const QString &value)
{
    FIniParam->WriteString(QStringLiteral("RecentQuery_") + name, value);
}

// ---------------------------------------------------------------- database settings

#define BV_DB_TEXT(Name, Sample)                                                                             \
    QString TAppParam::Default##Name() { return Sample; }                                                    \
    QString TAppParam::Name() const { return dbText(QStringLiteral(#Name), Default##Name()); }               \
    void TAppParam::Set##Name(const QString &value) { FDBParam->WriteString(QStringLiteral(#Name), value); }
// The identifier itself becomes the key: BV_DB_BOOL(TaobaoActive, false) makes TaobaoActive() and
// SetTaobaoActive() on the key "TaobaoActive". Renaming an entry therefore loses sight of values
// already stored under the old name.
#define BV_DB_BOOL(Name, Default)                                                                            \
    bool TAppParam::Name() const { return dbBool(QStringLiteral(#Name), Default); }                          \
    void TAppParam::Set##Name(bool value) { FDBParam->WriteBool(QStringLiteral(#Name), value); }
// Numbers pass through unchecked in both directions; a caller that needs a range must test it.
#define BV_DB_INT(Name, Default)                                                                             \
    int TAppParam::Name() const { return dbInt(QStringLiteral(#Name), Default); }                            \
    void TAppParam::Set##Name(int value) { FDBParam->WriteInteger(QStringLiteral(#Name), value); }

// Each entry needs its declarations in the class, and a text entry its Default function too. A
// default is returned but not stored, so changing one here changes what a database without that
// value reads.
BV_DB_TEXT(SendCorp, QStringLiteral("澄川科技"))
BV_DB_TEXT(SendName, QStringLiteral("您的姓名"))
BV_DB_TEXT(SendMobile, QStringLiteral("13612345678"))
BV_DB_TEXT(SendTel, QStringLiteral("021-12345678"))
BV_DB_TEXT(SendZip, QStringLiteral("123456"))
BV_DB_TEXT(SendCountry, QString())
BV_DB_TEXT(SendProv, QString())
BV_DB_TEXT(SendCity, QString())
BV_DB_TEXT(SendDistrict, QString())
BV_DB_TEXT(SendAddr, QStringLiteral("请填写您的实际地址！"))
BV_DB_TEXT(RptSignName, QStringLiteral("博万单务 www.brivane.cn"))
BV_DB_TEXT(RptItemType, QStringLiteral("博万单务"))
BV_DB_TEXT(RptCustomInfo, QStringLiteral("自定义信息"))
BV_DB_BOOL(DataLabelColor, true)
BV_DB_BOOL(TaobaoActive, false)
BV_DB_BOOL(TbLabelAfterCreate, true)
BV_DB_INT(TbLabelCreateIndex, 1)
BV_DB_BOOL(TbLabelAfterPrint, true)
BV_DB_INT(TbLabelPrintIndex, 2)
BV_DB_BOOL(TbLabelAfterCode, true)
BV_DB_INT(TbLabelCodeIndex, 3)
BV_DB_BOOL(TbLabelAfterDelivery, true)
BV_DB_INT(TbLabelDeliveryIndex, 4)

#undef BV_DB_TEXT
#undef BV_DB_BOOL
#undef BV_DB_INT

QString TAppParam::TbAccessToken() const
{
    const QString stored = dbText(QStringLiteral("TbAccessToken"), QString());
    // The check for the sealed form comes first because a plain token must not go through
    // UnprotectText.
    return IsProtectedText(stored) ? UnprotectText(stored) : stored;
}

void TAppParam::SetTbAccessToken(const QString &value)
{
    FDBParam->WriteString(QStringLiteral("TbAccessToken"), value.isEmpty() ? QString() : SealToken(value));
}

QString TAppParam::TbUsername() const
{
    return dbText(QStringLiteral("TbUsername"), QString());
}

void TAppParam::SetTbUsername(const QString &value)
{
    // The comparison must come before the new name is written: the getter reads the same cache, so
    // afterwards the names would match and the order time would never be reset. Both changes are
    // then saved by the same UpdateFile.
    if (value != TbUsername())
        SetTbLastOrderTime(Today().addDays(-30).startOfDay());
    FDBParam->WriteString(QStringLiteral("TbUsername"), value);
}

QDateTime TAppParam::TbLastOrderTime() const
{
    return FDBParam->ReadDateTime(QStringLiteral("TbLastOrderTime"), Today().addDays(-30).startOfDay());
}

void TAppParam::SetTbLastOrderTime(const QDateTime &value)
{
    FDBParam->WriteDateTime(QStringLiteral("TbLastOrderTime"), value);
}

QList<TAppParam::TRetryTrade> TAppParam::TbRetryTradeList() const
{
    // "id" (older releases) or "id:yyyyMMdd", comma-separated.
    QList<TRetryTrade> list;
    const QDate today = QDate::currentDate();
    // Skipping empty parts makes an empty text an empty list and tolerates stray commas.
    const QStringList parts = FDBParam->ReadLongString(QStringLiteral("TbRetryTrades"), QString()).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const qsizetype colon = part.indexOf(QLatin1Char(':'));
        bool ok = false;
        // Without a colon the whole part is the number. Text that is not a number, or one too
        // large for 64 bits, clears ok and the entry is dropped.
        const qint64 id = part.left(colon < 0 ? part.size() : colon).trimmed().toLongLong(&ok);
        if (!ok || id <= 0)
            continue;
        // Stays invalid when the day is absent or unreadable, and is then replaced by today. That
        // day is not written back by reading; it becomes fixed only when a setter stores the list.
        QDate since;
        if (colon >= 0)
            since = QDate::fromString(part.mid(colon + 1).trimmed(), QStringLiteral("yyyyMMdd"));
        // A day in the future (a clock set wrong once) would keep it for ever.
        if (!since.isValid() || since > today)
            since = today;
        // The first entry of a number wins, whatever day a later one carries. For example
        // "7,abc,-3,7:" followed by yesterday's day gives one entry, 7 with today's date.
        if (std::none_of(list.cbegin(), list.cend(), [id](const TRetryTrade &t) { return t.TradeID == id; }))
            list.append({id, since});
    }
    return list;
}

void TAppParam::SetTbRetryTradeList(const QList<TRetryTrade> &value)
{
    // Entries are written as given, without filtering. An invalid Since leaves nothing after the
    // colon, as in "5:", which reads back as today.
    QStringList parts;
    for (const TRetryTrade &t : value)
        parts << QStringLiteral("%1:%2").arg(t.TradeID).arg(t.Since.toString(QStringLiteral("yyyyMMdd")));
    FDBParam->WriteLongString(QStringLiteral("TbRetryTrades"), parts.join(QLatin1Char(',')));
}

QList<qint64> TAppParam::TbRetryTrades() const
{
    QList<qint64> ids;
    for (const TRetryTrade &t : TbRetryTradeList())
        ids << t.TradeID;
    return ids;
}

void TAppParam::SetTbRetryTrades(const QList<qint64> &value)
{
    // Must be read before the list is overwritten at the end, since it is the source of the days
    // to keep.
    const QList<TRetryTrade> old = TbRetryTradeList();
    QList<TRetryTrade> list;
    // The new list replaces the old one, so a stored trade missing from value is forgotten.
    // Duplicates are written twice but collapse to one at the next read.
    for (qint64 id : value) {
        if (id <= 0)
            continue;
        TRetryTrade t{id, QDate::currentDate()};
        // TbRetryTradeList returns unique numbers, so at most one old entry matches; without a
        // match today's date stands.
        for (const TRetryTrade &o : old)
            if (o.TradeID == id)
                t.Since = o.Since;
        list << t;
    }
    SetTbRetryTradeList(list);
}

QDateTime TAppParam::FirstDate() const
{
    return FDBParam->ReadDateTime(QStringLiteral("FirstDate"), DoubleToDateTime(0));
}

void TAppParam::SetFirstDate(const QDateTime &value)
{
    FDBParam->WriteDateTime(QStringLiteral("FirstDate"), value);
}

QString TAppParam::DBVersion() const
{
    return dbText(QStringLiteral("DBVersion"), QString());
}

bool TAppParam::FirstUse() const
{
    // The exact comparison works because the default is made from exactly 0. A table that could
    // not be read gives that default too, so this is also true after a failed load; LoadError then
    // holds the reason.
    return DateTimeToDouble(FirstDate()) == 0.0;
}

// ---------------------------------------------------------------- labels

TAppParam::TDataLabel TAppParam::DefaultDataLabel(int n)
{
    // Colours here are 0xRRGGBB, not the stored byte order: label 1 is 0xFF0000 here and 255 in
    // the database. Labels 7 and 8 have no name, so they are not offered until one is stored.
    static const struct {
        QRgb color;
        const char *name;
    } kDefaults[kDataLabelCount] = {
        {0xFF0000, "已付款"}, {0x0000FF, "已打印"}, {0xFF00FF, "已填单"}, {0x008000, "已发货"},
        {0x808000, "退货"},   {0x800080, "完成"},   {0x800000, ""},       {0x00FFFF, ""},
    };
    if (n < 1 || n > kDataLabelCount)
        return TDataLabel();
    // Labels count from 1 and the array from 0. The table values carry no alpha, which fromRgb
    // ignores, so the colours come out opaque.
    return {QColor::fromRgb(kDefaults[n - 1].color), QString::fromUtf8(kDefaults[n - 1].name)};
}

TAppParam::TDataLabel TAppParam::GetDataLabel(int n) const
{
    if (n < 1 || n > kDataLabelCount)
        return TDataLabel();
    const TDataLabel def = DefaultDataLabel(n);
    const QString key = DataLabelKey(n);
    // Colour and name share one key and rely on the store keeping a number and a text side by
    // side. Only 0 to 16777215 counts as a colour: 255 gives red, while -1 or 16777216 falls back
    // to the label's default.
    const int stored = FDBParam->ReadInteger(key, colorToStored(def.Color));
    // Negative numbers were the old platform's system colours.
    const QColor color = stored >= 0 && stored <= 0xFFFFFF ? storedToColor(stored) : def.Color;
    return {color, FDBParam->ReadString(key, def.Name)};
}

void TAppParam::SetDataLabel(int n, const QColor &color, const QString &name)
{
    // Thrown before either write, so a bad number leaves the cache unchanged.
    if (n < 1 || n > kDataLabelCount)
        throw EAssertionFailed(QStringLiteral("label number %1 out of range").arg(n));
    const QString key = DataLabelKey(n);
    FDBParam->WriteInteger(key, colorToStored(color));
    FDBParam->WriteString(key, name);
}

TykTagPairs TAppParam::LabelPairs() const
{
    TykTagPairs pairs;
    // Entry 0 is added unconditionally, so the list is never empty and a label can always be taken
    // off.
    pairs.append(qMakePair(QStringLiteral("0"), kNoLabel));
    for (int n = 1; n <= kDataLabelCount; ++n) {
        const QString name = GetDataLabel(n).Name;
        // Unnamed labels are skipped without renumbering, because the tag is the label's own
        // number and not its position in the list.
        if (!name.isEmpty())
            pairs.append(qMakePair(QString::number(n), name));
    }
    return pairs;
}

QString TAppParam::FillLabels() const
{
    // With the default labels the text runs from "0=<无>,1=已付款" to "6=完成"; 7 and 8 are absent.
    QStringList text;
    for (const auto &pair : LabelPairs())
        text << pair.first + QLatin1Char('=') + pair.second;
    return text.join(QLatin1Char(','));
}

// ---------------------------------------------------------------- saving

QString TAppParam::SealToken(const QString &plain)
{
    // On a shared server every seat must be able to open it.
    return TDBHelper::ServerMode() ? ProtectSharedText(plain) : ProtectText(plain);
}

void TAppParam::UpdateFile()
{
    // A token stored in the clear by an older version is sealed now; on a
    // shared server, one sealed for this seat alone (before the shop moved
    // its database there) is sealed again for the whole shop.
    const QString key = QStringLiteral("TbAccessToken");
    // An unloaded store returns the empty default here, so neither branch below tries to write to
    // it.
    const QString stored = FDBParam->ReadString(key, QString());
    // SealToken picks the key by mode, so a plain token on a shared server is sealed for the shop
    // at once and needs no second pass.
    if (!stored.isEmpty() && !IsProtectedText(stored)) {
        FDBParam->WriteString(key, SealToken(stored));
    } else if (!stored.isEmpty() && !IsSharedText(stored) && TDBHelper::ServerMode() && HasShopKey()) {
        // An empty result means this seat cannot open the token. It is then left untouched,
        // because overwriting it would destroy a value that another seat may still be able to
        // open.
        const QString plain = UnprotectText(stored);
        if (!plain.isEmpty())
            FDBParam->WriteString(key, ProtectSharedText(plain));
    }
    // Comes last so that a token resealed above is saved along with the other pending changes.
    FDBParam->UpdateFile();
}

void TAppParam::Refresh()
{
    try {
        FDBParam->Refresh();
        // Reached only when the reload succeeded, so an earlier error text survives until the
        // table has really been read.
        FLoadError.clear();
    } catch (const EDatabaseError &e) {
        FLoadError = e.Message();
        // Unlike the constructor, this passes the failure on to the caller after recording it for
        // LoadErrorText.
        throw;
    }
}

// ---------------------------------------------------------------- service

void RegisterAppParamService()
{
    // The constructor catches a failed table load, so the service is created even then and
    // AppParam() returns an object that works on defaults.
    TdmMain::RegisterService(kServiceName, [](TdmMain &dm) -> QObject * { return new TAppParam(dm.IBConn()); });
}

TAppParam *AppParam()
{
    TdmMain *dm = TdmMain::Instance();
    // qobject_cast gives null both for a missing service and for an object of another type, so
    // callers have just one null case to test.
    return dm ? qobject_cast<TAppParam *>(dm->Service(kServiceName)) : nullptr;
}
