#pragma once

#include <QMainWindow>

class Logger;

// The launcher's one window.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    MainWindow();
    ~MainWindow() override;

    void setLogger(Logger &logger);
    void initialize();

private:
    void createInterface();

    Logger *logger = nullptr;
};
