#include "gui/startup.h"

#include "engine/clientFolderNames.h"
#include "engine/config.h"
#include "engine/failure.h"
#include "engine/leftovers.h"
#include "engine/log.h"
#include "engine/mirrorFormat.h"
#include "gui/mainWindow.h"
#include "platform/platform.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cstdio>

namespace {

// The start-up's own records carry the process entry's name.
const char *const kStartup = "main";

// The start-up lock is held only while "Lock acquired." is written: it keeps
// two instances from opening the log at the same moment, not from running
// side by side (a self-update's script may start a new patcher while this one
// still waits for it).
bool passStartupLock()
{
    platform::FileLock lock;
    if (!lock.lock(clientFolder::kLockFile))
        return false;
    std::fputs("Lock acquired.\n", stdout);
    std::fflush(stdout);
    return lock.unlock();
}

// A launcher built without its operator's settings says so at once: it fetches from a host
// that never resolves (.invalid), or it refuses every self-update.
void warnOfMissingSettings(Logger &log)
{
    for (const QString &url : Config::patchFileUrls)
        if (QUrl(url).host().endsWith(QLatin1String(".invalid")))
            log.write(Logger::Level::Warning, kStartup,
                QStringLiteral("This launcher was built without a patch host (VANTOR_PATCH_HOST): "
                               "%1 never resolves")
                    .arg(url));
    if (Config::updatePublicKey.isEmpty())
        log.write(Logger::Level::Warning, kStartup,
            QStringLiteral("This launcher was built without an update key "
                           "(VANTOR_UPDATE_PUBKEY): every self-update is refused"));
}

void deleteIfRegularFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return; // missing, or a folder of that name: left alone
    if (!QFile::remove(path))
        VANTOR_FAIL(QStringLiteral("Unable to delete %1").arg(path));
}

// What killed runs left: the self-update's compressed files and temporary files anywhere in
// the client's folder. Whatever cannot be removed now is tried again by the next run.
void removeLeftovers(Logger &log)
{
    QStringList removed;
    for (const QString &file : { Config::tempPatchFilePath, Config::tempPatchScriptPath }) {
        const QString compressed = file + mirrorFormat::kCompressedSuffix;
        if (QFileInfo(compressed).isFile() && QFile::remove(compressed))
            removed << compressed;
    }
    removed << leftovers::removePartFilesUnder(QStringLiteral("."));
    for (const QString &path : removed)
        log.write(Logger::Level::Info, kStartup, QStringLiteral("Removed leftover %1").arg(path));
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
    log.write(Logger::Level::Debug, kStartup, QStringLiteral("Loading UI"));
    LauncherApplication app(argc, argv, log);
    MainWindow window;
    window.setLogger(log);
    window.initialize();
    log.write(Logger::Level::Debug, kStartup, QStringLiteral("Showing UI"));
    window.show();
    app.exec();
}

void startGuarded(int &argc, char **argv, Logger &log)
{
    try {
        applyFirstArgument(log, argumentsAfterProgramName(argc, argv));
        runWindow(argc, argv, log);
    } catch (...) {
        log.writeErrorWithTrace(kStartup, QStringLiteral("Global Exception catched."));
        throw;
    }
}

} // namespace

void applyFirstArgument(Logger &log, const QStringList &arguments)
{
    if (arguments.isEmpty())
        return;
    const QString &first = arguments.first();
    log.write(Logger::Level::Info, kStartup, first);
    if (first == QLatin1String("repair")) {
        log.write(Logger::Level::Info, kStartup, QStringLiteral("Repairing client"));
        Config::clientRepair = true;
    } else if (first == QLatin1String("clean")) {
        log.write(Logger::Level::Info, kStartup, QStringLiteral("Cleaning stuff"));
        deleteIfRegularFile(Config::tempPatchFilePath);
        deleteIfRegularFile(Config::tempPatchScriptPath);
        removeLeftovers(log);
    }
}

int runLauncher(int &argc, char **argv)
{
    try {
        if (!passStartupLock())
            return 0; // quietly: nothing shown, the old log left alone
        Logger log;
        if (!log.open(clientFolder::kLogFile))
            VANTOR_FAIL(QStringLiteral("Unable to open %1").arg(clientFolder::kLogFile));
        log.write(Logger::Level::Info, kStartup, QStringLiteral("VantorZerith Patcher log:"));
        log.write(Logger::Level::Info, kStartup,
            QStringLiteral("Version: 1.%1").arg(Config::currentVersion));
        warnOfMissingSettings(log);
        startGuarded(argc, argv, log);
    } catch (...) {
        platform::showLastResortBox(QStringLiteral("Critical Error"), lastResortText());
    }
    return 0;
}
