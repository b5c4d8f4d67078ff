// Renders the launcher window to a picture:
//   vantor-screenshot OUT.png RESOURCES_DIR [--progress PERCENT] [--status TEXT]
//                     [--layout REPORT.txt]
// The window is the program's own MainWindow, built the way the start-up
// builds it (with its screen scaling), in a scratch client folder that holds a
// copy of RESOURCES_DIR. No patch run is started; --progress fills both bars
// to show their look, --status puts TEXT on both status lines. --layout writes
// the window's size in logical and device pixels and, for every control that
// shows a text, the width its text may take and the width it takes:
//   window 1024 576 2048 1152
//   text TotalLabel 412 301 Global Status

#include "engine/base/log.h"
#include "engine/formats/clientFolderNames.h"
#include "engine/formats/mirrorFormat.h"
#include "engine/run/config.h"
#include "gui/mainWindow.h"
#include "gui/screenScaling.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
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
    QString status;
    QString layout;
};

bool parseOptions(const QStringList &args, Options &options)
{
    if (args.size() < 3 || args.size() % 2 == 0)
        return false;
    options.output = QFileInfo(args[1]).absoluteFilePath();
    options.resources = QFileInfo(args[2]).absoluteFilePath();
    for (int i = 3; i + 1 < args.size(); i += 2) {
        const QString &value = args[i + 1];
        if (args[i] == QLatin1String("--progress")) {
            bool ok = false;
            options.progress = value.toInt(&ok);
            if (!ok || options.progress < 0 || options.progress > 100)
                return false;
        } else if (args[i] == QLatin1String("--status")) {
            options.status = value;
        } else if (args[i] == QLatin1String("--layout")) {
            options.layout = QFileInfo(value).absoluteFilePath();
        } else {
            return false;
        }
    }
    return true;
}

QString textLine(const QWidget *control, int room, int taken, const QString &text)
{
    return QStringLiteral("text %1 %2 %3 %4\n")
        .arg(control->objectName())
        .arg(room)
        .arg(taken)
        .arg(text);
}

// Every text of the window against the room its control gives it, in logical pixels.
QString layoutReport(const MainWindow &window)
{
    const qreal ratio = window.devicePixelRatioF();
    QString report = QStringLiteral("window %1 %2 %3 %4\n")
                         .arg(window.width())
                         .arg(window.height())
                         .arg(qRound(window.width() * ratio))
                         .arg(qRound(window.height() * ratio));
    for (const QLabel *label : window.findChildren<QLabel *>()) {
        if (!label->text().isEmpty())
            report += textLine(label, label->contentsRect().width(),
                label->fontMetrics().horizontalAdvance(label->text()), label->text());
    }
    for (const QPushButton *button : window.findChildren<QPushButton *>()) {
        if (button->text().isEmpty())
            continue;
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect room
            = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        report += textLine(button, room.width(),
            button->fontMetrics().horizontalAdvance(button->text()), button->text());
    }
    for (const QComboBox *picker : window.findChildren<QComboBox *>()) {
        QStyleOptionComboBox option;
        option.initFrom(picker);
        const QRect field = picker->style()->subControlRect(
            QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, picker);
        // The item's icon and the gap after it come before the text.
        const int room = field.width() - picker->iconSize().width() - 4;
        for (int i = 0; i < picker->count(); ++i)
            report += textLine(picker, room,
                picker->fontMetrics().horizontalAdvance(picker->itemText(i)), picker->itemText(i));
    }
    return report;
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
        if (!options.status.isEmpty()) {
            for (const char *name : { "CurrentLabel", "TotalLabel" })
                window.findChild<QLabel *>(QLatin1String(name))->setText(options.status);
        }
        window.show();
        QTimer::singleShot(kSettleMs, &window, [&] {
            if (!window.grab().save(options.output, "PNG")) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(options.output));
                status = 1;
            }
            QFile report(options.layout);
            if (!options.layout.isEmpty()
                && !(report.open(QIODevice::WriteOnly | QIODevice::Text)
                    && report.write(layoutReport(window).toUtf8()) >= 0 && report.flush())) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(options.layout));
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
    prepareScreenScaling();
    QApplication app(argc, argv);
    Options options;
    if (!parseOptions(QApplication::arguments(), options)) {
        std::fprintf(stderr,
            "usage: vantor-screenshot OUT.png RESOURCES_DIR [--progress PERCENT] "
            "[--status TEXT] [--layout REPORT.txt]\n");
        return 2;
    }
    return render(options);
}
