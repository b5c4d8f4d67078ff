#include "gui/mainWindow.h"

#include "engine/base/failure.h"
#include "engine/base/log.h"
#include "engine/formats/clientFolderNames.h"
#include "engine/formats/mirrorFormat.h"
#include "engine/run/config.h"
#include "engine/run/patcher.h"
#include "gui/dialogs.h"
#include "gui/logOperations.h"
#include "platform/platform.h"
#include "settings/configManager.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTextCodec>

#include <algorithm>
#include <cmath>

namespace {

const int WINDOW_WIDTH = 1024;
const int WINDOW_HEIGHT = 576;
const int UIBG_WIDTH = 700;
const int UIBG_HEIGHT = 260;
const int LP_WIDTH = 130;

const QString kLocaleKey = QStringLiteral("LOCALE");
const QString kQuestionTitle = QStringLiteral("VantorZerith");

template <typename Control>
Control *placeControl(QWidget *parent, const char *objectName, int width, int height, int x, int y)
{
    auto *control = new Control(parent);
    if (objectName)
        control->setObjectName(QString::fromLatin1(objectName));
    control->setGeometry(x, y, width, height);
    return control;
}

QProgressBar *placeProgressBar(QWidget *parent, int x, int y)
{
    auto *bar = placeControl<QProgressBar>(parent, nullptr, 600, 40, x, y);
    bar->setValue(0); // a new bar has no value yet and would show no percentage
    bar->setAlignment(Qt::AlignCenter);
    return bar;
}

// The picker's first language from the stored LOCALE value: at or beyond the
// end of the table gives 0, a fraction is cut toward zero, and a negative
// value leaves the picker without a current language. Not-a-number has no
// whole-number form and gives the default language, as an absent LOCALE does.
int initialLanguageIndex(const ConfigValue &value)
{
    const int count = languages.size();
    if (const long long *whole = std::get_if<long long>(&value)) {
        if (*whole >= count)
            return 0;
        return *whole < 0 ? -1 : static_cast<int>(*whole);
    }
    const double floating = std::get<double>(value);
    if (std::isnan(floating) || floating >= count)
        return 0;
    const double cut = std::trunc(floating);
    return cut < 0 ? -1 : static_cast<int>(cut);
}

QString readStyleSheet()
{
    const QString path = QStringLiteral("resources/style.css");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        VANTOR_FAIL(QStringLiteral("Unable to open %1: %2").arg(path, file.errorString()));
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        VANTOR_FAIL(QStringLiteral("Unable to read %1: %2").arg(path, file.errorString()));
    // The locale codec is the system's ANSI code page on Windows.
    return QTextCodec::codecForLocale()->toUnicode(content);
}

// Moves a frame just enough to lie inside the area; one larger than the area goes to its
// top-left corner.
QPoint keptInside(const QRect &available, const QRect &frame)
{
    QPoint topLeft = frame.topLeft();
    if (frame.right() > available.right())
        topLeft.rx() -= frame.right() - available.right();
    if (frame.bottom() > available.bottom())
        topLeft.ry() -= frame.bottom() - available.bottom();
    topLeft.rx() = std::max(topLeft.x(), available.left());
    topLeft.ry() = std::max(topLeft.y(), available.top());
    return topLeft;
}

const QScreen *placementScreen()
{
    return QGuiApplication::primaryScreen();
}

} // namespace

QPoint windowPlacement(const QRect &available, const QSize &initialFrame, const QSize &frame)
{
    QRect initial(QPoint(0, 0), initialFrame);
    initial.moveCenter(available.center());
    return keptInside(available, QRect(initial.topLeft(), frame));
}

MainWindow::MainWindow(RunSettings settings)
    : runSettings_(std::move(settings))
{
    setWindowTitle(QStringLiteral("VantorZerith - Patcher"));
    setWindowIcon(QIcon(QStringLiteral("resources/zerith.ico")));
    ReadConfig();
    centerWindow();
}

