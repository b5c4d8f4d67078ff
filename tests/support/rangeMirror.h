#pragma once

#include "testServer.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>

// How a RangeMirror answers range requests for the data files of chunked forms.
enum class Ranges { Right, WrongOffset, IgnoresRange, Unsatisfiable, CutInRange, WrongBytes };
Q_DECLARE_METATYPE(Ranges)

// A mirror folder served under /vantor-patch/ by a few lines of sockets (RawServer), so that
// every reply to a range request is exactly what a case needs: right, at another offset, a 200
// with the whole file, a 416, cut in the middle, or with a byte changed. Other requests get the
// file with 200, or 404. It counts the body bytes it sends and the requests per file.
class RangeMirror {
public:
    RangeMirror(const QString &folder, Ranges ranges);
    bool start(int port = 0); // 0: a free port
    QString url(const QString &path) const { return server_.url(path); }
    qint64 bytesSent() const { return sent_; }
    int requestsFor(const QString &suffix) const; // requested paths that end so
    // CutInRange: that many range replies are cut (at half of the part, or after 1000 bytes
    // when more than 100 are to be cut), the later ones are right.
    void cutFirst(int replies) { cutsLeft_ = replies; }
    // Range replies are sent at about this rate (0: at once).
    void setPace(qint64 bytesPerSecond) { pace_ = bytesPerSecond; }

private:
    void serve(RawConnection &connection);
    bool answerRange(RawConnection &connection, const QByteArray &body, qint64 first, qint64 last);
    bool reply(
        RawConnection &connection, int status, const QByteArray &headers, const QByteArray &body);
    // A reply the launcher refuses (by its head, or at a chunk in the first start bytes): only
    // that start of the body, then the close.
    bool refusedReply(RawConnection &connection, int status, const QByteArray &headers,
        const QByteArray &body, int start = 4096);

    QString folder_;
    Ranges ranges_;
    RawServer server_;
    std::atomic<qint64> sent_ { 0 };
    std::atomic<int> cutsLeft_ { 0 };
    std::atomic<qint64> pace_ { 0 };
    mutable std::mutex mutex_;
    QStringList paths_;
};
