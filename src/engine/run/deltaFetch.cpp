/*
 * Rebuilds one file from chunks found in the staging file, in the older copy on disk or on the
 * mirror. A run reads the index, keeps the matching start of the staging file, looks up the older
 * file's chunks, appends the rest in index order, checks the whole and puts it in place. The steps
 * share index_, kept_ and localOffset_, so their order is fixed. assembly_ is fed the same bytes
 * as the staging file, in the same order, so the final check need not read that file again. A step
 * that fails leaves its reason in result_ and ends the run.
 */
#include "engine/run/deltaFetch.h"

#include "engine/files/clientFiles.h"
#include "engine/formats/listedNames.h"
#include "platform/platform.h"

#include <libdeflate.h>
#include <sodium.h>

#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <unordered_map>
#include <vector>

namespace deltaFetch {

namespace {

// Uses the first bytes of the chunk's hash as the table's hash value, since they are spread evenly
// already. memcpy avoids an unaligned read. Keys that share these bytes are still told apart by
// comparing the full hash.
struct ChunkHashKey {
    size_t operator()(const chunkedForm::ChunkHash &hash) const
    {
        size_t value = 0;
        std::memcpy(&value, hash.data(), sizeof value);
        return value;
    }
};

// What reaches the staging file, hashed as it goes.
class Assembly {
public:
    explicit Assembly(bool hashed = true)
        : hashed_(hashed)
    {
        crypto_generichash_init(&hash_, nullptr, 0, contentHash::kDigestSize);
    }
    void add(const char *data, size_t size)
    {
        if (hashed_)
            crypto_generichash_update(&hash_, reinterpret_cast<const unsigned char *>(data), size);
        // The CRC so far is passed back in, so pieces of any length give the same value as one
        // call over all the bytes.
        crc_ = quint32(libdeflate_crc32(crc_, data, size));
        bytes_ += qint64(size);
    }
    qint64 bytes() const { return bytes_; }
    QString crcText() const { return clientFiles::crc32Text(crc_); }
    // Ends the hash state, so it is called once, after the last add. With hashed_ false the digest
    // is that of no bytes at all, so a caller may compare it only under the conditions that turned
    // hashing on.
    contentHash::Digest finish()
    {
        contentHash::Digest digest;
        crypto_generichash_final(&hash_, digest.data(), digest.size());
        return digest;
    }

private:
    bool hashed_;
    crypto_generichash_state hash_;
    quint32 crc_ = 0;
    qint64 bytes_ = 0;
};

// Serves a single run: the counters and the hash start fresh with the object and are not reset. It
// keeps references to the client, the target and the hooks, which must outlive it.
class Update {
public:
    Update(http::Client &client, const Target &target, const Hooks &hooks)
        : client_(client)
        , target_(target)
        , hooks_(hooks)
        , staging_(stagingPathFor(target.path))
        // The whole is checked by the list's CRC-32 where it names the file; by its hash
        // otherwise and in signed builds.
        , assembly_(!target.listedCrc || target.signedFile)
        , packed_(size_t(chunkedForm::maxPackedChunkSize()))
        , plain_(size_t(chunkedForm::kMaxChunkSize))
    {
    }

    Result run()
    {
        // The short circuit matters: the staging file is compared with the index, and only chunks
        // from kept_ on are looked up in the older file.
        if (!fetchIndex() || !openStaging() || !findLocalChunks())
            return result_;
        if (localIsTarget_) { // only its index was out of date
            staging_.close();
            staging_.remove();
            // The plan is reported here too, with every chunk reused and nothing to fetch, so a
            // caller learns the totals although no range follows.
            hooks_.planned(Plan {
                int(index_.chunks.size()), int(index_.chunks.size()), 0, 0, target_.form.size });
            return result_;
        }
        hooks_.planned(plan());
        if (!assemble() || !check())
            return result_;
        // Closing flushes buffered writes before the file is moved, and on Windows an open handle
        // can block the replacement. If the replacement fails, the staging file stays, and a later
        // attempt with the same index finds its chunks already there.
        staging_.close();
        local_.close();
        const platform::Replacement replaced
            = platform::replaceFile(staging_.fileName(), target_.path);
        if (!replaced.done)
            return fail(
                QStringLiteral("cannot put %1 in place: %2").arg(target_.name, replaced.error));
        return result_;
    }

private:
    // Without a stop hook a run is never stopped from here.
    bool stopped() const { return hooks_.stop && hooks_.stop(); }

    // Sets the outcome only. The flags transferFault, outOfSpace and progressed keep their values,
    // so they can be set before or after this call.
    Result fail(const QString &reason)
    {
        result_.outcome = Outcome::failure(reason);
        return result_;
    }

    QString urlOf(const QString &name) const
    {
        return target_.mirrorPrefix + QString::fromLatin1(listedNames::urlPathOf(name));
    }

