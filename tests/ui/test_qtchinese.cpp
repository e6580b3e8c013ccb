// The window library's own texts, as a seller meets them: every shared
// message box, the name prompt and the print dialog speak Chinese once
// the program has loaded Qt's translations, whatever the system's locale.
#include "ui/MessageBoxes.h"
#include "util/MsgBox.h"
#include "util/QtLanguage.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Button texts without their mnemonic ("是(&Y)" -> "是").
QStringList buttonTexts(QWidget *w)
{
    // Texts come back sorted, so callers compare them with a sorted list and don't depend on the
    // button order of the platform's style.
    QStringList texts;
    for (QAbstractButton *b : w->findChildren<QAbstractButton *>()) {
        // findChildren() also returns hidden buttons at any depth, which no user would see.
        if (!b->isVisible())
            continue;
        QString t = b->text();
        // The parenthesised form is tried first, so its brackets go too; a bare ampersand, as in
        // "&OK", is caught by the second alternative.
        t.remove(QRegularExpression(QStringLiteral("\\(&.\\)|&")));
        if (!t.isEmpty())
            texts << t;
    }
    texts.sort();
    return texts;
}

// Runs show(), reads the buttons of the modal window it opens, closes it.
QStringList buttonsOfModal(const std::function<void()> &show)
{
    QStringList texts;
    // Has to be armed before show(), which blocks in the dialog's own event loop. The lambda runs
    // inside that loop, while the references it captures are still alive.
    QTimer::singleShot(0, [&] {
        QWidget *w = QApplication::activeModalWidget();
        // With no modal window the list stays empty, and the caller's comparison fails.
        if (!w)
            return;
        texts = buttonTexts(w);
        if (auto *d = qobject_cast<QDialog *>(w))
            d->reject();
        else
            w->close();
    });
    show();
    return texts;
}

class QtChinese : public ::testing::Test {
protected:
    // Runs once, before the first test of this fixture. The path it stores tells the tests whether
    // a translation was found.
    static void SetUpTestSuite()
    {
        // An English desktop: the program is Chinese all the same.
        FLoaded = InstallQtTranslations(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    static QString FLoaded;
};
QString QtChinese::FLoaded;

} // namespace

// Needs no fixture and no installed translations, since it checks only how a locale is mapped to a
// name.
TEST(QtLanguage, TraditionalOnlyForTaiwanHongKongMacaoAndHant)
{
    // A script named in the locale outweighs the region: zh_Hant_CN is traditional and zh_Hans_HK
    // simplified. Locales that aren't Chinese fall back to simplified.
    const struct {
        const char *locale;
        const char *file;
    } cases[] = {
        {"zh_CN", "qtbase_zh_CN"}, {"zh_SG", "qtbase_zh_CN"}, {"zh_TW", "qtbase_zh_TW"},
        {"zh_HK", "qtbase_zh_TW"}, {"zh_MO", "qtbase_zh_TW"}, {"zh_Hant_CN", "qtbase_zh_TW"},
        {"zh_Hans_HK", "qtbase_zh_CN"}, {"en_US", "qtbase_zh_CN"}, {"de_DE", "qtbase_zh_CN"},
        {"C", "qtbase_zh_CN"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QtTranslationName(QLocale(QString::fromLatin1(c.locale))), QString::fromLatin1(c.file)) << c.locale;
    EXPECT_EQ(ProgramLocale(QLocale(QStringLiteral("en_US"))).language(), QLocale::Chinese);
    EXPECT_EQ(ProgramLocale(QLocale(QStringLiteral("zh_TW"))).territory(), QLocale::Taiwan);
}

TEST_F(QtChinese, EveryMessageBoxHelperHasChineseButtons)
{
    ASSERT_FALSE(FLoaded.isEmpty()) << "Qt's translations (qt6-translations-l10n) are not installed";
    EXPECT_TRUE(FLoaded.endsWith(QStringLiteral("qtbase_zh_CN.qm"))) << FLoaded.toStdString();
    // An English desktop's own file dialog would be English.
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs));
    InstallMessageBoxes();
    const struct {
        std::function<void()> show;
        QStringList buttons;
    } cases[] = {
        {[] { ShowError(QStringLiteral("出错了")); }, {QStringLiteral("确定")}},
        {[] { ShowWarning(QStringLiteral("小心")); }, {QStringLiteral("确定")}},
        {[] { ShowInfo(QStringLiteral("好了")); }, {QStringLiteral("确定")}},
        {[] { Confirm(QStringLiteral("删除吗？")); }, {QStringLiteral("否"), QStringLiteral("是")}},
    };
    for (const auto &c : cases) {
        // Sorting goes by code unit, so 否 (U+5426) comes before 是 (U+662F), the same order
        // buttonTexts() produces.
        QStringList expected = c.buttons;
        expected.sort();
        EXPECT_EQ(buttonsOfModal(c.show), expected);
    }
    // The presenter outlives this test, so it is cleared for the ones that follow.
    SetMsgBoxPresenter({});
}

