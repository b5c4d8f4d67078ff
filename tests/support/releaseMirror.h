#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QThread>

// What the end-to-end tests (the Linux launcher and the Windows one under Wine) share: a release
// of client files, the mirror that the real `vantor-mirror build` makes of it on a loopback port,
// the self-update's signatures made by the real minisign, and the worker's records in the
// summary of a patch.log.

// Client files by name, as an operator releases them.
using Release = QList<QPair<QString, QByteArray>>;

// The client that the operators release: every kind of name the launcher treats in its own way
// (nested folders, compressed kinds .exe and .dll, an index with its pack, an empty file).
const Release &sampleRelease();

// "http://127.0.0.1:PORT/vantor-patch/", the PatchUrl of the mirrors built here.
QString mirrorPrefix(int port);

// Writes every file of the release below folder; false when one cannot be written.
bool writeRelease(const QString &folder, const Release &release);

// vantor-mirror build SOURCE MIRROR --version VERSION --patch-url (the prefix) and extra,
// bounded; *error (may be null) gets the tool's output.
bool buildMirror(const QString &source, const QString &mirror, int port, int version,
    const QStringList &extra = {}, QString *error = nullptr);

// minisign -S with the secret key and the trusted comment, beside the file as FILE.minisig.
bool sign(const QString &file, const QString &trustedComment, const QString &secretKey);

// The trusted comment that the launcher asks of a self-update file, typed out here:
// "vantor-update version:8 file:newpatch.exe".
QString updateComment(int version, const QString &file);

// The records of the summary ("LEVEL function message") that the worker's thread writes: every
// other record comes from the start-up or the window.
bool isWorkerRecord(const QString &summaryLine);
QStringList workerRecords(const QStringList &summary);

// Waits, bounded, until the condition holds.
template <typename Condition> bool waitUntil(Condition condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(50);
    }
    return true;
}
