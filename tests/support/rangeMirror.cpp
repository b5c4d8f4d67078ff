#include "rangeMirror.h"

#include "scratch.h"

#include "engine/formats/chunkedForm.h"

#include <QFile>

RangeMirror::RangeMirror(const QString &folder, Ranges ranges)
    : folder_(folder)
    , ranges_(ranges)
    , server_([this](RawConnection &connection) { serve(connection); })
{
}

bool RangeMirror::start(int port)
{
    return server_.start(port);
}

int RangeMirror::requestsFor(const QString &suffix) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    int count = 0;
    for (const QString &path : paths_)
        count += path.endsWith(suffix) ? 1 : 0;
    return count;
}

void RangeMirror::serve(RawConnection &connection)
{
    const QByteArray prefix = "/vantor-patch/";
    for (int request = 0; request < 1000; ++request) {
        const QByteArray head = connection.readRequestHead();
        if (!head.startsWith("GET "))
            return;
        const QByteArray path = head.mid(4, head.indexOf(' ', 4) - 4);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            paths_ << QString::fromLatin1(path);
        }
        const QString file = folder_ + QLatin1Char('/')
            + QString::fromUtf8(QByteArray::fromPercentEncoding(path.mid(prefix.size())));
        if (!path.startsWith(prefix) || path.contains("..") || !QFile::exists(file)) {
            connection.send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
            continue;
        }
        const QByteArray body = readFile(file);
        const int range = head.toLower().indexOf("\r\nrange: bytes=");
        if (range < 0 || !path.endsWith(".vzd")) {
            if (!reply(connection, 200, "", body))
                return;
            continue;
        }
        const int from = range + 15;
        const QList<QByteArray> bounds
            = head.mid(from, head.indexOf("\r\n", from) - from).split('-');
        if (bounds.size() != 2
            || !answerRange(connection, body, bounds[0].toLongLong(), bounds[1].toLongLong()))
            return;
    }
}

bool RangeMirror::answerRange(
    RawConnection &connection, const QByteArray &body, qint64 first, qint64 last)
{
    const auto contentRange = [&](qint64 from, qint64 to) {
        return "Content-Range: bytes " + QByteArray::number(from) + '-' + QByteArray::number(to)
            + '/' + QByteArray::number(body.size()) + "\r\n";
    };
    QByteArray part = body.mid(int(first), int(last - first + 1));
    switch (ranges_) {
    case Ranges::Right:
        return reply(connection, 206, contentRange(first, last), part);
    case Ranges::WrongOffset:
        return refusedReply(connection, 206, contentRange(first + 1, last + 1),
            body.mid(int(first + 1), int(last - first + 1)));
    case Ranges::IgnoresRange:
        return refusedReply(connection, 200, "", body);
    case Ranges::Unsatisfiable:
        return reply(connection, 416, "Content-Range: bytes */0\r\n", "");
    case Ranges::WrongBytes: {
        // The launcher leaves at the chunk that holds the changed byte; the rest is not sent.
        const int changed = int(part.size() / 2);
        part[changed] = char(part[changed] ^ 0x55);
        return refusedReply(connection, 206, contentRange(first, last), part,
            changed + int(chunkedForm::maxPackedChunkSize()));
    }
    case Ranges::CutInRange: {
        if (cutsLeft_-- <= 0)
            return reply(connection, 206, contentRange(first, last), part);
        const int cut = cutsLeft_ > 100 ? 1000 : part.size() / 2;
        connection.send("HTTP/1.1 206 Partial Content\r\nContent-Length: "
            + QByteArray::number(part.size()) + "\r\n" + contentRange(first, last) + "\r\n");
        connection.send(part.left(cut));
        sent_ += cut;
        return false; // the connection closes in the middle of the part
    }
    }
    return false;
}

// A reply that the launcher refuses by its head: it closes the connection, so only the start of
// the body is sent (a send into a connection closed at the other end may block under Wine).
bool RangeMirror::refusedReply(RawConnection &connection, int status, const QByteArray &headers,
    const QByteArray &body, int start)
{
    if (!connection.send("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n" + headers + "\r\n")
        || !connection.send(body.left(start)))
        return false;
    sent_ += std::min(start, int(body.size()));
    connection.pause(2000); // until the launcher has gone
    return false;
}

bool RangeMirror::reply(
    RawConnection &connection, int status, const QByteArray &headers, const QByteArray &body)
{
    if (!connection.send("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n" + headers + "\r\n"))
        return false;
    const qint64 pace = status == 206 ? pace_.load() : 0;
    const int piece = pace > 0 ? 16 * 1024 : body.size();
    for (int at = 0; at < body.size(); at += piece) {
        const QByteArray part = body.mid(at, piece);
        if (!connection.send(part))
            return false;
        sent_ += part.size();
        if (pace > 0 && !connection.pause(int(qint64(piece) * 1000 / pace)))
            return false;
    }
    return true;
}
