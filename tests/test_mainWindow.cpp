// The launcher window on the offscreen platform: its controls and look, the
// language picker against the settings file, the channel's slots, the
// player's actions, the close question and dragging.
#include "engine/base/log.h"
#include "engine/run/config.h"
#include "engine/run/patcher.h"
#include "gui/dialogs.h"
#include "gui/mainWindow.h"
#include "logRecords.h"
#include "scratch.h"
#include "settings/configManager.h"
#include "testServer.h"
#include "testSettings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Compared in full with the text the window hands to askYesNo, markup included, so it has to
// change together with the window's wording. standardBoxes() also uses it as a sample of rich
// text.
const QString kCloseQuestion
    = QStringLiteral("The Patch is still running!<br /><i>Are you sure you want to exit?</i>");
// The repair rows expect this as the first box, ahead of an error about a script that will not
// start. A changed word or tag in the window's question shows up as a mismatch in all four rows.
const QString kRepairQuestion = QStringLiteral(
    "Repairing the client checks for each file's integrity!<br />Do a repair only if you're "
    "experiencing trouble with the client!<br /><i>Do you want to coninue?</i>");

// Answers the window's questions as the test says and records every box.
class AnsweringBoxes : public MessageBoxes {
public:
    // The reply to a question. With false as the default, a test that sets nothing turns the
    // question down.
    bool answer = false;
    std::function<void()> whileAsking; // what happens while a question is open

    QStringList shown; // "question|title|text" or "critical|title|text"

    // The question is recorded before whileAsking runs, and answer is read after it. The callback
    // can therefore let the patch run end, or change the answer, while the question counts as
    // open.
    bool askYesNo(QWidget *, const QString &title, const QString &richText) override
    {
        shown << QStringLiteral("question|%1|%2").arg(title, richText);
        if (whileAsking)
            whileAsking();
        return answer;
    }
    // Returns at once, so a failure path in the window does not block the test on a modal box.
    void showCritical(QWidget *, const QString &title, const QString &text) override
    {
        shown << QStringLiteral("critical|%1|%2").arg(title, text);
    }
};

// Builds the entry that showCritical() records under the title "Error": critical("Unable to open
// config.") gives "critical|Error|Unable to open config.".
QString critical(const QString &text)
{
    return QStringLiteral("critical|Error|") + text;
}

// A port on 127.0.0.1 that refuses connections: a patch run against it ends
// at once through its abort.
int refusedPort()
{
    // With no port given, listen() lets the system choose a free one. The number must be read
    // before close(), because serverPort() returns 0 once the server no longer listens.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    const int port = server.serverPort();
    server.close();
    return port;
}

// A scratch client folder with a log, answered boxes and a window.
struct WindowFixture {
    // Declared first, so it is built before the log, boxes and window and destroyed after them.
    // Relative names such as "patch.log" land in this folder, which is why records() can read the
    // log back through folder.file().
    ScratchFolder folder;
    Logger log;
    AnsweringBoxes boxes;
    // The settings of the window's patch run: a mirror that refuses the connection, so that
    // the run ends at once through its abort, unless the test points them elsewhere.
    RunSettings settings = loopbackSettings(
        { QStringLiteral("http://127.0.0.1:%1/vantor-patch/patchlist").arg(refusedPort()) });
    // Empty until open(). A pointer lets a test destroy the window early, as the stalled transfer
    // test does, and lets the destructor remove it ahead of the other members.
    std::unique_ptr<MainWindow> window;
    int startRecords = 0; // records written while the window was built