MainWindow::~MainWindow()
{
    // A run still going on is abandoned: the worker stops at its next look
    // at the request, and its destructor waits for the thread.
    if (patcherThread) {
        patcherThread->requestInterruption();
        patcherThread.reset();
    }
    delete comm;
    comm = nullptr;
}

void MainWindow::setLogger(Logger &log)
{
    logger = &log;
    LOG_DEBUG(logger, guiLogOperation::setLogger, QStringLiteral("Logger -> Window"));
}

// Runs before the size is fixed, so it centres the toolkit's initial frame of
// a window never shown; the fixed-size window keeps that top-left corner unless
// it would then stand out of the available area (a 1024x576 window on a small
// or a laptop screen). The borders and title bar are not known yet: the first
// showing brings them in (keepFrameOnScreen).
void MainWindow::centerWindow()
{
    const QScreen *screen = placementScreen();
    if (!screen)
        return;
    const QSize decoration = frameGeometry().size() - geometry().size();
    move(windowPlacement(screen->availableGeometry(), frameGeometry().size(),
        QSize(WINDOW_WIDTH, WINDOW_HEIGHT) + decoration));
}

// Moves the shown window only if its whole frame, borders and title bar
// included, stands out of the available area; a window that fits stays put.
void MainWindow::keepFrameOnScreen()
{
    const QScreen *screen = placementScreen();
    if (!screen)
        return;
    const QRect frame = frameGeometry();
    const QPoint inside = keptInside(screen->availableGeometry(), frame);
    if (inside != frame.topLeft())
        move(inside);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (placedWithFrame)
        return;
    placedWithFrame = true;
    keepFrameOnScreen();
}

void MainWindow::initialize()
{
    createInterface();
    LOG_DEBUG(logger, guiLogOperation::initialize, QStringLiteral("Patching thread start"));
    comm = new PatcherCommunication;
    comm->setParent(this); // deleted by hand after the worker, see the destructor
    connectChannel();
    if (!Config::skipPatch) {
        patcherThread = std::make_unique<Patcher>(comm, runSettings_);
        if (logger)
            patcherThread->setLogger(*logger);
        patcherThread->start();
    } else {
        patchRunning = false;
        CurrentLabel->setText(QStringLiteral("Idle."));
        TotalLabel->setText(QStringLiteral("Can't patch while a client is running."));
    }
}

void MainWindow::connectChannel()
{
    // The channel lives on this thread and the worker emits from its own, so
    // every signal is queued and applied here in emission order.
    connect(comm, &PatcherCommunication::enableButtons, this, &MainWindow::enableButtons);
    connect(comm, &PatcherCommunication::disableButtons, this, &MainWindow::disableButtons);
    connect(comm, &PatcherCommunication::progressTotal, this, &MainWindow::setTotalProgress);
    connect(comm, &PatcherCommunication::progressCurrent, this, &MainWindow::setCurrentProgress);
    connect(comm, &PatcherCommunication::statusTotal, this, &MainWindow::setTotalAction);
    connect(comm, &PatcherCommunication::statusCurrent, this, &MainWindow::setCurrentAction);
    connect(comm, &PatcherCommunication::finished, this, &MainWindow::terminatePatcher);
}

void MainWindow::createInterface()
{
    LOG_DEBUG(logger, guiLogOperation::createInterface, QStringLiteral("Creating UI"));
    setObjectName(QStringLiteral("MainWindow"));
    setFixedSize(WINDOW_WIDTH, WINDOW_HEIGHT);
    createControls();

    try {
        QFont font(QStringLiteral("Tahoma"), 9);
        font.setStyleStrategy(QFont::NoAntialias);
        QApplication::setFont(font);
        setStyleSheet(readStyleSheet());
    } catch (...) {
        // The window is still complete, only unstyled; the font stays set.
        LOG_ERROR_TRACE(logger, guiLogOperation::createInterface,
            QStringLiteral("Unable to initialize the UI"));
    }
}

