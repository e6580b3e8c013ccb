/*
 * Builds a panel that stays hidden until ShowUrl gives it an address, then offers that address
 * read-only with a button that copies it.
 */
#include "widgets/AuthLinkPanel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TAuthLinkPanel::TAuthLinkPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pnlAuthLink"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    lbHint = new QLabel(this);
    lbHint->setObjectName(QStringLiteral("lbAuthLinkHint"));
    lbHint->setWordWrap(true);
    outer->addWidget(lbHint);
    auto *row = new QHBoxLayout;
    edtUrl = new QLineEdit(this);
    edtUrl->setObjectName(QStringLiteral("edtAuthUrl"));
    edtUrl->setReadOnly(true);
    btnCopy = new QPushButton(QStringLiteral("复制链接"), this);
    btnCopy->setObjectName(QStringLiteral("btnCopyAuthUrl"));
    row->addWidget(edtUrl, 1);
    row->addWidget(btnCopy);
    outer->addLayout(row);
    // The address is read from the edit at the click, so the button copies what ShowUrl put there
    // last; the hint it writes stays until the next ShowUrl.
    connect(btnCopy, &QPushButton::clicked, this, [this] {
        if (QClipboard *clip = QGuiApplication::clipboard())
            clip->setText(edtUrl->text());
        lbHint->setText(QStringLiteral("链接已复制。请粘贴到浏览器的地址栏中打开，完成授权后回到本软件。"));
    });
    hide();
}

QString TAuthLinkPanel::ShowUrl(const QString &url, bool browserStarted)
{
    edtUrl->setText(url);
    // Setting the text leaves the cursor at its end; position 0 brings the start of a long address
    // into view.
    edtUrl->setCursorPosition(0);
    lbHint->setText(browserStarted
                        ? QStringLiteral("如果浏览器没有打开授权页面，请复制下面的链接，在浏览器中打开。")
                        : QStringLiteral("无法打开浏览器。请复制下面的链接，在浏览器中打开，完成授权后回到本软件。"));
    setVisible(!url.isEmpty());
    return browserStarted ? QStringLiteral("等待认证...") : QStringLiteral("浏览器没有打开，请用下面的链接授权。");
}
