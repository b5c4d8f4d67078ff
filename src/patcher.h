#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <memory>
#include <optional>

class Logger;

// The only path from the patch worker to the window. Lives on the window's
// thread, so every emission from the worker is queued there in order.
class PatcherCommunication : public QObject {
    Q_OBJECT

signals:
    void progressTotal(int percent);
    void progressCurrent(int percent);
    void statusTotal(const QString &text);
    void statusCurrent(const QString &text);
    void enableButtons();
    void disableButtons();
    void finished();
};

// The patch worker: one patch run on a thread of its own.
class Patcher : public QThread {
    Q_OBJECT

public:
    explicit Patcher(PatcherCommunication *comm);
    ~Patcher() override; // waits for the thread to end

    void setLogger(Logger &logger);

protected:
    void run() override;

private:
    Logger *logger = nullptr;
    PatcherCommunication *comm;
};
