#pragma once

#include "engine/run/runSettings.h"

#include <QMainWindow>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <memory>
#include <optional>

class Logger;
class Patcher;
class PatcherCommunication;
class QCloseEvent;
class QComboBox;
class QLabel;
class QMouseEvent;
class QProgressBar;
class QPushButton;
class QShowEvent;

// Where the window's frame goes in the screen's available area. The initial frame (the
// toolkit's size for a window never shown) is centred, as it always was, and the window's own
// frame takes that top-left corner; where that frame would stand out of the area, it is moved
// just enough to lie inside, and to the area's top-left where it is larger than the area.
QPoint windowPlacement(const QRect &available, const QSize &initialFrame, const QSize &frame);

// The launcher's one window: fixed-size, its controls at fixed positions and
// skinned by "resources/style.css". It starts the patch worker, shows its
// progress and carries out the player's actions.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // settings: those of the patch run that initialize() starts.
    explicit MainWindow(RunSettings settings = RunSettings::builtIn());
    // Asks a running worker to stop, destroys it (which waits for its
    // thread), then the channel.
    ~MainWindow() override;

    // Call in this order, before the window is shown.
    void setLogger(Logger &logger);
    void initialize();

    // Whether a patch run may still be going on: true until the worker has
    // reported its end (false from the start when patching is skipped).
    bool isPatchRunning() const { return patchRunning; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private slots:
    // The channel's signals.
    void enableButtons();
    void disableButtons();
    void setTotalProgress(int percent);
    void setCurrentProgress(int percent);
    void setTotalAction(const QString &text);
    void setCurrentAction(const QString &text);
    void terminatePatcher();

    // The player's actions.
    void openGame();
    void openConfig();
    void onRepair();
    void onLanguageChange(int index);
    void openContextMenu();
    void showSyserr(bool checked);
    void showPatchLog(bool checked);

private:
    void centerWindow();
    void keepFrameOnScreen();
    void createInterface();
    void createControls();
    void fillLanguagePicker();
    void connectChannel();
    void showError(const QString &text);

    Logger *logger = nullptr;
    const RunSettings runSettings_;
    PatcherCommunication *comm = nullptr; // owned; destroyed after the worker
    std::unique_ptr<Patcher> patcherThread;
    bool patchRunning = true;
    std::optional<QPoint> offset;
    bool placedWithFrame = false; // the frame's true size was known at the first showing

    // Controls, owned by the window through their Qt parents.
    QLabel *bgOverlay = nullptr;
    QLabel *linePatternTop = nullptr;
    QLabel *linePatternBottom = nullptr;
    QPushButton *ButtonLogo = nullptr;
    QLabel *uiBG = nullptr;
    QComboBox *languagePicker = nullptr;
    QPushButton *ButtonStart = nullptr;
    QProgressBar *CurrentProgress = nullptr;
    QLabel *CurrentLabel = nullptr;
    QProgressBar *TotalProgress = nullptr;
    QLabel *TotalLabel = nullptr;
    QPushButton *ButtonSettings = nullptr;
    QPushButton *ButtonRepair = nullptr;
    QPushButton *VersionLabel = nullptr;
};
