#include "gui/startup.h"

#include "engine/base/failure.h"
#include "engine/base/log.h"
#include "engine/formats/clientFolderNames.h"
#include "engine/formats/mirrorFormat.h"
#include "engine/run/cleanCommand.h"
#include "engine/run/config.h"
#include "engine/run/runSettings.h"
#include "gui/logOperations.h"
#include "gui/mainWindow.h"
#include "gui/screenScaling.h"
#include "platform/platform.h"

#include <QApplication>
#include <QDir>
#include <QUrl>

#include <cstdio>

namespace {

// The start-up lock is held only while "Lock acquired." is written: it keeps
// two instances from opening the log at the same moment, not from running
// side by side (a self-update's script may start a new patcher while this one
// still waits for it).
struct StartupLock {
    bool passed = false;
    bool replacedLink = false; // a link under the lock's name was replaced
    QString error; // the system's reason when it did not pass
};

StartupLock passStartupLock()
{
    platform::FileLock lock;
    StartupLock result;
    const bool locked = lock.lock(clientFolder::kLockFile);
    result.replacedLink = lock.replacedLink();
    if (!locked) {
        result.error = lock.error();
        return result;
    }
    std::fputs("Lock acquired.\n", stdout);
    std::fflush(stdout);
    result.passed = lock.unlock();
    if (!result.passed)
        result.error = QStringLiteral("cannot release the lock");
    return result;
}

// A launcher built without its operator's settings says so at once: it fetches from a host
// that never resolves (.invalid), or it refuses every self-update.
void warnOfMissingSettings(Logger &log)
{
    for (const QString &url : Config::patchFileUrls)
        if (QUrl(url).host().endsWith(QLatin1String(".invalid")))
            log.write(Logger::Level::Warning, guiLogOperation::startup,
                QStringLiteral("This launcher was built without a patch host (VANTOR_PATCH_HOST): "
                               "%1 never resolves")
                    .arg(url));
    if (Config::updatePublicKey.isEmpty())
        log.write(Logger::Level::Warning, guiLogOperation::startup,
            QStringLiteral("This launcher was built without an update key "
                           "(VANTOR_UPDATE_PUBKEY): every self-update is refused"));
}

// The lock file cannot be made or locked: in a folder the player may not write (a protected
// program folder, a read-only share) nothing can be patched, and no log can be written, so
// the box alone says what is wrong and what to do.
void showUnwritableFolderBox(const QString &error)
{
    const QString folder = QDir::toNativeSeparators(QDir::currentPath());
    platform::showLastResortBox(QStringLiteral("Error"),
        QStringLiteral("The launcher cannot write to its folder:\n%1\n\n"
                       "Move the game to a folder that belongs to you, or give this folder "
                       "write access, then start the launcher again.\n\n(%2: %3)")
            .arg(folder, clientFolder::kLockFile, error));
}

void reportReplacedLink(Logger &log, const QString &name, bool replaced)
{
    if (replaced)
        log.write(Logger::Level::Warning, guiLogOperation::startup,
            QStringLiteral("%1 was a link: replaced by a file of its own").arg(name));
}

QString lastResortText()
{
    const FailureReport failure = describeCurrentFailure();
    return QStringLiteral("%1 %2 %3").arg(failure.type, failure.message, failure.where);
}

// Failures that escape an event handler would otherwise end the process
// abruptly; they are logged and shown, and the event loop goes on.
class LauncherApplication : public QApplication {
public:
    LauncherApplication(int &argc, char **argv, Logger &log)
        : QApplication(argc, argv)
        , log_(log)
    {
    }

    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            reportEscapedFailure();
            return false;
        }
    }

private:
    void reportEscapedFailure()
    {
        log_.writeErrorWithTrace("notify", QStringLiteral("Global Exception catched."));
        platform::showLastResortBox(QStringLiteral("Critical Error"), lastResortText());
    }

    Logger &log_;
};

QStringList argumentsAfterProgramName(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

void runWindow(int &argc, char **argv, Logger &log)
{
    log.write(Logger::Level::Debug, guiLogOperation::startup, QStringLiteral("Loading UI"));
    prepareScreenScaling();
    LauncherApplication app(argc, argv, log);
    MainWindow window;
    window.setLogger(log);
    window.initialize();
    log.write(Logger::Level::Debug, guiLogOperation::startup, QStringLiteral("Showing UI"));
    window.show();
    app.exec();
}

void startGuarded(int &argc, char **argv, Logger &log)
{
    try {
        applyFirstArgument(log, argumentsAfterProgramName(argc, argv));
        runWindow(argc, argv, log);
    } catch (...) {
        log.writeErrorWithTrace(
            guiLogOperation::startup, QStringLiteral("Global Exception catched."));
        throw;
    }
}

} // namespace

void applyFirstArgument(Logger &log, const QStringList &arguments)
{
    if (arguments.isEmpty())
        return;
    const QString &first = arguments.first();
    log.write(Logger::Level::Info, guiLogOperation::startup, first);
    if (first == QLatin1String("repair")) {
        log.write(
            Logger::Level::Info, guiLogOperation::startup, QStringLiteral("Repairing client"));
        Config::clientRepair = true;
    } else if (first == QLatin1String("clean")) {
        log.write(Logger::Level::Info, guiLogOperation::startup, QStringLiteral("Cleaning stuff"));
        cleanSelfUpdate(log, guiLogOperation::startup, RunSettings::builtIn());
    }
}

int runLauncher(int &argc, char **argv)
{
    try {
        const StartupLock startupLock = passStartupLock();
        if (!startupLock.passed) {
            showUnwritableFolderBox(startupLock.error);
            return 0; // nothing else: the old log is left alone
        }
        Logger log;
        bool logWasLink = false;
        if (!log.open(clientFolder::kLogFile, &logWasLink))
            VANTOR_FAIL(QStringLiteral("Unable to open %1").arg(clientFolder::kLogFile));
        log.write(Logger::Level::Info, guiLogOperation::startup,
            QStringLiteral("VantorZerith Patcher log:"));
        log.write(Logger::Level::Info, guiLogOperation::startup,
            QStringLiteral("Version: 1.%1").arg(Config::currentVersion));
        warnOfMissingSettings(log);
        reportReplacedLink(log, clientFolder::kLogFile, logWasLink);
        reportReplacedLink(log, clientFolder::kLockFile, startupLock.replacedLink);
        startGuarded(argc, argv, log);
    } catch (...) {
        platform::showLastResortBox(QStringLiteral("Critical Error"), lastResortText());
    }
    return 0;
}
