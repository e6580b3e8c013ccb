/*
 * Puts Qt's own texts into the Chinese variant that suits the system locale. InstallQtTranslations
 * first sets the default locale from ProgramLocale, then loads the catalogue that
 * QtTranslationName picks with the help of traditional. The locale and dialog settings come before
 * the loading, so they hold even when no catalogue is found.
 */
#include "util/QtLanguage.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

bool traditional(const QLocale &l)
{
    if (l.language() != QLocale::Chinese)
        return false;
    // A stated script outranks the territory: Simplified script set for Hong Kong gives
    // qtbase_zh_CN, although the territory test below would say Traditional.
    if (l.script() == QLocale::TraditionalChineseScript)
        return true;
    if (l.script() == QLocale::SimplifiedChineseScript)
        return false;
    const QLocale::Territory t = l.territory();
    return t == QLocale::Taiwan || t == QLocale::HongKong || t == QLocale::Macao;
}

} // namespace

QString QtTranslationName(const QLocale &system)
{
    return traditional(system) ? QStringLiteral("qtbase_zh_TW") : QStringLiteral("qtbase_zh_CN");
}

QLocale ProgramLocale(const QLocale &system)
{
    if (system.language() == QLocale::Chinese)
        return system;
    return QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
}

QString InstallQtTranslations(const QLocale &system)
{
    QLocale::setDefault(ProgramLocale(system));
    // The desktop's own file, font and colour dialogs speak the desktop's
    // language; on a desktop that is not Chinese, Qt's (translated) ones.
    if (system.language() != QLocale::Chinese)
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    auto *app = QCoreApplication::instance();
    if (!app)
        return QString();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QString file = QDir(folder).filePath(QtTranslationName(system) + QStringLiteral(".qm"));
    // Parented to the application, because installTranslator takes no ownership and the translator
    // must outlive this call.
    auto *translator = new QTranslator(app);
    if (!translator->load(file)) {
        delete translator;
        return QString();
    }
    QCoreApplication::installTranslator(translator);
    return file;
}