TEST_F(QtChinese, TheQueryNamePromptHasChineseButtons)
{
    ASSERT_FALSE(FLoaded.isEmpty());
    const QStringList texts = buttonsOfModal([] {
        bool ok = false;
        QInputDialog::getText(nullptr, QStringLiteral("保存自定义查询"), QStringLiteral("请输入过滤器名称:"),
                              QLineEdit::Normal, QString(), &ok);
    });
    // Written in sorted order already: 取 is U+53D6, 确 is U+786E.
    EXPECT_EQ(texts, (QStringList{QStringLiteral("取消"), QStringLiteral("确定")}));
}

TEST_F(QtChinese, TheContextMenuOfATextFieldIsChinese)
{
    ASSERT_FALSE(FLoaded.isEmpty());
    QLineEdit edit(QStringLiteral("张三"));
    // The caller owns the menu. Being declared after edit, it is destroyed before it.
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    // Drops the mnemonic and the shortcut after the tab: "复制(&C)\tCtrl+C" becomes "复制". Otherwise
    // "Ctrl" would trip the check for Latin letters below.
    for (QAction *a : menu->actions())
        if (!a->isSeparator())
            texts << a->text().remove(QRegularExpression(QStringLiteral("\\(&?.\\)|&|\\t.*$")));
    EXPECT_TRUE(texts.contains(QStringLiteral("复制"))) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("粘贴"))) << texts.join(QLatin1Char('|')).toStdString();
    // Two Latin letters in a row mark a text left untranslated; a single letter is let through.
    for (const QString &t : std::as_const(texts))
        EXPECT_FALSE(t.contains(QRegularExpression(QStringLiteral("[A-Za-z]{2,}")))) << t.toStdString();
}

TEST_F(QtChinese, ThePrintDialogHasChineseButtons)
{
    ASSERT_FALSE(FLoaded.isEmpty());
    QPrinter printer;
    // PDF output goes to a file, so no real printer has to be set up.
    printer.setOutputFormat(QPrinter::PdfFormat);
    QPrintDialog dialog(&printer);
    QStringList texts;
    // Reads only the dialog's button box, where buttonTexts() would take each visible button of
    // the window. Like there, the timer is set before exec() blocks.
    QTimer::singleShot(0, [&] {
        auto *box = dialog.findChild<QDialogButtonBox *>();
        ASSERT_NE(box, nullptr);
        for (QAbstractButton *b : box->buttons())
            texts << b->text().remove(QRegularExpression(QStringLiteral("\\(&?.\\)|&")));
        texts.sort();
        dialog.reject();
    });
    dialog.exec();
    EXPECT_TRUE(texts.contains(QStringLiteral("打印"))) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("取消"))) << texts.join(QLatin1Char('|')).toStdString();
    for (const QString &t : std::as_const(texts))
        EXPECT_FALSE(t.contains(QRegularExpression(QStringLiteral("[A-Za-z]{2,}")))) << t.toStdString();
}
