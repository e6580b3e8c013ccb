/*
 * Puts the save question once through a real modal box and once with no presenter installed.
 * InstallMessageBoxes() provides the presenter that AskSaveChanges() relies on, and it stays set
 * between calls, so both tests take care to clear it.
 */
#include "ui/MessageBoxes.h"
#include "util/MsgBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

// The save-changes question as the user meets it: three buttons, and each
// one, or Esc, gives its own answer.
TEST(SaveQuestionBox, EachButtonGivesItsAnswer)
{
    InstallMessageBoxes();
    struct Case {
        const char *button; // empty: Esc
        MsgAnswer answer;
    };
    const Case cases[] = {
        {"保存", MsgAnswer::Yes},
        {"不保存", MsgAnswer::No},
        {"取消", MsgAnswer::Cancel},
        {"", MsgAnswer::Cancel},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        QStringList captions;
        // Queued before the question is asked, because AskSaveChanges() doesn't return until the
        // box is closed.
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->windowTitle(), QStringLiteral("确认"));
            EXPECT_EQ(box->text(), QStringLiteral("设置已修改，是否保存？"));
            for (QAbstractButton *b : box->buttons())
                captions << b->text();
            const QString wanted = QString::fromUtf8(c.button);
            // reject() stands in for the Esc key.
            if (wanted.isEmpty()) {
                box->reject();
                return;
            }
            // Captions are compared whole, since "保存" is also part of "不保存".
            for (QAbstractButton *b : box->buttons())
                if (b->text() == wanted)
                    b->click();
        });
        EXPECT_EQ(AskSaveChanges(QStringLiteral("设置已修改，是否保存？")), c.answer);
        // The order of the buttons depends on the platform's style, so both lists are sorted
        // before they are compared.
        captions.sort();
        QStringList expected{QStringLiteral("保存"), QStringLiteral("不保存"), QStringLiteral("取消")};
        expected.sort();
        EXPECT_EQ(captions, expected);
    }
    SetMsgAskPresenter({});
}

TEST(SaveQuestionBox, WithoutAPresenterTheAnswerKeepsTheEdits)
{
    SetMsgAskPresenter({});
    // Cancel neither saves nor discards, so nothing is lost when nobody can be asked.
    EXPECT_EQ(AskSaveChanges(QStringLiteral("设置已修改，是否保存？")), MsgAnswer::Cancel);
}
