// The chunked forms as a mirror serves them: the first byte picks the side file ('s'), an index
// ('i') or one compressed chunk ('z', the next three bytes its unpacked size). Checked: no
// crash, no long run, a parsed side file or index that is written and read back unchanged, and
// a chunk that never unpacks to more than the size it is given.
#include "fuzzSupport.h"

#include "engine/formats/chunkedForm.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = bytesOf(data, size);
    if (input.isEmpty())
        return 0;
    const QByteArray rest = input.mid(1);
    QString error;
    if (input[0] == 's') {
        const std::optional<chunkedForm::SideFile> side = chunkedForm::parseSideFile(rest, &error);
        FUZZ_CHECK(side.has_value() == error.isEmpty());
        if (side) {
            const QByteArray written = chunkedForm::serializeSideFile(*side);
            const auto again = chunkedForm::parseSideFile(written, nullptr);
            FUZZ_CHECK(again && chunkedForm::serializeSideFile(*again) == written);
        }
    } else if (input[0] == 'i') {
        const std::optional<chunkedForm::Index> index = chunkedForm::parseIndex(rest, &error);
        FUZZ_CHECK(index.has_value() == error.isEmpty());
        if (index) {
            // One spelling per index: what it is written back as is the input.
            FUZZ_CHECK(chunkedForm::serializeIndex(*index) == rest);
            FUZZ_CHECK(index->chunks.size() <= size_t(chunkedForm::kMaxChunks));
        }
    } else if (input[0] == 'z' && rest.size() >= 3) {
        const size_t unpacked = (size_t(quint8(rest[0])) | size_t(quint8(rest[1])) << 8
                                    | size_t(quint8(rest[2])) << 16)
            % size_t(chunkedForm::kMaxChunkSize + 1);
        // A guard byte after the buffer: unpacking must stop at the size it is given.
        std::vector<char> out(unpacked + 1, '\x5a');
        chunkedForm::ChunkUnpacker unpacker;
        const QByteArray packed = rest.mid(3);
        (void)unpacker.unpack(packed.constData(), size_t(packed.size()), out.data(), unpacked);
        FUZZ_CHECK(out[unpacked] == '\x5a');
    }
    return 0;
}