    bool fetchIndex()
    {
        QByteArray bytes;
        const http::Result got = client_.get(
            urlOf(target_.form.indexName), &bytes, chunkedForm::maxIndexBytes(target_.form.size));
        if (got.outcome.stopped()) {
            result_.outcome = got.outcome;
            return false;
        }
        if (!got.ok()) {
            fail(QStringLiteral("index %1: %2").arg(target_.form.indexName, got.error()));
            // Status 200 means that the mirror did serve the index and the transfer went wrong
            // later, so another attempt may succeed. Other statuses do not count as a transfer
            // fault.
            result_.transferFault = got.status == 200;
            return false;
        }
        // Checked before parsing, so that bytes damaged on the way are refused here and do not
        // reach the parser.
        if (contentHash::ofBytes(bytes)
            != chunkedForm::hashInName(target_.form.indexName, chunkedForm::kIndexExtension)) {
            fail(QStringLiteral("index %1 does not have the hash of its name")
                     .arg(target_.form.indexName));
            return false;
        }
        QString error;
        std::optional<chunkedForm::Index> index = chunkedForm::parseIndex(bytes, &error);
        // An index that parses but describes another file size gets its own reason; when parsing
        // failed, error is left for the parser's text.
        if (index && index->fileSize != target_.form.size)
            error = QStringLiteral("it is of %1 bytes, the file of %2")
                        .arg(index->fileSize)
                        .arg(target_.form.size);
        if (!index || index->fileSize != target_.form.size) {
            fail(QStringLiteral("index %1 refused: %2").arg(target_.form.indexName, error));
            return false;
        }
        index_ = std::move(*index);
        // Running sums of the packed sizes, starting from the 0 the vector was created with.
        // Packed sizes 100, 50 and 70 give 0, 100, 150, 220: chunk 1 lies at bytes 100 to 149, and
        // the last entry is the length of the whole data file.
        packedOffset_.resize(index_.chunks.size() + 1);
        for (size_t i = 0; i < index_.chunks.size(); ++i)
            packedOffset_[i + 1] = packedOffset_[i] + index_.chunks[i].packedSize;
        return true;
    }

    // Keeps the staging file's leading chunks that match the index, in order; cuts the rest.
    bool openStaging()
    {
        // ReadWrite creates a missing file but does not truncate an existing one, which is what
        // lets an earlier attempt be continued.
        if (!staging_.open(QIODevice::ReadWrite)) {
            fail(QStringLiteral("cannot write %1: %2")
                     .arg(staging_.fileName(), staging_.errorString()));
            return false;
        }
        qint64 offset = 0;
        for (; kept_ < index_.chunks.size(); ++kept_) {
            if (stopped()) {
                result_.outcome = Outcome::stop();
                return false;
            }
            const chunkedForm::Chunk &chunk = index_.chunks[kept_];
            // A short read, as at the end of the file, ends the kept part just like a wrong hash.
            if (staging_.read(plain_.data(), chunk.size) != qint64(chunk.size)
                || chunkedForm::chunkHashOf(plain_.data(), chunk.size) != chunk.hash)
                break;
            // Kept chunks must be counted as well, since the final check covers the file from its
            // first byte.
            assembly_.add(plain_.data(), chunk.size);
            offset += chunk.size;
        }
        // Drops what follows the last good chunk and undoes the position moved by the failed read.
        // With chunks of 10, 20 and 30 bytes and a staging file of 35, two chunks are kept, the
        // third read finds 5 bytes, and the file is cut to 30, where appending goes on.
        if (!staging_.resize(offset) || !staging_.seek(offset)) {
            fail(QStringLiteral("cannot write %1: %2")
                     .arg(staging_.fileName(), staging_.errorString()));
            return false;
        }
        return true;
    }