    // Does not build the window, so a test can still write files, change settings or set an answer
    // that has to be in place before open().
    WindowFixture()
    {
        log.open(QStringLiteral("patch.log"));
        installMessageBoxes(&boxes);
    }
    // The window goes first, while its boxes are still installed. The seam is then cleared,
    // because it would otherwise keep a pointer to a member that is about to die.
    ~WindowFixture()
    {
        window.reset();
        installMessageBoxes(nullptr);
    }
    // Builds the window as a start of the program would. The logger is set before initialize(), so
    // the records of building the interface reach patch.log; the count is taken last, so
    // recordsSinceStart() leaves them out.
    MainWindow &open()
    {
        window = std::make_unique<MainWindow>(settings);
        window->setLogger(log);
        window->initialize();
        startRecords = records().size();
        return *window;
    }
    // Looks a control up by type and object name, at any depth below the window. The result is
    // null if either does not match, and open() must have been called first.
    template <typename Control> Control *control(const char *name) const
    {
        return window->findChild<Control *>(QString::fromLatin1(name));
    }
    // Reads the log file afresh on each call, so it also works after the window is gone. An entry
    // is level, function and message, as in "INFO closeEvent User exit".
    QStringList records() const { return summarizeLog(folder.file(QStringLiteral("patch.log"))); }
    // Drops what was logged up to the end of open(). In skipPatchState(), for example, four
    // records come from building the window, so index 4, the "User exit" record, would be the
    // first one returned here.
    QStringList recordsSinceStart() const { return records().mid(startRecords); }
    // A small program in the client folder; scripts run through /bin/sh. On Windows the
    // stand-in program takes the body's place (it pauses, then writes its folder and arguments
    // to "<name>.ran"), and a program that cannot run is a file that is no program.
    void writeProgram(const QString &name, const QByteArray &body, bool executable = true) const
    {
#ifdef Q_OS_WIN
        // QFile::copy() refuses to overwrite, so a name can be written once per folder. A failing
        // QVERIFY marks the test as failed but returns from this helper alone; the calling test
        // runs on.
        if (executable)
            QVERIFY(QFile::copy(QStringLiteral(VANTOR_STANDIN_PROGRAM), folder.file(name)));
        else
            folder.write(name, body);
#else
        // The #! line lets the system start the file directly. setPermissions() replaces the whole
        // set, so read and write are listed beside execute; the shell has to read the script to
        // run it.
        folder.write(name, "#!/bin/sh\n" + body);
        if (executable)
            QFile(folder.file(name))
                .setPermissions(
                    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
#endif
    }
};

// What a program left in its marker: the folder it ran in, then its arguments.
QStringList markerLines(const ScratchFolder &folder, const QString &marker)
{
    // Skipping empty parts drops the piece after the final newline, so a marker holding one path
    // gives one entry. Callers use value(0), which yields an empty string if nothing has been
    // written yet.
    return QString::fromLocal8Bit(folder.read(marker)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The repair script: it pauses (so that a window that did not wait would be
// seen not to) and leaves repair.ran behind.
#ifdef Q_OS_WIN
const QString kRepairScript
    = QStringLiteral("@wait-a-moment.exe\r\n@echo repaired> repair.ran\r\n");
#else
// The marker appears about 0.2 s after the start, and repair() looks for it right after the click
// without retrying. A window that went on without waiting would fail that check.
const QString kRepairScript = QStringLiteral("sleep 0.2; echo repaired > repair.ran\n");
#endif

// Gives the direct child widgets in stacking order, bottom first, as Qt keeps children(). The
// "stacking" column of layout_data() is an index into this list. Children that are no widgets,
// such as the communication channel, are left out so that they do not shift the positions.
QWidgetList widgetChildren(const QWidget *parent)
{
    QWidgetList widgets;
    for (QObject *child : parent->children()) {
        if (child->isWidgetType())
            widgets << static_cast<QWidget *>(child);
    }
    return widgets;
}

// What a control shows of its own: text, items or value.
QString contentOf(const QWidget *control)
{
    // None of the four types tested here derives from another, so the order of the casts does not
    // matter. A control of another type gives a null string, which compares equal to "".
    if (auto *label = qobject_cast<const QLabel *>(control))
        return label->text();
    if (auto *button = qobject_cast<const QAbstractButton *>(control))
        return button->text();
    // Value, range and text placement go into one string, so a single comparison covers them. A
    // centred bar at 0 in a range of 0 to 100 reads "0 of 0..100, centred text".
    if (auto *bar = qobject_cast<const QProgressBar *>(control))
        return QStringLiteral("%1 of %2..%3%4")
            .arg(bar->value())
            .arg(bar->minimum())
            .arg(bar->maximum())
            .arg(bar->alignment() == Qt::AlignCenter && bar->isTextVisible() ? ", centred text"
                                                                             : "");
    // Joining the entries checks their number and their order at once. The order matters because
    // an entry's index is the number stored as LOCALE.
    if (auto *picker = qobject_cast<const QComboBox *>(control)) {
        QStringList items;
        for (int i = 0; i < picker->count(); ++i)
            items << picker->itemText(i);
        return items.join(QLatin1Char('|'));
    }
    return QString();
}

// Follows Qt's meaning of the two button values: button() is what caused the event, so a move has
// none, while buttons() is the state afterwards, so a release has none held. A move made here
// therefore still reports the left button as down.
QMouseEvent mouseEvent(QEvent::Type type, const QPoint &local, const QPoint &global)
{
    const Qt::MouseButtons held
        = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    return QMouseEvent(type, local, local, global, button, held, Qt::NoModifier);
}

// sendEvent() delivers the key before it returns. A press without a release is enough, since a
// dialog acts on Escape and Return in its key press handler.
void pressKey(QWidget *widget, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// table for the one of the same name, which then runs once per row; init() runs before each of
// those rows too.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void layout_data();
    void layout();
    void windowFrame();
    void placementKeepsTheWindowOnScreen_data();
    void placementKeepsTheWindowOnScreen();

    void pickerPreset_data();
    void pickerPreset();
    void pickWritesTheFileAtOnce();

    void look_data();
    void look();

    void slotsApplyTheChannelInEmissionOrder();
    void skipPatchState();
    void runThatEndsNoLongerAsksOnClose();

    void closeDuringRun_data();
    void closeDuringRun();
    void closeDuringStalledTransferEndsPromptly();

    void repair_data();
    void repair();
    void startingPrograms_data();
    void startingPrograms();
    void versionMenu_data();
    void versionMenu();

    void dragging_data();
    void dragging();

    void standardBoxes();

private:
    // The application font from before the first window. Building a window replaces the font for
    // the whole application, and init() uses this copy to undo that.
    QFont defaultFont;
};

void MainWindowTest::initTestCase()
{
    // A closed window must not end the loops of later message boxes.
    QApplication::setQuitOnLastWindowClosed(false);
    // Has to be read here, ahead of the first window, or it would already hold the window's own
    // font.
    defaultFont = QApplication::font();
}

void MainWindowTest::init()
{
    // skipPatch belongs to the process and not to a window, so a test that clears it would hand a
    // real patch run to the next one. Tests that want a run set it to false after this point and
    // before open().
    Config::skipPatch = true;
    QApplication::setFont(defaultFont);
}

void MainWindowTest::layout_data()
{
    QTest::addColumn<QString>("parent");
    QTest::addColumn<int>("stacking"); // position among the parent's controls, bottom first
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QRect>("geometry"); // in the parent
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("toolTip");

    const QString window = QStringLiteral("MainWindow");
    const QString panel = QStringLiteral("UiBG");
    // What contentOf() returns for a bar that has received no progress yet.
    const QString bar = QStringLiteral("0 of 0..100, centred text");
    // clang-format off
    QTest::newRow("1 BgOverlay")         << window << 0 << "QLabel" << "BgOverlay"
                                         << QRect(0, 0, 1024, 576) << "" << "";
    QTest::newRow("2 LinePatternTop")    << window << 1 << "QLabel" << "LinePatternTop"
                                         << QRect(0, 0, 1024, 46) << "" << "";
    // Starts at 536 and is 46 high, so it ends at 582, six rows below the window's 576.
    QTest::newRow("3 LinePatternBottom, 6 rows clipped")
                                         << window << 2 << "QLabel" << "LinePatternBottom"
                                         << QRect(0, 536, 1024, 46) << "" << "";
    QTest::newRow("4 ButtonLogo")        << window << 3 << "QPushButton" << "ButtonLogo"
                                         << QRect(312, 45, 420, 201) << "" << "";
    QTest::newRow("5 UiBG")              << window << 4 << "QLabel" << "UiBG"
                                         << QRect(162, 250, 700, 260) << "" << "";
    QTest::newRow("6 LanguagePicker")    << panel << 0 << "QComboBox" << "LanguagePicker"
                                         << QRect(15, 218, 130, 32)
                                         << QStringLiteral("English|Italian|"
                                                           "Limba rom\u00e2n\u0103|T\u00fcrk\u00e7e")
                                         << "";
    QTest::newRow("7 ButtonStart")       << panel << 1 << "QPushButton" << "ButtonStart"
                                         << QRect(200, 180, 300, 68) << "" << "Start VantorZerith!";
    // Neither progress bar has an object name, so tests tell them apart by position: this one
    // comes before the total bar among the panel's children.
    QTest::newRow("8 CurrentProgress")   << panel << 2 << "QProgressBar" << ""
                                         << QRect(50, 40, 600, 40) << bar << "";
    QTest::newRow("9 CurrentLabel")      << panel << 3 << "QLabel" << "CurrentLabel"
                                         << QRect(50, 20, 412, 20) << "Current Status" << "";
    QTest::newRow("10 TotalProgress")    << panel << 4 << "QProgressBar" << ""
                                         << QRect(50, 117, 600, 40) << bar << "";
    QTest::newRow("11 TotalLabel")       << panel << 5 << "QLabel" << "TotalLabel"
                                         << QRect(50, 97, 412, 20) << "Global Status" << "";
    QTest::newRow("12 ButtonSettings")   << panel << 6 << "QPushButton" << "ButtonSettings"
                                         << QRect(655, 220, 32, 32) << "" << "Open client options";
    QTest::newRow("13 ButtonRepair")     << panel << 7 << "QPushButton" << "ButtonRepair"
                                         << QRect(615, 220, 32, 32) << "" << "Repair the Client";
    // Created after the panel, hence last in the window's order. It covers rows 3 to 42 and would
    // be hidden by the top strip, rows 0 to 45, if it were stacked below it. Its right edge, 924 +
    // 100, meets the window's.
    QTest::newRow("14 VersionLabel, above the top strip")
                                         << window << 5 << "QPushButton" << "VersionLabel"
                                         << QRect(924, 3, 100, 40) << "Patcher v" VANTOR_VERSION_TEXT << "";
    // clang-format on
}

void MainWindowTest::layout()
{
    QFETCH(QString, parent);
    QFETCH(int, stacking);
    QFETCH(QString, className);
    QFETCH(QString, objectName);
    QFETCH(QRect, geometry);
    QFETCH(QString, content);
    QFETCH(QString, toolTip);

    // Not patching, so the labels would read "Idle."; the texts of the layout
    // are those of a window whose worker has not reported yet.
    Config::skipPatch = false;
    WindowFixture fixture;
    MainWindow &window = fixture.open();

    // The table knows two parents, the window itself and the panel, so a name other than the
    // window's means the panel.
    QWidget *parentWidget
        = parent == window.objectName() ? &window : fixture.control<QWidget>("UiBG");
    QVERIFY(parentWidget);
    const QWidgetList siblings = widgetChildren(parentWidget);
    // Six controls in the window and eight in the panel make up the 14 rows. A control added
    // without a row changes the count and fails the rows of that parent; the check also keeps at()
    // below within range.
    QCOMPARE(siblings.size(), parent == QLatin1String("MainWindow") ? 6 : 8);
    QWidget *control = siblings.at(stacking);
    QCOMPARE(QString::fromLatin1(control->metaObject()->className()), className);
    QCOMPARE(control->objectName(), objectName);
    QCOMPARE(control->geometry(), geometry);
    QCOMPARE(contentOf(control), content);
    QCOMPARE(control->toolTip(), toolTip);
    if (auto *button = qobject_cast<QPushButton *>(control))
        QVERIFY(button->icon().isNull());
}

// Checks the frame of the window, then where it was placed on whatever screen the platform offers.
// The placement rule itself is covered with fixed numbers by placementKeepsTheWindowOnScreen().
void MainWindowTest::windowFrame()
{
    WindowFixture fixture;
    MainWindow &window = fixture.open();
    QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window.windowTitle(), QStringLiteral("VantorZerith - Patcher"));
    // Equal minimum and maximum sizes are what makes the window fixed in size.
    QCOMPARE(window.minimumSize(), QSize(1024, 576));
    QCOMPARE(window.maximumSize(), QSize(1024, 576));
    QVERIFY(!window.centralWidget());
    // Searched for among the children, because QMainWindow's menuBar() and statusBar() create the
    // bar when it is missing, and asking them would make the check fail.
    QVERIFY(window.findChildren<QMenuBar *>().isEmpty());
    QVERIFY(window.findChildren<QStatusBar *>().isEmpty());
    QVERIFY(!window.findChild<QComboBox *>()->isEditable());

    // Placed while it still had the initial 640x480 frame, so where it fits the
    // fixed-size window stands right of and below the centre of the screen;
    // where it does not, it is moved into the available area.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QRect initial(QPoint(0, 0), QSize(640, 480));
    initial.moveCenter(available.center());
    const QRect frame = window.frameGeometry();
    // Asks whether the real frame, placed at the corner of the centred 640x480 one, still lies
    // inside the available area. If so, the window must not have been moved.
    if (available.contains(QRect(initial.topLeft(), frame.size()))) {
        QCOMPARE(window.pos(), initial.topLeft());
        return;
    }
    // The offscreen screen is 800x600: too narrow, so the window starts at its left edge.
    if (frame.width() > available.width())
        QCOMPARE(frame.left(), available.left());
    else
        QVERIFY(frame.left() >= available.left() && frame.right() <= available.right());
    // Height is judged apart from width: an 800x600 area is too narrow for 1024 columns, yet 576
    // rows can fit. QRect's right() and bottom() name the last column and row inside the
    // rectangle, hence the <= in the range checks.
    if (frame.height() > available.height())
        QCOMPARE(frame.top(), available.top());
    else
        QVERIFY(frame.top() >= available.top() && frame.bottom() <= available.bottom());
}

// The expected corner starts from a centred 640x480 frame. In 1920x1040 the centre is (959, 519),
// so that frame begins at (640, 280). A larger window keeps this corner and moves left or up just
// as far as it needs to fit.
void MainWindowTest::placementKeepsTheWindowOnScreen_data()
{
    QTest::addColumn<QRect>("available"); // the screen less its task bar
    QTest::addColumn<QSize>("frame"); // the window's frame
    QTest::addColumn<QPoint>("topLeft");
    const QSize window(1024, 576);
    const QSize titled(1024 + 16, 576 + 39); // with borders and a title bar
    QTest::newRow("1920x1080: fits, centred as the initial frame")
        << QRect(0, 0, 1920, 1040) << window << QPoint(640, 280);
    QTest::newRow("1920x1080 with title bar: still fits, kept")
        << QRect(0, 0, 1920, 1040) << titled << QPoint(640, 280);
    // The centred corner is (363, 124). 363 + 1024 = 1387 passes the right edge at 1366, so x
    // becomes 1366 - 1024 = 342; 124 + 576 = 700 fits into 728, so y stays.
    QTest::newRow("1366x768: moved left just enough")
        << QRect(0, 0, 1366, 728) << window << QPoint(342, 124);
    // The frame is 1040x615 here. x becomes 1366 - 1040 = 326, and since 124 + 615 = 739 passes
    // 728, y becomes 728 - 615 = 113.
    QTest::newRow("1366x768 with title bar: moved left and up")
        << QRect(0, 0, 1366, 728) << titled << QPoint(326, 113);
    QTest::newRow("1280x720") << QRect(0, 0, 1280, 680) << window << QPoint(256, 100);
    QTest::newRow("1024x768: the window's width exactly")
        << QRect(0, 0, 1024, 728) << window << QPoint(0, 124);
    QTest::newRow("area of the window's size") << QRect(0, 0, 1024, 576) << window << QPoint(0, 0);
    QTest::newRow("800x600: larger than the area, at its top-left")
        << QRect(0, 0, 800, 560) << window << QPoint(0, 0);
    // The area runs from 48 to 1280, so x is 1280 - 1024 = 256. Limits come from the area's own
    // edges and not from its width alone, which would give 208.
    QTest::newRow("task bar on the left of 1280x720")
        << QRect(48, 0, 1232, 720) << window << QPoint(256, 120);
    QTest::newRow("task bar on top, smaller than the window")
        << QRect(0, 40, 800, 560) << window << QPoint(0, 40);
    // The 1366x768 case shifted by the screen's origin: 1920 + 342 = 2262. The row after it does
    // the same with a negative origin, -1366 + 342 = -1024.
    QTest::newRow("second screen right of the first, 1366x768")
        << QRect(1920, 0, 1366, 728) << window << QPoint(2262, 124);
    QTest::newRow("second screen left of the first, 1366x768")
        << QRect(-1366, 0, 1366, 728) << window << QPoint(-1024, 124);
}

void MainWindowTest::placementKeepsTheWindowOnScreen()
{
    QFETCH(QRect, available);
    QFETCH(QSize, frame);
    QFETCH(QPoint, topLeft);
    const QPoint placed = windowPlacement(available, QSize(640, 480), frame);
    QCOMPARE(placed, topLeft);
    // Containment can hold only where the frame fits in both directions. For the larger frames,
    // the expected corner is the whole check.
    if (frame.width() <= available.width() && frame.height() <= available.height())
        QVERIFY(available.contains(QRect(placed, frame)));
}

// Four languages take the indexes 0 to 3. A LOCALE above that range falls back to 0, the first
// language, while a negative one leaves the picker with no selection, which Qt reports as -1.
void MainWindowTest::pickerPreset_data()
{
    QTest::addColumn<QByteArray>("settings"); // empty: no file
    QTest::addColumn<int>("index");

    QTest::newRow("no file") << QByteArray() << 0;
    QTest::newRow("no LOCALE") << QByteArray("WIDTH 800\r\n") << 0;
    QTest::newRow("3") << QByteArray("WIDTH 800\r\nLOCALE 3\r\n") << 3;
    // A line that cannot be read does not undo the value taken from the line before it.
    QTest::newRow("1 before an unreadable line") << QByteArray("LOCALE 1\nRES 1920x1080\n") << 1;
    QTest::newRow("4") << QByteArray("LOCALE 4\r\n") << 0;
    QTest::newRow("4.0") << QByteArray("LOCALE 4.0\r\n") << 0;
    // The largest signed 64-bit number. Cut to 32 bits it would turn into -1 and clear the picker,
    // so this row catches a conversion to int made before the range is checked.
    QTest::newRow("far beyond") << QByteArray("LOCALE 9223372036854775807\r\n") << 0;
    QTest::newRow("3.5 cut toward zero") << QByteArray("LOCALE 3.5\r\n") << 3;
    QTest::newRow("-0.5 cut toward zero") << QByteArray("LOCALE -0.5\r\n") << 0;
    QTest::newRow("-1 leaves none") << QByteArray("LOCALE -1\r\n") << -1;
    // The counterpart at the lower end: the smallest 64-bit number cut to 32 bits is 0, which
    // would wrongly select the first language.
    QTest::newRow("far below") << QByteArray("LOCALE -9223372036854775808\r\n") << -1;
    // C++ leaves the conversion of infinity, nan or a huge number such as -1e300 to an integer
    // undefined. These last rows fix the result: too large gives 0, too small gives -1 and nan
    // gives 0.
    QTest::newRow("inf") << QByteArray("LOCALE inf\r\n") << 0;
    QTest::newRow("-inf, no whole-number form") << QByteArray("LOCALE -inf\r\n") << -1;
    QTest::newRow("-1e300, no whole-number form") << QByteArray("LOCALE -1e300\r\n") << -1;
    QTest::newRow("nan, no whole-number form") << QByteArray("LOCALE nan\r\nX 1\r\n") << 0;
}

void MainWindowTest::pickerPreset()
{
    QFETCH(QByteArray, settings);
    QFETCH(int, index);

    WindowFixture fixture;
    // The file has to be there before open(), since the picker is already set when that returns.
    if (!settings.isEmpty())
        fixture.folder.write(CONFIG_PATH, settings);
    fixture.open();
    auto *picker = fixture.control<QComboBox>("LanguagePicker");
    QCOMPARE(picker->currentIndex(), index);
    // Building the window never writes the settings file.
    QCOMPARE(QFile::exists(fixture.folder.file(CONFIG_PATH)), !settings.isEmpty());
    // The file must be untouched byte for byte, so a rewrite that merely tidied its spacing would
    // show. In the row without a file, both sides are empty.
    QCOMPARE(fixture.folder.read(CONFIG_PATH), settings);
    QVERIFY(fixture.boxes.shown.isEmpty());
}

void MainWindowTest::pickWritesTheFileAtOnce()
{
    WindowFixture fixture;
    // Spaces, bare line feeds and "1.50" on purpose: the saved file comes back with tabs, CRLF and
    // "1.5", which shows that the window writes out the parsed settings and does not patch the
    // LOCALE line in place.
    fixture.folder.write(CONFIG_PATH, "WIDTH 800\nLOCALE 1\nGAMMA 1.50\n");
    fixture.open();
    auto *picker = fixture.control<QComboBox>("LanguagePicker");

    // The file is compared straight after this call, with no event loop in between, so saving must
    // happen within the change of index itself.
    picker->setCurrentIndex(2);
    QCOMPARE(
        fixture.folder.read(CONFIG_PATH), QByteArray("WIDTH\t800\r\nLOCALE\t2\r\nGAMMA\t1.5\r\n"));
    picker->setCurrentIndex(0);
    QCOMPARE(
        fixture.folder.read(CONFIG_PATH), QByteArray("WIDTH\t800\r\nLOCALE\t0\r\nGAMMA\t1.5\r\n"));
    // Picking the language already current changes nothing.
    QVERIFY(QFile::remove(fixture.folder.file(CONFIG_PATH)));
    // setCurrentIndex() signals nothing when the index stays the same. The file was removed first
    // because a rewrite with equal content could not be told from no write.
    picker->setCurrentIndex(0);
    QVERIFY(!QFile::exists(fixture.folder.file(CONFIG_PATH)));
    QVERIFY(fixture.boxes.shown.isEmpty());
    QVERIFY(fixture.recordsSinceStart().isEmpty());

    // A settings file that cannot be written: the window says so and goes on
    // with the new language.
    QVERIFY(QDir().mkdir(CONFIG_PATH));
    ReadConfig();
    // A folder now stands where the file should be, so opening it for writing fails. The error box
    // is expected, but the picker must keep the new choice and not jump back.
    picker->setCurrentIndex(3);
    QCOMPARE(picker->currentIndex(), 3);
    QCOMPARE(fixture.boxes.shown,
        QStringList { critical(QStringLiteral("Unable to save the language.")) });
    QVERIFY(fixture.window->isEnabled());
}

void MainWindowTest::look_data()
{
    QTest::addColumn<QString>("styleSheet"); // "" none; "<folder>" a folder of that name
    QTest::addColumn<bool>("styled");

    QTest::newRow("missing") << "" << false;
    // The path exists but cannot be read as a file, so a mere test for existence would not catch
    // it.
    QTest::newRow("a folder in its place") << "<folder>" << false;
    QTest::newRow("present") << "#TotalLabel { color: #e8c872; }\nQProgressBar { border: 0; }\n"
                             << true;
}

void MainWindowTest::look()
{
    QFETCH(QString, styleSheet);
    QFETCH(bool, styled);

    WindowFixture fixture;
    // The style sheet has to be in place before open(), because it is read while the interface is
    // built.
    if (styleSheet == QLatin1String("<folder>"))
        QVERIFY(QDir().mkpath(QStringLiteral("resources/style.css")));
    else if (!styleSheet.isEmpty())
        fixture.folder.write(QStringLiteral("resources/style.css"), styleSheet.toLocal8Bit());
    MainWindow &window = fixture.open();

    // Read from the application and not from the window: the font is set for the whole program,
    // with or without a style sheet.
    const QFont font = QApplication::font();
    QCOMPARE(font.family(), QStringLiteral("Tahoma"));
    QCOMPARE(font.pointSize(), 9);
    QCOMPARE(font.styleStrategy(), QFont::NoAntialias);
    QCOMPARE(window.styleSheet(), styled ? styleSheet : QString());

    // The error belongs between the two later steps: a missing look is logged while the interface
    // is being built, and startup still goes on to initialize.
    QStringList expected { QStringLiteral("DEBUG setLogger Logger -> Window"),
        QStringLiteral("DEBUG createInterface Creating UI") };
    if (!styled)
        expected << QStringLiteral("ERROR createInterface Unable to initialize the UI");
    // Expected here although init() has left skipPatch set, so this record does not prove that a
    // patch run is going.
    expected << QStringLiteral("DEBUG initialize Patching thread start");
    QCOMPARE(fixture.records(), expected);
    const QList<LogRecord> records
        = readLogRecords(fixture.folder.file(QStringLiteral("patch.log")));
    // Index 2 is the error when unstyled, and that one carries a trace. When styled, the same
    // index holds the "Patching thread start" record, which has none.
    QCOMPARE(records.at(2).trace.isEmpty(), styled);

    // Unstyled or not, the window is complete.
    QCOMPARE(window.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).size(), 6);
}

void MainWindowTest::slotsApplyTheChannelInEmissionOrder()
{
    WindowFixture fixture;
    fixture.open();
    // The channel is a child object of the window and is found by its type alone.
    auto *comm = fixture.window->findChild<PatcherCommunication *>();
    QVERIFY(comm);
    auto *start = fixture.control<QPushButton>("ButtonStart");
    auto *currentLabel = fixture.control<QLabel>("CurrentLabel");
    auto *totalLabel = fixture.control<QLabel>("TotalLabel");
    // With no names to search by, the bars are told apart by their order in the panel: current
    // first, then total. The size check guards the two index accesses that follow.
    const QList<QProgressBar *> bars
        = fixture.control<QLabel>("UiBG")->findChildren<QProgressBar *>();
    QCOMPARE(bars.size(), 2);
    QProgressBar *currentBar = bars[0];
    QProgressBar *totalBar = bars[1];
    // The spies are attached before the first emission, so they see the intermediate values and
    // not just the final one.
    QSignalSpy currentValues(currentBar, &QProgressBar::valueChanged);
    QSignalSpy totalValues(totalBar, &QProgressBar::valueChanged);

    // Runs the emissions on a thread other than the controls' own, which makes Qt queue them
    // instead of calling the slots directly. Waiting for the thread to end means the whole batch
    // is in the queue when this returns.
    auto emitFromWorkerThread = [](const std::function<void()> &emissions) {
        std::unique_ptr<QThread> thread(QThread::create(emissions));
        thread->start();
        QVERIFY(thread->wait(5000));
    };

    // Texts and values are sent more than once and interleaved, so a slot applied out of turn
    // leaves a wrong final text or a wrong sequence in the spies.
    emitFromWorkerThread([comm] {
        emit comm->disableButtons();
        emit comm->statusTotal(QStringLiteral("Checking updates."));
        emit comm->statusCurrent(QStringLiteral("Obtaining version file."));
        emit comm->progressTotal(50);
        emit comm->progressCurrent(0);
        emit comm->progressCurrent(57);
        emit comm->statusCurrent(QStringLiteral("Extracting pack/a.vnp..."));
        emit comm->progressTotal(100);
        emit comm->progressCurrent(100);
        emit comm->statusTotal(QStringLiteral("Update done. Press Start to play!"));
    });
    // Queued: nothing reaches the controls until this thread's loop runs.
    QVERIFY(!start->isHidden());
    QCOMPARE(currentLabel->text(), QStringLiteral("Idle."));
    QCOMPARE(totalBar->value(), 0);

    QCoreApplication::processEvents();
    // isHidden() reads the button's own state. isVisible() would be of no use here, as it is false
    // for children of a window that has not been shown.
    QVERIFY(start->isHidden());
    QCOMPARE(currentLabel->text(), QStringLiteral("Extracting pack/a.vnp..."));
    QCOMPARE(totalLabel->text(), QStringLiteral("Update done. Press Start to play!"));
    // A spy keeps one argument list per signal; the first argument of valueChanged is the new
    // value.
    auto values = [](const QSignalSpy &spy) {
        QList<int> seen;
        for (const QList<QVariant> &call : spy)
            seen << call.at(0).toInt();
        return seen;
    };
    QCOMPARE(values(totalValues), (QList<int> { 50, 100 }));
    QCOMPARE(values(currentValues), (QList<int> { 57, 100 })); // 0 was already its value

    // Start ends up visible only if the last of the three button signals is applied last. Applying
    // disableButtons after it would leave the button hidden.
    emitFromWorkerThread([comm] {
        emit comm->statusCurrent(QStringLiteral("Idle."));
        emit comm->enableButtons();
        emit comm->disableButtons();
        emit comm->enableButtons();
        emit comm->finished();
    });
    QCoreApplication::processEvents();
    QVERIFY(!start->isHidden());
    QCOMPARE(currentLabel->text(), QStringLiteral("Idle."));
}

void MainWindowTest::skipPatchState()
{
    WindowFixture fixture;
    MainWindow &window = fixture.open();
    // Delivers whatever might still be queued, so the texts checked next are the lasting ones.
    QCoreApplication::processEvents();
    QCOMPARE(fixture.control<QLabel>("CurrentLabel")->text(), QStringLiteral("Idle."));
    QCOMPARE(fixture.control<QLabel>("TotalLabel")->text(),
        QStringLiteral("Can't patch while a client is running."));
    QVERIFY(!fixture.control<QPushButton>("ButtonStart")->isHidden());
    QVERIFY(window.findChild<PatcherCommunication *>()); // the channel exists all the same
    window.show();
    // close() returns whether the window accepted it. Since the boxes answer false by default, a
    // question asked here would also have kept the window open.
    QVERIFY(window.close());
    QVERIFY(fixture.boxes.shown.isEmpty());
    // The style error is part of the expected list because this scratch folder has no style sheet.
    QCOMPARE(fixture.records(),
        (QStringList { QStringLiteral("DEBUG setLogger Logger -> Window"),
            QStringLiteral("DEBUG createInterface Creating UI"),
            QStringLiteral("ERROR createInterface Unable to initialize the UI"),
            QStringLiteral("DEBUG initialize Patching thread start"),
            QStringLiteral("INFO closeEvent User exit") }));
}

void MainWindowTest::runThatEndsNoLongerAsksOnClose()
{
    // The mirror refuses the connection, so the run ends through its abort.
    Config::skipPatch = false;
    WindowFixture fixture;
    MainWindow &window = fixture.open();
    // Reliable even if the worker has already failed: the end of the run reaches the window
    // through the event queue, which has not been processed yet.
    QVERIFY(window.isPatchRunning());
    // The QTRY macro keeps processing events while it waits, and that is what delivers the end of
    // the run.
    QTRY_VERIFY_WITH_TIMEOUT(!window.isPatchRunning(), 10000);
    QVERIFY(!fixture.control<QPushButton>("ButtonStart")->isHidden());
    // Beside the Start button, the window says that the update failed.
    QCOMPARE(
        fixture.control<QLabel>("CurrentLabel")->text(), QStringLiteral("Obtaining version file."));
    QCOMPARE(fixture.control<QLabel>("TotalLabel")->text(),
        QStringLiteral("Update failed: no patch server answered. See patch.log."));

    window.show();
    QVERIFY(window.close());
    QVERIFY(fixture.boxes.shown.isEmpty());
    // The failed run writes records of its own, so the list is narrowed to the exit record, which
    // must be there exactly once.
    QCOMPARE(fixture.records().filter(QStringLiteral("User exit")),
        QStringList { QStringLiteral("INFO closeEvent User exit") });
}

void MainWindowTest::closeDuringRun_data()
{
    // In the third row, the run is over by the time No is returned. The window still stays open,
    // because the answer counts and not the state of the run at that moment.
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("finishedWhileAsking");
    QTest::addColumn<bool>("closed");

    QTest::newRow("Yes closes") << true << false << true;
    QTest::newRow("No keeps the window") << false << false << false;
    QTest::newRow("the run ends while asking, the answer No still decides")
        << false << true << false;
    QTest::newRow("the run ends while asking, Yes") << true << true << true;
}

void MainWindowTest::closeDuringRun()
{
    QFETCH(bool, answer);
    QFETCH(bool, finishedWhileAsking);
    QFETCH(bool, closed);

    // The worker's signals wait in the queue until this thread's loop runs,
    // so the window still has its run going on when it is asked to close.
    Config::skipPatch = false;
    WindowFixture fixture;
    MainWindow &window = fixture.open();
    QVERIFY(window.isPatchRunning());
    window.show();
    fixture.boxes.answer = answer;
    if (finishedWhileAsking) {
        // Called from inside askYesNo(), before the answer is returned. The window is captured by
        // reference, which holds because it outlives the close() call below.
        fixture.boxes.whileAsking = [&window] {
            // As the box's own loop would: the run's end is applied meanwhile.
            QTRY_VERIFY_WITH_TIMEOUT(!window.isPatchRunning(), 10000);
        };
    }

    QCOMPARE(window.close(), closed);
    QCOMPARE(window.isVisible(), !closed);
    // One entry exactly: the end of the run during the question must not bring up a second one.
    QCOMPARE(fixture.boxes.shown,
        QStringList { QStringLiteral("question|VantorZerith|") + kCloseQuestion });
    QCOMPARE(fixture.records().filter(QStringLiteral("User exit")),
        closed ? QStringList { QStringLiteral("INFO closeEvent User exit") } : QStringList());
    if (closed)
        return;

    // Once the run has ended, a close needs no answer.
    QTRY_VERIFY_WITH_TIMEOUT(!window.isPatchRunning(), 10000);
    // In both rows that get here the answer is still No, so a question would keep the window open.
    // That close() succeeds shows that none was asked, as does the unchanged count below.
    QVERIFY(window.close());
    QCOMPARE(fixture.boxes.shown.size(), 1);
    QCOMPARE(fixture.records().filter(QStringLiteral("User exit")),
        QStringList { QStringLiteral("INFO closeEvent User exit") });
}

void MainWindowTest::closeDuringStalledTransferEndsPromptly()
{
    // The client file's mirror sends the head and a little of the body, then
    // falls silent for far longer than the program may take to end.
    RawServer files([](RawConnection &connection) {
        connection.readRequestHead();
        // Promises 100000 bytes and sends 1500, so the transfer can neither finish nor count as
        // complete.
        connection.send(rawReplyHead("Content-Length: 100000\r\n") + QByteArray(1500, 'x'));
        connection.pause(30000);
    });
    QVERIFY(files.start());
    TestServer lists;
    // Two servers share the work: this one answers at once with the list, and its PatchUrl line
    // sends the run to the silent one for the file.
    lists.serve(QStringLiteral("/vantor-patch/patchlist"),
        "Version\t7\nPatchUrl\t" + files.url(QStringLiteral("/")).toUtf8()
            + "\nreadme.txt\t0badc0de\n");
    QVERIFY(lists.start());
    Config::skipPatch = false;

    WindowFixture fixture;
    // Has to be changed before open(), which passes the settings to the window's constructor.
    fixture.settings.patchFileUrls
        = QStringList { lists.url(QStringLiteral("/vantor-patch/patchlist")) };
    // Twice as long as the server's 30 s pause, so the run's own stall limit cannot end the
    // transfer and hide a close that fails to.
    fixture.settings.stallTimeoutMs = 60000;
    fixture.folder.write(QStringLiteral("readme.txt"), "the old readme");
    MainWindow &window = fixture.open();
    window.show();
    auto *current = fixture.control<QLabel>("CurrentLabel");
    // Closing earlier would test a run that has not reached the silent server yet.
    QTRY_VERIFY_WITH_TIMEOUT(
        current->text().startsWith(QStringLiteral("Downloading readme.txt")), 10000);

    fixture.boxes.answer = true;
    QElapsedTimer closing;
    closing.start();
    QVERIFY(window.close());
    // Destroying the window is part of the measured time, so a destructor that waited for the
    // stalled transfer would exceed the limit. From here on fixture.control() must not be used,
    // while records() still works.
    fixture.window.reset(); // what ends the program once its window has closed
    const qint64 elapsed = closing.elapsed();
    // One second lies far below both the 30 s pause and the 60 s stall limit, so neither can have
    // run out in that time.
    QVERIFY2(elapsed < 1000, qPrintable(QStringLiteral("closing took %1 ms").arg(elapsed)));

    // The 1500 bytes that did arrive must not have replaced or damaged the file in place.
    QCOMPARE(fixture.folder.read(QStringLiteral("readme.txt")), QByteArray("the old readme"));
    QCOMPARE(fixture.records().filter(QStringLiteral("User exit")),
        QStringList { QStringLiteral("INFO closeEvent User exit") });
    files.stop();
}

void MainWindowTest::repair_data()
{
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("script"); // "" none, "<folder>" a folder, else its body
    QTest::addColumn<QStringList>("boxes");
    // True wherever the answer is Yes, even if no script could be started: the record goes with
    // the decision, not with the outcome.
    QTest::addColumn<bool>("logged");
    QTest::addColumn<bool>("ran");

    const QString question = QStringLiteral("question|VantorZerith|") + kRepairQuestion;
    const QString body = kRepairScript;
    QTest::newRow("No") << false << body << QStringList { question } << false << false;
    QTest::newRow("Yes runs the script and waits for it")
        << true << body << QStringList { question } << true << true;
    QTest::newRow("Yes, no script")
        << true << ""
        << QStringList { question, critical(QStringLiteral("Unable to start the repair.")) } << true
        << false;
    QTest::newRow("Yes, a folder of that name")
        << true << "<folder>"
        << QStringList { question, critical(QStringLiteral("Unable to start the repair.")) } << true
        << false;
}

void MainWindowTest::repair()
{
    QFETCH(bool, answer);
    QFETCH(QString, script);
    QFETCH(QStringList, boxes);
    QFETCH(bool, logged);
    QFETCH(bool, ran);

    WindowFixture fixture;
    if (script == QLatin1String("<folder>"))
        QVERIFY(QDir().mkdir(QStringLiteral("repairclient.bat")));
    else if (!script.isEmpty())
        fixture.folder.write(QStringLiteral("repairclient.bat"), script.toLatin1());
#ifdef Q_OS_WIN
    fixture.writeProgram(QStringLiteral("wait-a-moment.exe"), QByteArray()); // the script's pause
#endif
    fixture.open();
    fixture.boxes.answer = answer;
    // click() runs the window's handler before it returns, so the boxes, the log and the marker
    // can be checked directly afterwards.
    fixture.control<QPushButton>("ButtonRepair")->click();

    QCOMPARE(fixture.boxes.shown, boxes);
    QCOMPARE(fixture.recordsSinceStart(),
        logged ? QStringList { QStringLiteral("INFO onRepair Closing for Repair") }
               : QStringList());
    QCOMPARE(QFile::exists(fixture.folder.file(QStringLiteral("repair.ran"))), ran);
}

void MainWindowTest::startingPrograms_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("setup"); // "missing", "folder", "not executable", "runs"
    QTest::addColumn<QString>("failure"); // the box's text, "" when it starts
    QTest::addColumn<bool>("waits");

    const QString client = QStringLiteral("Unable to open the client.");
    const QString options = QStringLiteral("Unable to open config.");
    // Four setups for two programs give eight rows. A single setup starts the program; the other
    // three must end in the same box text for that program.
    for (const QString &setup : { QStringLiteral("missing"), QStringLiteral("folder"),
             QStringLiteral("not executable"), QStringLiteral("runs") }) {
        const bool starts = setup == QLatin1String("runs");
        QTest::addRow("client, %s", qPrintable(setup))
            << "ButtonStart"
            << "zerithclient.exe" << setup << (starts ? QString() : client) << false;
        QTest::addRow("options, %s", qPrintable(setup))
            << "ButtonSettings"
            << "config.exe" << setup << (starts ? QString() : options) << true;
    }
}

void MainWindowTest::startingPrograms()
{
    QFETCH(QString, button);
    QFETCH(QString, program);
    QFETCH(QString, setup);
    QFETCH(QString, failure);
    QFETCH(bool, waits);

    WindowFixture fixture;
    const QString marker = program + QStringLiteral(".ran");
    if (setup == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(program));
    else if (setup != QLatin1String("missing"))
        fixture.writeProgram(program, "sleep 0.2; pwd > " + marker.toLatin1() + "\n",
            setup == QLatin1String("runs"));
    fixture.open();
    fixture.window->findChild<QPushButton *>(button)->click();

    QCOMPARE(
        fixture.boxes.shown, failure.isEmpty() ? QStringList() : QStringList { critical(failure) });
    QVERIFY(fixture.recordsSinceStart().isEmpty()); // nothing logged
    const QString markerPath = fixture.folder.file(marker);
    if (!failure.isEmpty()) {
        // Longer than the script's 0.2 s pause, so a program that was started in spite of the
        // error box would have had time to leave its marker.
        QTest::qWait(300);
        QVERIFY(!QFile::exists(markerPath));
        return;
    }
    if (waits)
        QVERIFY(QFile::exists(markerPath)); // the window waited for its end
    else
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(markerPath), 5000);
    // The shell creates the marker before pwd writes into it, so an existing file may still be
    // empty. The path is read once there is content.
    QTRY_VERIFY_WITH_TIMEOUT(!fixture.folder.read(marker).isEmpty(), 5000);
    // Started in the client folder.
    QCOMPARE(QDir(markerLines(fixture.folder, marker).value(0)).canonicalPath(),
        QDir(fixture.folder.path()).canonicalPath());
}

