// vantor-enginebench: runs the patch worker's own fetch and extraction steps on a thread of
// their own, the way the window runs them, and prints one line of figures:
//   fetch URL LOCAL [blocked]       one downloadFile; "blocked" keeps the receiving thread from
//                                   its queue (as while the options program runs) until the end
//   fetch-verified URL LOCAL SIZE HASH   downloadFile as a signed build makes it: the body
//                                   checked against its size and BLAKE2b-256 (hex) as it arrives
//   fetch-many LISTFILE             downloadFile for every "URL<TAB>LOCAL" line, in order
//   extract FILE.bz                 bz2Decompress (it deletes the .bz: pass a hard link)
//   emit-per-chunk BYTES [blocked]  no transfer: the two reports of every 1024-byte chunk of a
//                                   BYTES transfer emitted without a bound, for comparison
// The receiver is a QLabel and a QProgressBar on the main thread, as in the window.
#include "engine/base/contentHash.h"
#include "engine/base/log.h"
#include "engine/run/patcher.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace {

long peakMemoryKiB()
{
#ifndef _WIN32
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
#else
    return -1;
#endif
}

// A worker whose thread runs one step instead of a whole run, with the built-in settings.
class StepThread : public Patcher {
public:
    StepThread(PatcherCommunication *comm, std::function<void(Patcher &)> step)
        : Patcher(comm, RunSettings::builtIn())
        , step_(std::move(step))
    {
    }
    ~StepThread() override { wait(); }
    std::atomic<bool> failed { false };

protected:
    void run() override
    {
        try {
            step_(*this);
        } catch (...) {
            failed = true;
        }
    }

private:
    std::function<void(Patcher &)> step_;
};

// Emits what an unbounded fetch of the given size would: two reports per 1024-byte chunk.
class ChunkEmitter : public QThread {
public:
    ChunkEmitter(PatcherCommunication *comm, qint64 bytes)
        : comm_(comm)
        , bytes_(bytes)
    {
    }
    ~ChunkEmitter() override { wait(); }

protected:
    void run() override
    {
        QElapsedTimer started;
        started.start();
        for (qint64 done = 1024; done <= bytes_; done += 1024) {
            const double seconds = double(started.nsecsElapsed()) / 1e9;
            emit comm_->statusCurrent(QString::asprintf(
                "Downloading big.bin. Speed %.3f MB/s", double(done) / seconds / 1048576.0));
            emit comm_->progressCurrent(int(done * 100 / bytes_));
        }
    }

private:
    PatcherCommunication *comm_;
    qint64 bytes_;
};

// The window's side: the two controls the reports land on.
struct Receiver {
    QLabel label;
    QProgressBar bar;
    qint64 received = 0;

    explicit Receiver(PatcherCommunication &comm)
    {
        bar.setRange(0, 100);
        QObject::connect(
            &comm, &PatcherCommunication::statusCurrent, &label, [this](const QString &text) {
                label.setText(text);
                ++received;
            });
        QObject::connect(&comm, &PatcherCommunication::progressCurrent, &bar, [this](int value) {
            bar.setValue(value);
            ++received;
        });
    }
};

// Runs the thread with the receiver responsive (its queue served every few milliseconds) or
// blocked (served only once the thread has ended); queue lag is the time the queue still
// needed after the thread had ended.
bool measure(QThread &worker, Receiver &receiver, bool blocked, const char *what)
{
    QElapsedTimer clock;
    clock.start();
    if (blocked) {
        worker.start();
        worker.wait();
    } else {
        QEventLoop loop;
        QObject::connect(&worker, &QThread::finished, &loop, &QEventLoop::quit);
        worker.start();
        loop.exec();
    }
    const qint64 doneNs = clock.nsecsElapsed();
    const long peakBeforeDrain = peakMemoryKiB();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const qint64 drainedNs = clock.nsecsElapsed();
    const double seconds = double(doneNs) / 1e9;
    std::printf("%s%s seconds=%.3f emissions=%lld emissions_per_s=%.0f queue_lag_ms=%.1f "
                "peak_kib=%ld\n",
        what, blocked ? "-blocked" : "", seconds, static_cast<long long>(receiver.received),
        double(receiver.received) / seconds, double(drainedNs - doneNs) / 1e6,
        std::max(peakBeforeDrain, peakMemoryKiB()));
    return true;
}

int runStep(const std::function<void(Patcher &)> &step, bool blocked, const char *what)
{
    PatcherCommunication comm;
    Receiver receiver(comm);
    StepThread worker(&comm, step);
    // The worker's records (a failed fetch says why) go to the working folder.
    Logger log;
    log.open(QStringLiteral("enginebench.log"));
    worker.setLogger(log);
    measure(worker, receiver, blocked, what);
    return worker.failed ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const bool blocked = args.size() > 0 && args.last() == QLatin1String("blocked");
    if (args.size() >= 3 && args[0] == QLatin1String("fetch")) {
        const QString url = args[1], local = args[2];
        return runStep(
            [&](Patcher &p) { p.downloadFile(QueuedFile::fromUrl(url, local)); }, blocked, "fetch");
    }
    if (args.size() >= 5 && args[0] == QLatin1String("fetch-verified")) {
        const QString url = args[1], local = args[2];
        const std::optional<contentHash::Digest> hash = contentHash::fromHex(args[4].toLatin1());
        if (!hash)
            return 2;
        mirrorManifest::Entry entry;
        entry.file = { args[3].toLongLong(), *hash };
        return runStep([&](Patcher &p) { p.downloadFile(QueuedFile::fromUrl(url, local, &entry)); },
            false, "fetch-verified");
    }
    if (args.size() >= 2 && args[0] == QLatin1String("fetch-many")) {
        QFile list(args[1]);
        if (!list.open(QIODevice::ReadOnly))
            return 2;
        QList<QPair<QString, QString>> files;
        QTextStream in(&list);
        while (!in.atEnd()) {
            const QStringList fields = in.readLine().split(QLatin1Char('\t'));
            if (fields.size() == 2)
                files << qMakePair(fields[0], fields[1]);
        }
        return runStep(
            [&](Patcher &p) {
                for (const auto &file : files)
                    p.downloadFile(QueuedFile::fromUrl(file.first, file.second));
            },
            false, "fetch-many");
    }
    if (args.size() >= 2 && args[0] == QLatin1String("extract")) {
        const QString path = args[1];
        return runStep([&](Patcher &p) { p.bz2Decompress(path); }, false, "extract");
    }
    if (args.size() >= 2 && args[0] == QLatin1String("emit-per-chunk")) {
        PatcherCommunication comm;
        Receiver receiver(comm);
        ChunkEmitter emitter(&comm, args[1].toLongLong());
        measure(emitter, receiver, blocked, "emit-per-chunk");
        return 0;
    }
    std::fprintf(stderr,
        "usage: vantor-enginebench fetch URL LOCAL [blocked] | fetch-many LIST |"
        " extract FILE.bz | emit-per-chunk BYTES [blocked]\n");
    return 2;
}