    // Where the older file holds the chunks still needed.
    bool findLocalChunks()
    {
        // -1 marks a chunk that is wanted but not yet found. Chunks with equal content share one
        // entry, so one place in the older file can serve several of them.
        for (size_t i = kept_; i < index_.chunks.size(); ++i)
            localOffset_.emplace(index_.chunks[i].hash, -1);
        local_.setFileName(target_.path);
        if (!QFileInfo(target_.path).isFile() || !local_.open(QIODevice::ReadOnly))
            return true; // nothing to reuse: every chunk is fetched
        qint64 offset = 0;
        // Whether the older file is already the one wanted: the list's CRC-32 where it names
        // the file (and the manifest's hash in signed builds), else the side file's hash.
        Assembly whole(!target_.listedCrc || target_.signedFile);
        const bool cut = chunkedForm::cut(
            local_,
            [this, &offset, &whole](const char *data, size_t size) {
                const auto found = localOffset_.find(chunkedForm::chunkHashOf(data, size));
                // The first place found is kept; later copies of the same chunk change nothing.
                if (found != localOffset_.end() && found->second < 0)
                    found->second = offset;
                offset += qint64(size);
                whole.add(data, size);
                // Goes on even when the wanted chunks have been found, because whole needs the
                // complete file to tell whether it is the target.
                return true;
            },
            hooks_.stop);
        // Asked before cut's result is used, so that a cut ended by a stop is not taken for an
        // unreadable file.
        if (stopped()) {
            result_.outcome = Outcome::stop();
            return false;
        }
        if (!cut) {
            localOffset_.clear(); // unreadable: fetch all
            return true;
        }
        const QString crc = whole.crcText();
        const contentHash::Digest hash = whole.finish();
        // The size must match in each case. The side file's hash counts only when the list gives
        // no CRC-32, and the manifest's hash is required on top whenever there is one.
        localIsTarget_ = whole.bytes() == target_.form.size
            && (target_.listedCrc ? crc == *target_.listedCrc : hash == target_.form.hash)
            && (!target_.signedFile || hash == target_.signedFile->hash);
        return true;
    }

    // Gives -1 for a chunk that was not found in the older file and also for a hash that is not in
    // the map, as after the map was cleared.
    qint64 localOffsetOf(size_t i) const
    {
        const auto found = localOffset_.find(index_.chunks[i].hash);
        return found == localOffset_.end() ? -1 : found->second;
    }

    // Also sets toFetch_, the total that the progress hook reports, so it has to run before
    // assemble. A missing chunk that the index names twice counts twice, as it is fetched twice.
    Plan plan()
    {
        Plan plan;
        plan.chunks = int(index_.chunks.size());
        plan.kept = int(kept_);
        plan.fileSize = target_.form.size;
        for (size_t i = kept_; i < index_.chunks.size(); ++i) {
            if (localOffsetOf(i) >= 0)
                ++plan.reused;
            else
                plan.bytesToFetch += index_.chunks[i].packedSize;
        }
        toFetch_ = plan.bytesToFetch;
        return plan;
    }

    // The one way for new bytes into the staging file. assembly_ and progressed change only after
    // a complete write; the remains of a short one are cut off when the file is next opened.
    bool append(const char *data, size_t size)
    {
        if (hooks_.space && !hooks_.space->allows(qint64(size))) {
            result_.outOfSpace = true;
            fail(hooks_.space->reason());
            return false;
        }
        if (staging_.write(data, qint64(size)) != qint64(size)) {
            result_.outOfSpace = hooks_.space && hooks_.space->ranOut();
            fail(QStringLiteral("cannot write %1: %2")
                     .arg(staging_.fileName(), staging_.errorString()));
            return false;
        }
        assembly_.add(data, size);
        result_.progressed = true;
        return true;
    }

    // The cut hashed the chunk already; a file changed since fails the check of the whole.
    bool copyLocal(size_t i, qint64 offset)
    {
        const chunkedForm::Chunk &chunk = index_.chunks[i];
        if (!local_.seek(offset) || local_.read(plain_.data(), chunk.size) != qint64(chunk.size)) {
            fail(QStringLiteral("%1 changed while it was updated").arg(target_.name));
            return false;
        }
        return append(plain_.data(), chunk.size);
    }

    bool assemble()
    {
        // The header has no increment, because a step moves on by one copied chunk or by a whole
        // fetched stretch. If chunk 0 is kept and only chunk 2 of five is found locally, the steps
        // are: fetch 1, copy 2, fetch 3 and 4 in one request.
        for (size_t i = kept_; i < index_.chunks.size();) {
            if (stopped()) {
                result_.outcome = Outcome::stop();
                return false;
            }
            const qint64 offset = localOffsetOf(i);
            if (offset >= 0) {
                if (!copyLocal(i, offset))
                    return false;
                ++i;
                continue;
            }
            size_t end = i + 1;
            while (end < index_.chunks.size() && localOffsetOf(end) < 0)
                ++end;
            if (!fetchRange(i, end))
                return false;
            i = end;
        }
        return true;
    }