// The fourteen controls, in this order: each lies above the siblings before it.
void MainWindow::createControls()
{
    bgOverlay = placeControl<QLabel>(this, "BgOverlay", WINDOW_WIDTH, WINDOW_HEIGHT, 0, 0);
    linePatternTop = placeControl<QLabel>(this, "LinePatternTop", WINDOW_WIDTH, 46, 0, 0);
    // 46 rows from row WINDOW_HEIGHT - 40: its lowest 6 rows are clipped.
    linePatternBottom
        = placeControl<QLabel>(this, "LinePatternBottom", WINDOW_WIDTH, 46, 0, WINDOW_HEIGHT - 40);
    ButtonLogo
        = placeControl<QPushButton>(this, "ButtonLogo", 420, 201, WINDOW_WIDTH / 2 - 200, 45);
    uiBG = placeControl<QLabel>(
        this, "UiBG", UIBG_WIDTH, UIBG_HEIGHT, WINDOW_WIDTH / 2 - UIBG_WIDTH / 2, 250);

    languagePicker
        = placeControl<QComboBox>(uiBG, "LanguagePicker", LP_WIDTH, 32, 15, UIBG_HEIGHT - 32 - 10);
    fillLanguagePicker();

    ButtonStart
        = placeControl<QPushButton>(uiBG, "ButtonStart", 300, 68, UIBG_WIDTH / 2 - 150, 180);
    ButtonStart->setToolTip(QStringLiteral("Start VantorZerith!"));
    connect(ButtonStart, &QPushButton::clicked, this, &MainWindow::openGame);

    CurrentProgress = placeProgressBar(uiBG, UIBG_WIDTH / 2 - 300, 40);
    CurrentLabel = placeControl<QLabel>(uiBG, "CurrentLabel", 412, 20, UIBG_WIDTH / 2 - 300, 20);
    CurrentLabel->setText(QStringLiteral("Current Status"));
    TotalProgress = placeProgressBar(uiBG, UIBG_WIDTH / 2 - 300, 117);
    TotalLabel = placeControl<QLabel>(uiBG, "TotalLabel", 412, 20, UIBG_WIDTH / 2 - 300, 97);
    TotalLabel->setText(QStringLiteral("Global Status"));

    ButtonSettings = placeControl<QPushButton>(
        uiBG, "ButtonSettings", 32, 32, UIBG_WIDTH - 45, UIBG_HEIGHT - 40);
    ButtonSettings->setToolTip(QStringLiteral("Open client options"));
    connect(ButtonSettings, &QPushButton::clicked, this, &MainWindow::openConfig);

    ButtonRepair = placeControl<QPushButton>(
        uiBG, "ButtonRepair", 32, 32, UIBG_WIDTH - 45 - 40, UIBG_HEIGHT - 40);
    ButtonRepair->setToolTip(QStringLiteral("Repair the Client"));
    connect(ButtonRepair, &QPushButton::clicked, this, &MainWindow::onRepair);

    VersionLabel = placeControl<QPushButton>(this, "VersionLabel", 100, 40, WINDOW_WIDTH - 100, 3);
    VersionLabel->setText(QStringLiteral("Patcher v1.%1").arg(Config::currentVersion));
    connect(VersionLabel, &QPushButton::clicked, this, &MainWindow::openContextMenu);
}

void MainWindow::fillLanguagePicker()
{
    languagePicker->addItems(languages);
    languagePicker->setEditable(false);
    for (int i = 0; i < languageIcons.size(); ++i)
        languagePicker->setItemIcon(i, QIcon(languageIcons[i]));
    languagePicker->setCurrentIndex(initialLanguageIndex(Get(kLocaleKey, 0LL)));
    // Connected only now, so building the window never writes the settings.
    connect(languagePicker, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        &MainWindow::onLanguageChange);
}

void MainWindow::enableButtons()
{
    ButtonStart->show();
}

