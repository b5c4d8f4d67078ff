// Renders the launcher window to a picture:
//   vantor-screenshot OUT.png RESOURCES_DIR [--progress PERCENT]
// The window is the program's own MainWindow, built the way the start-up
// builds it, in a scratch client folder that holds a copy of RESOURCES_DIR.
// No patch run is started; --progress fills both bars to show their look.

#include "engine/clientFolderNames.h"
#include "engine/config.h"
#include "engine/log.h"
#include "engine/mirrorFormat.h"
#include "gui/mainWindow.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

// Time for the event loop to apply the style sheet, polish and lay out
// everything before the window is grabbed.
const int kSettleMs = 500;

bool copyTree(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    QDirIterator it(
        from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(source);
        const bool copied
            = it.fileInfo().isDir() ? QDir().mkpath(target) : QFile::copy(source, target);
        if (!copied)
            return false;
    }
    return true;
}

struct Options {
    QString output;
    QString resources;
    int progress = -1;
};

bool parseOptions(const QStringList &args, Options &options)
{
    if (args.size() != 3 && args.size() != 5)
        return false;
    options.output = QFileInfo(args[1]).absoluteFilePath();
    options.resources = QFileInfo(args[2]).absoluteFilePath();
    if (args.size() == 5) {
        bool ok = false;
        options.progress = args[4].toInt(&ok);
        return args[3] == QLatin1String("--progress") && ok && options.progress >= 0
            && options.progress <= 100;
    }
    return true;
}

void fillBars(MainWindow &window, int percent)
{
    for (QProgressBar *bar : window.findChildren<QProgressBar *>())
        bar->setValue(percent);
}

int render(const Options &options)
{
    QTemporaryDir client;
    if (!client.isValid()
        || !copyTree(options.resources, client.filePath(QStringLiteral("resources")))) {
        std::fprintf(
            stderr, "cannot prepare a client folder with %s\n", qPrintable(options.resources));
        return 1;
    }
    const QString startFolder = QDir::currentPath();
    if (!QDir::setCurrent(client.path())) {
        std::fprintf(stderr, "cannot enter the client folder\n");
        return 1;
    }

    Config::skipPatch = true;
    Logger log;
    log.open(clientFolder::kLogFile);
    int status = 0;
    {
        MainWindow window;
        window.setLogger(log);
        window.initialize();
        if (options.progress >= 0)
            fillBars(window, options.progress);
        window.show();
        QTimer::singleShot(kSettleMs, &window, [&] {
            if (!window.grab().save(options.output, "PNG")) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(options.output));
                status = 1;
            }
            QApplication::quit();
        });
        QApplication::exec();
    }
    // The scratch folder cannot be removed while it is the working folder.
    QDir::setCurrent(startFolder);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Options options;
    if (!parseOptions(QApplication::arguments(), options)) {
        std::fprintf(
            stderr, "usage: vantor-screenshot OUT.png RESOURCES_DIR [--progress PERCENT]\n");
        return 2;
    }
    return render(options);
}
