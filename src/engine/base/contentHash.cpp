#include "engine/base/contentHash.h"

#include <QFile>

#include <sodium.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace contentHash {

namespace {

constexpr size_t kBlockSize = 1 << 20;
constexpr size_t kMaxWaitingBlocks = 8;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// sodium_init picks the fastest BLAKE2b code for this processor; before it, the portable one runs.
void initSodium()
{
    static const bool ready = sodium_init() >= 0;
    (void)ready;
}

} // namespace

QByteArray toHex(const Digest &digest)
{
    return QByteArray(reinterpret_cast<const char *>(digest.data()), int(digest.size())).toHex();
}

std::optional<Digest> fromHex(const QByteArray &text)
{
    if (text.size() != int(kDigestSize * 2))
        return std::nullopt;
    Digest digest;
    for (size_t i = 0; i < kDigestSize; ++i) {
        const int high = hexValue(text[int(2 * i)]);
        const int low = hexValue(text[int(2 * i + 1)]);
        if (high < 0 || low < 0)
            return std::nullopt;
        digest[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return digest;
}

Digest ofBytes(const QByteArray &bytes)
{
    initSodium();
    Digest digest;
    crypto_generichash(digest.data(), digest.size(),
        reinterpret_cast<const unsigned char *>(bytes.constData()), size_t(bytes.size()), nullptr,
        0);
    return digest;
}

bool blake2bOfOpenFile(QFile &file, unsigned char *out, size_t outSize)
{
    initSodium();
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, outSize);
    std::vector<char> block(kBlockSize);
    for (;;) {
        const qint64 got = file.read(block.data(), qint64(block.size()));
        if (got < 0)
            return false;
        if (got == 0)
            break;
        crypto_generichash_update(
            &state, reinterpret_cast<const unsigned char *>(block.data()), size_t(got));
    }
    crypto_generichash_final(&state, out, outSize);
    return true;
}

std::optional<Digest> ofFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    Digest digest;
    if (!blake2bOfOpenFile(file, digest.data(), digest.size()))
        return std::nullopt;
    return digest;
}

struct BackgroundHasher::Private {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::vector<char>> waiting; // filled blocks, in order
    std::vector<std::vector<char>> spare; // hashed blocks, for reuse
    std::vector<char> filling;
    bool closed = false;
    crypto_generichash_state state;
    std::thread thread;

    void hashBlocks()
    {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            changed.wait(guard, [this] { return closed || !waiting.empty(); });
            if (waiting.empty())
                return;
            std::vector<char> block = std::move(waiting.front());
            waiting.pop_front();
            guard.unlock();
            crypto_generichash_update(
                &state, reinterpret_cast<const unsigned char *>(block.data()), block.size());
            block.clear();
            guard.lock();
            spare.push_back(std::move(block));
            changed.notify_all();
        }
    }

    void handOver()
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return waiting.size() < kMaxWaitingBlocks; });
        waiting.push_back(std::move(filling));
        if (!spare.empty()) {
            filling = std::move(spare.back());
            spare.pop_back();
        } else {
            filling = std::vector<char>();
        }
        changed.notify_all();
    }

    void close()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            closed = true;
        }
        changed.notify_all();
        if (thread.joinable())
            thread.join();
    }
};

BackgroundHasher::BackgroundHasher()
    : d(std::make_unique<Private>())
{
    initSodium();
    crypto_generichash_init(&d->state, nullptr, 0, kDigestSize);
    d->thread = std::thread([this] { d->hashBlocks(); });
}

BackgroundHasher::~BackgroundHasher()
{
    d->close();
}

void BackgroundHasher::add(const char *data, size_t size)
{
    added_ += qint64(size);
    while (size > 0) {
        if (d->filling.capacity() < kBlockSize)
            d->filling.reserve(kBlockSize);
        const size_t take = std::min(size, kBlockSize - d->filling.size());
        d->filling.insert(d->filling.end(), data, data + take);
        data += take;
        size -= take;
        if (d->filling.size() == kBlockSize)
            d->handOver();
    }
}

Digest BackgroundHasher::finish()
{
    if (!d->filling.empty())
        d->handOver();
    d->close();
    Digest digest;
    crypto_generichash_final(&d->state, digest.data(), digest.size());
    return digest;
}

} // namespace contentHash