void MainWindowTest::versionMenu_data()
{
    // Index into the menu's actions, whose order is checked before one is triggered.
    QTest::addColumn<int>("entry");
    QTest::addColumn<bool>("viewer");
    QTest::addColumn<QString>("opened"); // the file the viewer got, or the box's text

    QTest::newRow("Show syserr.txt") << 0 << true << "syserr.txt";
    QTest::newRow("Show patch.log") << 1 << true << "patch.log";
    QTest::newRow("no viewer") << 1 << false << "Unable to open patch.log.";
}

void MainWindowTest::versionMenu()
{
    QFETCH(int, entry);
    QFETCH(bool, viewer);
    QFETCH(QString, opened);

#ifdef Q_OS_WIN
    if (!viewer)
        QSKIP("POSIX only: Windows always has its text editor notepad.exe");
#endif
    WindowFixture fixture;
#ifdef Q_OS_WIN
    // notepad.exe is looked for in the working folder before the system's own: a stand-in
    // there records what it was given.
    const QString viewerMarker = QStringLiteral("notepad.exe.ran");
    fixture.writeProgram(QStringLiteral("notepad.exe"), QByteArray());
#else
    const QString viewerMarker = QStringLiteral("viewer.ran");
#endif
    // The viewer the platform layer finds on PATH records what it was given.
    const QString bin = fixture.folder.file(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    // Without this script, the bin folder stays empty and the lookup on PATH finds nothing, which
    // is the "no viewer" case.
    if (viewer)
        fixture.writeProgram(QStringLiteral("bin/xdg-open"), "echo \"$1\" > viewer.ran\n");
    const QByteArray oldPath = qgetenv("PATH");
    // Replaces PATH instead of extending it, so a viewer installed on the machine cannot be picked
    // up. The script manages without PATH: /bin/sh is named in full and echo is built into the
    // shell.
    qputenv("PATH", bin.toLocal8Bit());
    // A failing check returns from the test early. The guard restores PATH on that way out too, so
    // later tests are not affected.
    auto restorePath = qScopeGuard([&oldPath] { qputenv("PATH", oldPath); });

    MainWindow &window = fixture.open();
    window.show();
    auto *version = fixture.control<QPushButton>("VersionLabel");
    version->click();
    QList<QMenu *> menus = window.findChildren<QMenu *>();
    QCOMPARE(menus.size(), 1);
    QMenu *menu = menus.first();
    QCOMPARE(menu->parent(), &window);
    QVERIFY(menu->isVisible()); // popped up without blocking
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << action->text();
    QCOMPARE(texts,
        (QStringList { QStringLiteral("Show syserr.txt"), QStringLiteral("Show patch.log") }));

    // trigger() runs the entry without mouse events, so the result does not depend on where the
    // menu appeared.
    menu->actions().at(entry)->trigger();
    if (viewer) {
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.folder.read(viewerMarker).isEmpty(), 5000);
#ifdef Q_OS_WIN
        // notepad.exe ".\\NAME", started in the client folder.
        const QStringList ran = markerLines(fixture.folder, viewerMarker);
        QCOMPARE(ran.mid(1), QStringList { QStringLiteral(".\\") + opened });
        QCOMPARE(QDir(ran.value(0)).canonicalPath(), QDir(fixture.folder.path()).canonicalPath());
#else
        QCOMPARE(QString::fromLocal8Bit(fixture.folder.read(viewerMarker).trimmed()),
            QDir(fixture.folder.path()).filePath(opened));
#endif
        QVERIFY(fixture.boxes.shown.isEmpty());
    } else {
        QCOMPARE(fixture.boxes.shown, QStringList { critical(opened) });
    }

    // A closed menu is released; the next click builds a new one.
    menu->hide();
    // A deleteLater() is normally carried out by a running event loop, so the pending deletions
    // are delivered by hand here. The menu pointer must not be used after this line.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(window.findChildren<QMenu *>().isEmpty());
    version->click();
    QCOMPARE(window.findChildren<QMenu *>().size(), 1);
    QCOMPARE(window.findChild<QMenu *>()->actions().size(), 2);
}

