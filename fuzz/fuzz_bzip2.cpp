// The extraction of a fetched ".bz" file: the bytes as x.bz beside a previous x. Whatever the
// bytes, the extraction must not crash, must leave no temporary behind, must never touch its
// input, and must either put exactly the unpacked data in place or leave the previous x as it
// was. The unpacked data is checked against a one-shot decoding of the whole input.
#include "fuzzSupport.h"

#include "engine/files/bzip2File.h"

#include <bzlib.h>

#include <cstring>
#include <optional>
#include <vector>

namespace {

const QString kCompressed = QStringLiteral("x.bz");
const QString kTarget = QStringLiteral("x");
const QByteArray kPrevious("the previous content of x\n");

// Bounds what one input may unpack to; bzip2 turns a few bytes into many megabytes.
constexpr qint64 kMaxOutput = 32 << 20;

enum class Reference { Valid, Invalid, TooLarge };

// The whole input at once: one or more complete bzip2 streams and nothing after the last.
Reference decodeWhole(const QByteArray &input, QByteArray *output)
{
    const char *next = input.constData();
    size_t left = size_t(input.size());
    if (left == 0)
        return Reference::Invalid;
    std::vector<char> out(1 << 16);
    while (left > 0) {
        bz_stream stream;
        std::memset(&stream, 0, sizeof stream);
        if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
            return Reference::Invalid;
        stream.next_in = const_cast<char *>(next);
        stream.avail_in = unsigned(left);
        int status = BZ_OK;
        while (status == BZ_OK) {
            stream.next_out = out.data();
            stream.avail_out = unsigned(out.size());
            status = BZ2_bzDecompress(&stream);
            output->append(out.data(), int(out.size() - stream.avail_out));
            if (output->size() > kMaxOutput) {
                BZ2_bzDecompressEnd(&stream);
                return Reference::TooLarge;
            }
            if (status == BZ_OK && stream.avail_in == 0 && stream.avail_out != 0)
                status = BZ_UNEXPECTED_EOF; // the input ends inside the stream
        }
        next = stream.next_in;
        left = stream.avail_in;
        BZ2_bzDecompressEnd(&stream);
        if (status != BZ_STREAM_END)
            return Reference::Invalid;
    }
    return Reference::Valid;
}

void resetFolder(const QByteArray &input)
{
    for (const QString &name : folderEntries())
        FUZZ_CHECK(QFile::remove(name));
    writeFile(kCompressed, input);
    writeFile(kTarget, kPrevious);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    enterScratchFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = bytesOf(data, size);
    resetFolder(input);

    Outcome outcome;
    {
        bzip2File::Extraction extraction(kCompressed, kTarget);
        outcome = extraction.open();
        if (outcome.ok())
            outcome = extraction.unpack(
                [&extraction] { return extraction.bytesWritten() > kMaxOutput; }, 1024);
        if (outcome.ok())
            outcome = extraction.commit();
    }

    FUZZ_CHECK(readFile(kCompressed) == input);
    FUZZ_CHECK((folderEntries() == QStringList { kTarget, kCompressed }));
    QByteArray expected;
    const Reference reference = decodeWhole(input, &expected);
    if (outcome.ok()) {
        FUZZ_CHECK(reference != Reference::Invalid);
        if (reference == Reference::Valid)
            FUZZ_CHECK(readFile(kTarget) == expected);
    } else {
        FUZZ_CHECK(readFile(kTarget) == kPrevious);
        if (!outcome.stopped())
            FUZZ_CHECK(reference != Reference::Valid);
    }

    // Unpacking a file onto itself is refused before anything is written.
    bzip2File::Extraction ontoItself(kCompressed, kCompressed);
    FUZZ_CHECK(ontoItself.open().failed());
    FUZZ_CHECK(readFile(kCompressed) == input);
    return 0;
}
