// The authenticity check of the self-update, on what the update host serves: the first line of
// the input is taken as the public key line, the rest as the signature file, checked against a
// fixed update file. A valid signature cannot be forged, so what is checked is that the check
// neither crashes nor runs long (libFuzzer's -timeout) and answers with one of its reasons.
#include "fuzzSupport.h"

#include "engine/formats/mirrorFormat.h"
#include "engine/formats/updateSignature.h"

#include <QSet>

namespace {

const QString &kUpdateFile = mirrorFormat::kUpdateProgram;
// The seed corpus signs this content, so that the inputs reach the signature checks.
const QByteArray kUpdateContent("VantorZerith fuzzing update payload\n");

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    enterScratchFolder();
    writeFile(kUpdateFile, kUpdateContent);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = bytesOf(data, size);
    const int lineEnd = input.indexOf('\n');
    const QByteArray keyLine = lineEnd < 0 ? input : input.left(lineEnd);
    const QByteArray signature = lineEnd < 0 ? QByteArray() : input.mid(lineEnd + 1);

    const QString reason = updateSignature::verifyFile(kUpdateFile, signature,
        QString::fromLatin1(keyLine), mirrorFormat::updateTrustedComment(kUpdateFile, 8))
                               .reason();
    static const QSet<QString> reasons = {
        QString(), // the seed's own, genuine signatures
        QStringLiteral("no public key"),
        QStringLiteral("malformed public key"),
        QStringLiteral("signature file too large"),
        QStringLiteral("malformed signature"),
        QStringLiteral("key id mismatch"),
        QStringLiteral("bad trusted comment signature"),
        QStringLiteral("trusted comment mismatch"),
        QStringLiteral("bad signature"),
    };
    if (!reasons.contains(reason)) {
        std::fprintf(stderr, "unexpected reason: %s\n", qPrintable(reason));
        FUZZ_CHECK(!"verifyFile gave a reason of its own");
    }
    FUZZ_CHECK(readFile(kUpdateFile) == kUpdateContent);
    return 0;
}
