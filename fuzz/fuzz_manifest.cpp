// The mirror manifest as a mirror serves it: the first line of the input is taken as the
// public key line, the next four as the signature file, the rest as the manifest. A valid
// signature cannot be forged, so the manifest is also parsed unsigned, which is what a
// signature of the operator's own reaches. Checked: no crash, no long run (libFuzzer's
// -timeout), only the known reasons, and a parsed manifest that is written and read back unchanged.
#include "fuzzSupport.h"

#include "engine/formats/mirrorManifest.h"

#include <QList>
#include <QSet>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = bytesOf(data, size);
    QList<QByteArray> parts = input.split('\n');
    const QByteArray keyLine = parts.value(0);
    QByteArray signature;
    for (int i = 1; i <= 4 && i < parts.size(); ++i)
        signature += parts[i] + '\n';
    const QByteArray manifestBytes = parts.size() > 5 ? parts.mid(5).join('\n') : QByteArray();

    const QString reason
        = mirrorManifest::verify(manifestBytes, signature, QString::fromLatin1(keyLine)).reason();
    static const QSet<QString> reasons = {
        QString(), // the seed's own, genuine signatures
        QStringLiteral("manifest signature: no public key"),
        QStringLiteral("manifest signature: malformed public key"),
        QStringLiteral("manifest signature: signature file too large"),
        QStringLiteral("manifest signature: malformed signature"),
        QStringLiteral("manifest signature: key id mismatch"),
        QStringLiteral("manifest signature: bad trusted comment signature"),
        QStringLiteral("manifest signature: bad signature"),
        QStringLiteral("manifest signature: trusted comment mismatch"),
    };
    if (!reasons.contains(reason) && !reason.startsWith(QLatin1String("malformed manifest: "))) {
        std::fprintf(stderr, "unexpected reason: %s\n", qPrintable(reason));
        FUZZ_CHECK(!"verify gave a reason of its own");
    }

    QString error;
    const std::optional<mirrorManifest::Manifest> parsed
        = mirrorManifest::parse(manifestBytes, &error);
    FUZZ_CHECK(parsed.has_value() == error.isEmpty());
    if (parsed) {
        // What it is written back as reads back as itself.
        const auto again = mirrorManifest::parse(mirrorManifest::serialize(*parsed), nullptr);
        FUZZ_CHECK(
            again && mirrorManifest::serialize(*again) == mirrorManifest::serialize(*parsed));
    }
    return 0;
}
