#include "mainWindow.h"

#include "log.h"

#include <QIcon>

namespace {
const int WINDOW_WIDTH = 1024;
const int WINDOW_HEIGHT = 576;
} // namespace

MainWindow::MainWindow()
{
    setWindowTitle(QStringLiteral("VantorZerith - Patcher"));
    setWindowIcon(QIcon(QStringLiteral("resources/zerith.ico")));
}

MainWindow::~MainWindow() = default;

void MainWindow::setLogger(Logger &log)
{
    logger = &log;
    LOG_DEBUG(logger, QStringLiteral("Logger -> Window"));
}

void MainWindow::initialize()
{
    createInterface();
    LOG_DEBUG(logger, QStringLiteral("Patching thread start"));
}

void MainWindow::createInterface()
{
    LOG_DEBUG(logger, QStringLiteral("Creating UI"));
    setObjectName(QStringLiteral("MainWindow"));
    setFixedSize(WINDOW_WIDTH, WINDOW_HEIGHT);
}
