#include "engine/net/http.h"

#include "engine/net/proxyRoutes.h"

#include <curl/curl.h>

#include <QElapsedTimer>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace http {

namespace {

constexpr int kPollSliceMs = 50; // how often a running request looks at its stop check
constexpr long kMaxRedirects = 10;
constexpr long kLowSpeedBytesPerSecond = 100;
constexpr long kReceiveBufferBytes = 256 * 1024;
// The final response's header lines that a Result carries; a server's longer head is cut.
constexpr qint64 kKeptHeaderBytes = 16 * 1024;

void initializeCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A request without a range carries the whole body only in a 200: a 206 holds a part of it, a 204
// or 205 none, and whatever a 201 or 203 holds is not the file.
bool isSuccess(long status)
{
    return status == 200;
}

bool startsWithIgnoringCase(const char *data, size_t size, const char *prefix)
{
    for (size_t i = 0; prefix[i]; ++i) {
        if (i >= size || std::tolower(static_cast<unsigned char>(data[i])) != prefix[i])
            return false;
    }
    return true;
}

} // namespace

std::optional<qint64> parseContentLength(const QByteArray &value)
{
    const QByteArray digits = value.trimmed();
    if (digits.isEmpty() || digits.size() > 18)
        return std::nullopt;
    qint64 length = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        length = length * 10 + (c - '0');
    }
    return length;
}

// The part a range request asks for.
struct Range {
    qint64 first = 0;
    qint64 last = 0;
    qint64 total = 0;
};

// Why a reply does not carry exactly the range asked for; empty when it does.
QString rangeReplyProblem(
    const Range &range, long status, const QByteArray &contentRange, std::optional<qint64> length)
{
    if (status != 206)
        return QStringLiteral("HTTP status %1 to a range request").arg(status);
    const QByteArray expected = "bytes " + QByteArray::number(range.first) + '-'
        + QByteArray::number(range.last) + '/' + QByteArray::number(range.total);
    if (contentRange.trimmed() != expected)
        return QStringLiteral("Content-Range \"%1\" instead of \"%2\"")
            .arg(QString::fromLatin1(contentRange.trimmed().left(100)),
                QString::fromLatin1(expected));
    if (length && *length != range.last - range.first + 1)
        return QStringLiteral("Content-Length %1 for a range of %2 bytes")
            .arg(*length)
            .arg(range.last - range.first + 1);
    return QString();
}

// One request's state, seen by libcurl's callbacks.
struct Transfer {
    CURL *easy = nullptr;
    std::optional<Range> range; // a range request
    QByteArray contentRange;
    qint64 bodyBytes = 0;
    const HeadersHandler *onHeaders = nullptr;
    const BodyHandler *onBody = nullptr;
    const TickHandler *onTick = nullptr;
    std::optional<qint64> contentLength;
    QByteArray headerLines; // of the final response, at most kKeptHeaderBytes
    bool headersDelivered = false;
    QString handlerError; // set when our side ended the request
    QElapsedTimer sinceActivity;

    bool deliverHeaders()
    {
        if (headersDelivered)
            return true;
        headersDelivered = true;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (range) {
            handlerError = rangeReplyProblem(*range, status, contentRange, contentLength);
            if (!handlerError.isEmpty())
                return false;
        } else if (!isSuccess(status)) {
            handlerError = QStringLiteral("HTTP status %1").arg(status);
            return false;
        }
        if (*onHeaders && !(*onHeaders)(contentLength)) {
            handlerError = QStringLiteral("refused by the receiver");
            return false;
        }
        return true;
    }
};

namespace {

size_t onHeaderLine(char *data, size_t size, size_t count, void *user)
{
    auto *transfer = static_cast<Transfer *>(user);
    const size_t length = size * count;
    transfer->sinceActivity.restart();
    // Every response of a redirect chain starts with its status line; only the last counts.
    if (startsWithIgnoringCase(data, length, "http/")) {
        transfer->contentLength.reset();
        transfer->headerLines.clear();
        transfer->contentRange.clear();
        return length;
    }
    if (startsWithIgnoringCase(data, length, "content-range:"))
        transfer->contentRange = QByteArray(data + 14, int(length - 14));
    else if (startsWithIgnoringCase(data, length, "content-length:"))
        transfer->contentLength = parseContentLength(QByteArray(data + 15, int(length - 15)));
    if (transfer->headerLines.size() + qint64(length) <= kKeptHeaderBytes)
        transfer->headerLines.append(data, int(length));
    return length;
}

size_t onBodyData(char *data, size_t size, size_t count, void *user)
{
    auto *transfer = static_cast<Transfer *>(user);
    const size_t length = size * count;
    transfer->sinceActivity.restart();
    if (!transfer->deliverHeaders())
        return 0;
    transfer->bodyBytes += qint64(length);
    if (transfer->range
        && transfer->bodyBytes > transfer->range->last - transfer->range->first + 1) {
        transfer->handlerError = QStringLiteral("more bytes than the range asked for");
        return 0;
    }
    if (*transfer->onBody && !(*transfer->onBody)(data, length)) {
        if (transfer->handlerError.isEmpty())
            transfer->handlerError = QStringLiteral("refused by the receiver");
        return 0;
    }
    return length;
}

// The route follows the player's proxy settings alone (ProxyRoutes): an empty proxy makes
// libcurl connect directly, and the empty exception list keeps it from reading its own
// variables beside them.
void applyProxy(CURL *easy, const QString &proxy)
{
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.toUtf8().constData());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
}

} // namespace

struct Client::Private {
    Limits limits;
    CURL *easy = nullptr;
    CURLM *multi = nullptr;
    std::function<bool()> stop;
    ProxyRoutes proxies;
    std::optional<QString> appliedProxy; // the handle's proxy setting, once made
    char errorText[CURL_ERROR_SIZE] = {};