    // Chunks first to end - 1 in one range of the data file, each unpacked and checked as soon
    // as its bytes are in.
    bool fetchRange(size_t first, size_t end)
    {
        // current and filled outlive each call of onBody, since the pieces of a reply do not end
        // where chunks do. With packed chunks of 100 bytes and pieces of 60 and 70, the second
        // piece gives 40 bytes to finish the first chunk and 30 to begin the next.
        size_t current = first;
        size_t filled = 0;
        QString refusal;
        const http::BodyHandler onBody = [&](const char *data, size_t size) {
            while (size > 0) {
                if (current >= end)
                    return false; // http bounds the body; this never holds more
                const chunkedForm::Chunk &chunk = index_.chunks[current];
                const size_t take = std::min(size, size_t(chunk.packedSize) - filled);
                std::memcpy(packed_.data() + filled, data, take);
                filled += take;
                data += take;
                size -= take;
                // Runs on across ranges and counts packed bytes, the same unit as toFetch_.
                fetched_ += qint64(take);
                if (filled < chunk.packedSize)
                    continue;
                if (!unpacker_.unpack(packed_.data(), chunk.packedSize, plain_.data(), chunk.size)
                    || chunkedForm::chunkHashOf(plain_.data(), chunk.size) != chunk.hash) {
                    refusal = QStringLiteral("chunk %1 of %2 does not unpack to its size and hash")
                                  .arg(current)
                                  .arg(target_.form.dataName);
                    return false;
                }
                if (!append(plain_.data(), chunk.size)) {
                    // append has already set the outcome; its reason is copied so that the code
                    // after the transfer reports it and not a broken range.
                    refusal = result_.outcome.reason();
                    return false;
                }
                ++current;
                filled = 0;
            }
            if (hooks_.fetched)
                hooks_.fetched(fetched_, toFetch_);
            return true;
        };
        // The last byte of the range is inclusive, hence the - 1. With offsets 0, 100, 150, 220,
        // chunks 1 and 2 are bytes 100 to 219 of 220.
        const http::Result got
            = client_.streamRange(urlOf(target_.form.dataName), packedOffset_[first],
                packedOffset_[end] - 1, packedOffset_.back(), onBody, hooks_.tick);
        if (got.outcome.stopped()) {
            result_.outcome = got.outcome;
            return false;
        }
        // Tested before the transfer's own result, because the handler itself ended the transfer.
        // transferFault stays false here.
        if (!refusal.isEmpty()) {
            fail(refusal);
            return false;
        }
        // A reply can succeed and still leave the last chunk unfinished, so the number of
        // completed chunks is compared too.
        if (!got.ok() || current != end) {
            // A 206 that broke off is the transfer's fault; a reply of another kind is not.
            result_.transferFault = got.status == 206;
            fail(
                QStringLiteral("range %1-%2 of %3: %4")
                    .arg(packedOffset_[first])
                    .arg(packedOffset_[end] - 1)
                    .arg(target_.form.dataName,
                        got.ok() ? QStringLiteral("the chunks did not end with it") : got.error()));
            return false;
        }
        return true;
    }

    // The whole against the list, the side file and (signed builds) the manifest. A mismatch
    // here means that the index itself is wrong: the staging file goes.
    bool check()
    {
        const qint64 size = assembly_.bytes();
        const QString crc = assembly_.crcText();
        const contentHash::Digest hash = assembly_.finish();
        QString mismatch;
        // The first difference found is the one reported, so the size comes before the checksums.
        if (size != target_.form.size)
            mismatch = QStringLiteral("%1 bytes, its chunked form gives %2")
                           .arg(size)
                           .arg(target_.form.size);
        else if (target_.listedCrc && crc != *target_.listedCrc)
            mismatch = QStringLiteral("CRC-32 %1, the list says %2").arg(crc, *target_.listedCrc);
        else if (!target_.listedCrc && hash != target_.form.hash)
            mismatch = QStringLiteral("not the hash its chunked form gives");
        else if (target_.signedFile
            && (size != target_.signedFile->size || hash != target_.signedFile->hash))
            mismatch = QStringLiteral("not the size and hash of the signed manifest");
        if (mismatch.isEmpty())
            return true;
        // If the file stayed, its chunks would match the same index again, and the next attempt
        // would keep them and fail in the same way.
        staging_.close();
        staging_.remove();
        fail(QStringLiteral("the assembled %1 has %2").arg(target_.name, mismatch));
        return false;
    }

    http::Client &client_;
    const Target &target_;
    const Hooks &hooks_;
    Result result_;
    chunkedForm::Index index_;
    std::vector<qint64> packedOffset_ { 0 };
    // From a chunk's hash to its byte offset in the older file, or -1. Filled for the chunks from
    // kept_ on.
    std::unordered_map<chunkedForm::ChunkHash, qint64, ChunkHashKey> localOffset_;
    QFile staging_;
    QFile local_;
    // How many leading chunks the staging file already held; planning, lookup and assembly start
    // from this number.
    size_t kept_ = 0;
    bool localIsTarget_ = false;
    Assembly assembly_;
    chunkedForm::ChunkUnpacker unpacker_;
    std::vector<char> packed_;
    std::vector<char> plain_;
    qint64 fetched_ = 0;
    qint64 toFetch_ = 0;
};

} // namespace

Result update(http::Client &client, const Target &target, const Hooks &hooks)
{
    Update update(client, target, hooks);
    return update.run();
}

QString stagingPathFor(const QString &path)
{
    return path + chunkedForm::kStagingSuffix;
}

} // namespace deltaFetch
