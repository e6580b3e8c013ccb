#include "app/BvClientFrm.h"

TfrmBvClient::TfrmBvClient(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("frmBvClient"));
    setWindowTitle(QStringLiteral("博万单务"));
    setMinimumSize(800, 560);
}

TfrmBvClient::~TfrmBvClient() = default;

void TfrmBvClient::RestoreFromRequest()
{
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}