    // The options that every request of the handle shares, set once: the handle keeps them.
    void setSharedOptions();
    Result perform(const QString &url, Transfer &transfer, qint64 maxBodyBytes);
};

Client::Client(const Limits &limits)
    : d(new Private)
{
    d->limits = limits;
    initializeCurlOnce();
    d->easy = curl_easy_init();
    d->multi = curl_multi_init();
    if (d->easy)
        d->setSharedOptions();
}

Client::~Client()
{
    if (d->multi)
        curl_multi_cleanup(d->multi);
    if (d->easy)
        curl_easy_cleanup(d->easy);
}

void Client::setStopCheck(std::function<bool()> stop)
{
    d->stop = std::move(stop);
}

void Client::setProxyLog(Logger *logger)
{
    d->proxies.setLogger(logger);
}

void Client::Private::setSharedOptions()
{
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeoutMs));
    // A body that trickles in a byte at a time is never silent, yet never ends
    // either: under kLowSpeedBytesPerSecond for the stall limit counts as stalled.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
        std::max(1L, static_cast<long>(limits.stallTimeoutMs / 1000)));
    // Larger reads than the 16 KiB default: a big file then costs far fewer callbacks.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBodyData);
}

Result Client::Private::perform(const QString &url, Transfer &transfer, qint64 maxBodyBytes)
{
    Result result;
    if (!easy || !multi) {
        result.outcome = Outcome::failure(QStringLiteral("cannot create the HTTP handle"));
        return result;
    }
    transfer.easy = easy;
    errorText[0] = '\0';
    const QByteArray address = url.toUtf8();
    curl_easy_setopt(easy, CURLOPT_URL, address.constData());
    const QString proxy = proxies.proxyFor(url);
    if (proxy != appliedProxy) {
        applyProxy(easy, proxy);
        appliedProxy = proxy;
    }
    const QByteArray range = transfer.range
        ? QByteArray::number(transfer.range->first) + '-' + QByteArray::number(transfer.range->last)
        : QByteArray();
    curl_easy_setopt(easy, CURLOPT_RANGE, transfer.range ? range.constData() : nullptr);
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
        static_cast<curl_off_t>(maxBodyBytes >= 0 ? maxBodyBytes : 0));
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);

    transfer.sinceActivity.start();
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        result.outcome = Outcome::failure(QStringLiteral("cannot start the request"));
        return result;
    }
    bool stopped = false;
    bool stalled = false;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK || running == 0)
            break;
        if (stop && stop()) {
            stopped = true;
            break;
        }
        if (transfer.onTick && *transfer.onTick)
            (*transfer.onTick)();
        if (transfer.sinceActivity.elapsed() > limits.stallTimeoutMs) {
            stalled = true;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, kPollSliceMs, nullptr);
    }
    CURLcode code = CURLE_OK;
    bool done = false;
    int queued = 0;
    while (CURLMsg *message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
            code = message->data.result;
            done = true;
        }
    }
    curl_multi_remove_handle(multi, easy);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
    result.headers = transfer.headerLines;

    if (stopped)
        result.outcome = Outcome::stop();
    else if (stalled)
        result.outcome
            = Outcome::failure(QStringLiteral("no data for %1 ms").arg(limits.stallTimeoutMs));
    else if (!done)
        result.outcome = Outcome::failure(QStringLiteral("the request did not complete"));
    else if (!transfer.handlerError.isEmpty())
        result.outcome = Outcome::failure(transfer.handlerError);
    else if (code != CURLE_OK)
        result.outcome = Outcome::failure(
            QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(code)));
    else if (!transfer.deliverHeaders())
        result.outcome = Outcome::failure(transfer.handlerError); // empty body, error status
    return result;
}

Result Client::get(const QString &url, QByteArray *body, qint64 maxBodyBytes)
{
    body->clear();
    bool tooLarge = false;
    const HeadersHandler onHeaders;
    const BodyHandler onBody = [&](const char *data, size_t size) {
        if (maxBodyBytes >= 0 && body->size() + qint64(size) > maxBodyBytes) {
            tooLarge = true;
            return false;
        }
        body->append(data, int(size));
        return true;
    };
    Transfer transfer;
    transfer.onHeaders = &onHeaders;
    transfer.onBody = &onBody;
    Result result = d->perform(url, transfer, maxBodyBytes);
    if (tooLarge && result.outcome.failed())
        result.outcome
            = Outcome::failure(QStringLiteral("body larger than %1 bytes").arg(maxBodyBytes));
    if (!result.ok())
        body->clear();
    return result;
}

Result Client::stream(const QString &url, const HeadersHandler &onHeaders,
    const BodyHandler &onBody, const TickHandler &onTick)
{
    Transfer transfer;
    transfer.onHeaders = &onHeaders;
    transfer.onBody = &onBody;
    transfer.onTick = &onTick;
    return d->perform(url, transfer, -1);
}

Result Client::streamRange(const QString &url, qint64 first, qint64 last, qint64 totalSize,
    const BodyHandler &onBody, const TickHandler &onTick)
{
    const HeadersHandler onHeaders;
    Transfer transfer;
    transfer.range = Range { first, last, totalSize };
    transfer.onHeaders = &onHeaders;
    transfer.onBody = &onBody;
    transfer.onTick = &onTick;
    Result result = d->perform(url, transfer, -1);
    if (result.ok() && transfer.bodyBytes != last - first + 1)
        result.outcome = Outcome::failure(QStringLiteral("%1 bytes of a range of %2")
                                              .arg(transfer.bodyBytes)
                                              .arg(last - first + 1));
    return result;
}

} // namespace http
