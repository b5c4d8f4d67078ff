// The window on scaled screens: the X server's font DPI stands in for Windows' display scaling
// (96, 120, 144 and 192 DPI: 100 % to 200 %). The real window, built by the screenshot tool the
// way the start-up builds it, must keep its logical layout, grow in device pixels with the
// scale, and fit every text as it does at 100 %.
#include "realServers.h"

#include <QImage>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kLongStatus
    = QStringLiteral("Update failed: no patch server answered. See patch.log.");

struct TextFit {
    int room = 0;
    int taken = 0;
};

// The screenshot tool's layout report: "window W H DEVICE_W DEVICE_H" and "text NAME ROOM TAKEN
// TEXT" lines.
struct Layout {
    QSize logical;
    QSize device;
    QMap<QString, TextFit> texts; // by "NAME TEXT"
    QSize picture; // of the grabbed window
    QString problem;
};

Layout layoutAt(const VirtualDisplay &display, int dpi)
{
    Layout layout;
    QTemporaryDir folder;
    const QString picture = folder.filePath(QStringLiteral("window.png"));
    const QString report = folder.filePath(QStringLiteral("layout.txt"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display.name());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QT_FONT_DPI"), QString::number(dpi));
    environment.remove(QStringLiteral("QT_SCALE_FACTOR"));
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral(VANTOR_SCREENSHOT_TOOL),
        { picture, QStringLiteral(VANTOR_SOURCE_ROOT) + QStringLiteral("/resources"),
            QStringLiteral("--status"), kLongStatus, QStringLiteral("--layout"), report });
    tool.closeWriteChannel();
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit
        || tool.exitCode() != 0) {
        tool.kill();
        tool.waitForFinished(2000);
        layout.problem = QStringLiteral("the screenshot tool failed: ")
            + QString::fromLocal8Bit(tool.readAllStandardError());
        return layout;
    }
    QFile file(report);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        layout.problem = QStringLiteral("no layout report");
        return layout;
    }
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char(' '));
        if (fields.value(0) == QLatin1String("window") && fields.size() == 5) {
            layout.logical = QSize(fields[1].toInt(), fields[2].toInt());
            layout.device = QSize(fields[3].toInt(), fields[4].toInt());
        } else if (fields.value(0) == QLatin1String("text") && fields.size() >= 5) {
            layout.texts.insert(fields[1] + QLatin1Char(' ') + fields.mid(4).join(QLatin1Char(' ')),
                TextFit { fields[2].toInt(), fields[3].toInt() });
        }
    }
    layout.picture = QImage(picture).size();
    return layout;
}

} // namespace

class ScreenScalingTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void windowFollowsTheScale_data();
    void windowFollowsTheScale();

private:
    VirtualDisplay display_;
    Layout atHundredPercent_;
};

void ScreenScalingTest::initTestCase()
{
#ifdef Q_OS_WIN
    QSKIP("POSIX only: an X server stands in for a scaled screen; the Wine end-to-end run "
          "scales Windows' own");
#endif
    QString error;
    QVERIFY2(display_.start(&error), qPrintable(error));
    atHundredPercent_ = layoutAt(display_, 96);
    QVERIFY2(atHundredPercent_.problem.isEmpty(), qPrintable(atHundredPercent_.problem));
    QCOMPARE(atHundredPercent_.device, QSize(1024, 576));
    QVERIFY(atHundredPercent_.texts.contains(QStringLiteral("TotalLabel ") + kLongStatus));
    QVERIFY(atHundredPercent_.texts.contains(
        QStringLiteral("VersionLabel Patcher v" VANTOR_VERSION_TEXT)));
}

void ScreenScalingTest::windowFollowsTheScale_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QSize>("device");
    QTest::newRow("125 %") << 120 << QSize(1280, 720);
    QTest::newRow("150 %") << 144 << QSize(1536, 864);
    QTest::newRow("200 %") << 192 << QSize(2048, 1152);
}

void ScreenScalingTest::windowFollowsTheScale()
{
    QFETCH(int, dpi);
    QFETCH(QSize, device);
    const Layout layout = layoutAt(display_, dpi);
    QVERIFY2(layout.problem.isEmpty(), qPrintable(layout.problem));
    QCOMPARE(layout.logical, QSize(1024, 576));
    QCOMPARE(layout.device, device);
    QCOMPARE(layout.picture, device); // drawn at the screen's resolution, not stretched
    QCOMPARE(layout.texts.keys(), atHundredPercent_.texts.keys());
    for (auto it = layout.texts.constBegin(); it != layout.texts.constEnd(); ++it) {
        const TextFit &before = atHundredPercent_.texts.value(it.key());
        QVERIFY2(it->room == before.room && qAbs(it->taken - before.taken) <= 1,
            qPrintable(QStringLiteral("%1: %2 of %3 pixels, at 100 %: %4 of %5")
                           .arg(it.key())
                           .arg(it->taken)
                           .arg(it->room)
                           .arg(before.taken)
                           .arg(before.room)));
        // The status lines and the version button hold their texts whole.
        if (!it.key().startsWith(QLatin1String("LanguagePicker ")))
            QVERIFY2(it->taken <= it->room, qPrintable(it.key()));
    }
}

QTEST_GUILESS_MAIN(ScreenScalingTest)
#include "test_screenScaling.moc"