void MainWindow::disableButtons()
{
    ButtonStart->hide();
}

void MainWindow::setTotalProgress(int percent)
{
    TotalProgress->setValue(percent);
}

void MainWindow::setCurrentProgress(int percent)
{
    CurrentProgress->setValue(percent);
}

void MainWindow::setTotalAction(const QString &text)
{
    TotalLabel->setText(text);
}

void MainWindow::setCurrentAction(const QString &text)
{
    CurrentLabel->setText(text);
}

void MainWindow::terminatePatcher()
{
    patchRunning = false;
    // finished is the run's last signal, so the thread is about to end.
    if (patcherThread)
        patcherThread->wait();
}

void MainWindow::showError(const QString &text)
{
    messageBoxes().showCritical(this, QStringLiteral("Error"), text);
}

void MainWindow::openGame()
{
    const QString client = QStringLiteral("zerithclient.exe");
    // A client that exists but cannot be started gets the same answer.
    if (!QFileInfo(client).isFile() || !platform::startProgram(client))
        showError(QStringLiteral("Unable to open the client."));
}

void MainWindow::openConfig()
{
    const QString options = QStringLiteral("config.exe");
    if (!QFileInfo(options).isFile() || !platform::runProgramAndWait(options))
        showError(QStringLiteral("Unable to open config."));
}

void MainWindow::onRepair()
{
    const QString question = QStringLiteral(
        "Repairing the client checks for each file's integrity!<br />Do a repair only if you're "
        "experiencing trouble with the client!<br /><i>Do you want to coninue?</i>");
    if (!messageBoxes().askYesNo(this, kQuestionTitle, question))
        return;
    LOG_INFO(logger, guiLogOperation::onRepair, QStringLiteral("Closing for Repair"));
    // The command interpreter would start even without the script, so its
    // absence is looked at here.
    const QString script = QStringLiteral("repairclient.bat");
    if (!QFileInfo(script).isFile() || !platform::runProgramAndWait(script))
        showError(QStringLiteral("Unable to start the repair."));
}

void MainWindow::onLanguageChange(int index)
{
    if (index >= languages.size())
        index = 0;
    try {
        Set(kLocaleKey, static_cast<long long>(index));
    } catch (const Failure &) {
        // The picker keeps the new language; the player learns it was not saved.
        showError(QStringLiteral("Unable to save the language."));
    }
}

void MainWindow::openContextMenu()
{
    auto *menu = new QMenu(this);
    // Released once it has closed, with or without a choice; the entries go with it.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    QAction *syserr = menu->addAction(QStringLiteral("Show syserr.txt"));
    connect(syserr, &QAction::triggered, this, &MainWindow::showSyserr);
    QAction *patchLog = menu->addAction(QStringLiteral("Show patch.log"));
    connect(patchLog, &QAction::triggered, this, &MainWindow::showPatchLog);
    menu->popup(QCursor::pos());
}

void MainWindow::showSyserr(bool)
{
    if (!platform::openInTextEditor(mirrorFormat::kClientErrorLog))
        showError(QStringLiteral("Unable to open syserr.txt."));
}

void MainWindow::showPatchLog(bool)
{
    if (!platform::openInTextEditor(clientFolder::kLogFile))
        showError(QStringLiteral("Unable to open patch.log."));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (patchRunning) {
        const QString question = QStringLiteral(
            "The Patch is still running!<br /><i>Are you sure you want to exit?</i>");
        if (!messageBoxes().askYesNo(this, kQuestionTitle, question)) {
            event->ignore();
            return;
        }
    }
    LOG_INFO(logger, guiLogOperation::closeEvent, QStringLiteral("User exit"));
    event->accept();
}

void MainWindow::mousePressEvent(QMouseEvent *event)
{
    offset = event->pos();
}

void MainWindow::mouseReleaseEvent(QMouseEvent *)
{
    offset.reset();
}

void MainWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (offset)
        move(event->globalPos() - *offset);
}