// Labels let a press through to the window, which then starts a drag; the button and the picker
// keep it for themselves, so the window stays where it is.
void MainWindowTest::dragging_data()
{
    QTest::addColumn<QString>("target"); // the control pressed on; "" the window itself
    QTest::addColumn<bool>("moves");

    QTest::newRow("window") << "" << true;
    QTest::newRow("status label, through the panel") << "TotalLabel" << true;
    QTest::newRow("full-window label") << "BgOverlay" << true;
    QTest::newRow("Start button takes the press") << "ButtonStart" << false;
    QTest::newRow("picker takes the press") << "LanguagePicker" << false;
}

void MainWindowTest::dragging()
{
    QFETCH(QString, target);
    QFETCH(bool, moves);

    WindowFixture fixture;
    MainWindow &window = fixture.open();
    window.move(100, 100);
    QWidget *pressed = target.isEmpty() ? &window : window.findChild<QWidget *>(target);
    QVERIFY(pressed);
    // Pressed where the window point (10, 20) lies; the picker and the Start
    // button get a point inside them instead.
    QPoint windowPoint(10, 20);
    // The point is chosen 5 pixels inside the control, because (10, 20) lies outside both the
    // button and the picker.
    if (!moves)
        windowPoint = pressed->mapTo(&window, QPoint(5, 5));
    const QPoint local = pressed->mapFrom(&window, windowPoint);
    const QPoint start = window.pos();

    // The window stands at (100, 100), so a press at (10, 20) has the global position (110, 120).
    // The distance between that point and the window's corner is what the drag has to keep.
    QMouseEvent press = mouseEvent(QEvent::MouseButtonPress, local, window.pos() + windowPoint);
    QApplication::sendEvent(pressed, &press);
    // The local position is left at (0, 0) on purpose: the window must follow the global one. From
    // (500, 400), less the grip at (10, 20), it lands at (490, 380).
    QMouseEvent move = mouseEvent(QEvent::MouseMove, QPoint(0, 0), QPoint(500, 400));
    QApplication::sendEvent(&window, &move);
    const QPoint expected = moves ? QPoint(500, 400) - windowPoint : start;
    QCOMPARE(window.pos(), expected);
    if (target.isEmpty())
        QCOMPARE(window.pos(), QPoint(490, 380));

    QMouseEvent release = mouseEvent(QEvent::MouseButtonRelease, local, QPoint(500, 400));
    QApplication::sendEvent(pressed, &release);
    // This move still reports the left button as held, so the window can stay put only because it
    // took note of the release.
    QMouseEvent later = mouseEvent(QEvent::MouseMove, QPoint(0, 0), QPoint(700, 650));
    QApplication::sendEvent(&window, &later);
    QCOMPARE(window.pos(), expected);
    // A press on the picker opens its list, which would otherwise stay up as a popup.
    if (auto *picker = qobject_cast<QComboBox *>(pressed))
        picker->hidePopup();
}

// The QMessageBox boxes behind the seam: Yes/No with No the default and the
// text as rich text; the critical box with its one OK button.
void MainWindowTest::standardBoxes()
{
    // With no replacement installed, messageBoxes() gives the standard boxes, which this test
    // needs in place of the recording ones.
    installMessageBoxes(nullptr);
    QWidget parent;
    parent.show();

    // Acts on the box once it is open; bounded by its count of tries.
    auto whenBoxOpen = [](const std::function<void(QMessageBox *)> &act) {
        // A standard box blocks its caller in an event loop of its own, so the action has to be
        // set up before the box opens. The timer fires inside that loop every 10 ms and gives up
        // after 200 misses, about two seconds.
        auto *timer = new QTimer;
        // The lambda outlives this call, so the count is shared on the heap and not captured from
        // the stack.
        auto tries = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, [timer, tries, act] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box || ++*tries > 200) {
                // Stopped before acting on the box, so that it cannot fire again while the action
                // runs. Deletion is postponed because the timer is still in the middle of its own
                // signal.
                timer->stop();
                timer->deleteLater();
                if (box)
                    act(box);
            }
        });
        timer->start(10);
    };

    QString checked;
    whenBoxOpen([&checked](QMessageBox *box) {
        checked = QStringLiteral("%1|%2|%3|%4|%5")
                      .arg(box->windowTitle())
                      .arg(box->textFormat() == Qt::RichText ? "rich" : "plain")
                      .arg(box->defaultButton() == box->button(QMessageBox::No) ? "No default"
                                                                                : "other default")
                      .arg(box->standardButtons() == (QMessageBox::Yes | QMessageBox::No)
                              ? "Yes/No"
                              : "other buttons")
                      .arg(box->icon() == QMessageBox::Question ? "question" : "other icon");
        // Clicking the button that is not the default shows that true comes from Yes itself.
        box->button(QMessageBox::Yes)->click();
    });
    QVERIFY(messageBoxes().askYesNo(&parent, QStringLiteral("VantorZerith"), kCloseQuestion));
    QCOMPARE(checked, QStringLiteral("VantorZerith|rich|No default|Yes/No|question"));

    // Escape must count as No, and so must Return below, which presses the default button. A hasty
    // key press therefore does not end a running patch.
    whenBoxOpen([](QMessageBox *box) { pressKey(box, Qt::Key_Escape); });
    QVERIFY(!messageBoxes().askYesNo(&parent, QStringLiteral("VantorZerith"), kCloseQuestion));
    whenBoxOpen([](QMessageBox *box) { pressKey(box, Qt::Key_Return); });
    QVERIFY(!messageBoxes().askYesNo(&parent, QStringLiteral("VantorZerith"), kCloseQuestion));

    checked.clear();
    whenBoxOpen([&checked](QMessageBox *box) {
        checked = QStringLiteral("%1|%2|%3|%4")
                      .arg(box->windowTitle(), box->text())
                      .arg(box->standardButtons() == QMessageBox::Ok ? "OK" : "other buttons")
                      .arg(box->icon() == QMessageBox::Critical ? "critical" : "other icon");
        box->button(QMessageBox::Ok)->click();
    });
    messageBoxes().showCritical(
        &parent, QStringLiteral("Error"), QStringLiteral("Unable to open the client."));
    QCOMPARE(checked, QStringLiteral("Error|Unable to open the client.|OK|critical"));
}

// Provides a main() that creates the QApplication the widgets need. The .moc include after it is
// required because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(MainWindowTest)

#include "test_mainWindow.moc"
