// vantor-mirror: the operators' tool that builds, checks and serves a mirror
// for the VantorZerith launcher.
#include "mirrorBuild.h"
#include "mirrorServe.h"
#include "mirrorVerify.h"

#include "engine/mirrorFormat.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

namespace {

// The lead followed by the words, separated by ", " and broken into lines of at most width
// characters.
QString wrappedList(const QString &lead, const QStringList &words, int width)
{
    QString text = lead;
    int lineStart = 0;
    for (int i = 0; i < words.size(); ++i) {
        const QString word = words[i] + (i + 1 < words.size() ? QStringLiteral(",") : QString());
        if (i > 0 && text.size() - lineStart + 1 + word.size() > width) {
            text += QLatin1Char('\n');
            lineStart = text.size();
        } else {
            text += QLatin1Char(' ');
        }
        text += word;
    }
    return text;
}

// The names and the trusted comment come from the mirror format, so the text cannot drift
// from what the tool does.
const QString kUsage
    = QStringLiteral(
        "usage:\n"
        "  vantor-mirror build CLIENT_DIR MIRROR_DIR --version N --patch-url URL\n"
        "                [--patcher FILE --patcher-url URL --script FILE --script-url URL]\n"
        "                [--exclude PATTERN]... [--jobs N]\n"
        "  vantor-mirror verify PATCHLIST_URL_OR_MIRROR_DIR\n"
        "  vantor-mirror serve MIRROR_DIR [--port N]\n"
        "\n"
        "build writes MIRROR_DIR/%1 and every file a launcher may fetch (.exe, .dll,\n"
        ".bat and %2 files bzip2-compressed as NAME%3). Files whose CRC-32 is unchanged\n"
        "since the last build are not written again. Each update file needs its minisign\n"
        "signature beside it (FILE%4) with the trusted comment\n"
        "\"%5\" (or %6).\n"
        "%7.\n")
          .arg(mirrorFormat::kPatchListName, mirrorFormat::kPackExtension,
              mirrorFormat::kCompressedSuffix, mirrorFormat::kSignatureSuffix,
              mirrorFormat::updateTrustedComment(mirrorFormat::kUpdateProgram, QStringLiteral("N")),
              mirrorFormat::kUpdateScript,
              wrappedList(QStringLiteral("Never listed:"), mirrorFormat::neverListed(), 86));

// Takes "--name VALUE" pairs and positional words apart.
struct Arguments {
    QStringList positional;
    QMultiHash<QString, QString> options;
    QString error;

    QString value(const QString &name) const { return options.value(name); }
};

Arguments parse(const QStringList &words)
{
    Arguments parsed;
    for (int i = 0; i < words.size(); ++i) {
        if (!words[i].startsWith(QLatin1String("--"))) {
            parsed.positional << words[i];
        } else if (i + 1 < words.size()) {
            parsed.options.insert(words[i].mid(2), words[i + 1]);
            ++i;
        } else {
            parsed.error = QStringLiteral("%1 needs a value").arg(words[i]);
        }
    }
    return parsed;
}

bool toNumber(const QString &text, int *number)
{
    bool ok = false;
    *number = text.toInt(&ok);
    return ok;
}

int runBuild(const Arguments &args, QTextStream &out, QTextStream &err)
{
    if (args.positional.size() != 3) {
        err << kUsage;
        return 2;
    }
    BuildOptions options;
    options.clientDir = args.positional[1];
    options.mirrorDir = args.positional[2];
    if (args.options.contains(QStringLiteral("version"))
        && !toNumber(args.value(QStringLiteral("version")), &options.version)) {
        err << "error: --version takes a whole number\n";
        return 2;
    }
    options.patchUrl = args.value(QStringLiteral("patch-url"));
    options.patcherFile = args.value(QStringLiteral("patcher"));
    options.patcherUrl = args.value(QStringLiteral("patcher-url"));
    options.scriptFile = args.value(QStringLiteral("script"));
    options.scriptUrl = args.value(QStringLiteral("script-url"));
    options.excludes = args.options.values(QStringLiteral("exclude"));
    if (args.options.contains(QStringLiteral("jobs"))
        && !toNumber(args.value(QStringLiteral("jobs")), &options.jobs)) {
        err << "error: --jobs takes a whole number\n";
        return 2;
    }
    return buildMirror(options, out, err);
}

int runServe(const Arguments &args, QTextStream &out, QTextStream &err)
{
    int port = 0;
    if (args.positional.size() != 2
        || (args.options.contains(QStringLiteral("port"))
            && !toNumber(args.value(QStringLiteral("port")), &port))) {
        err << kUsage;
        return 2;
    }
    return serveMirror(args.positional[1], port, out, err);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const Arguments args = parse(app.arguments().mid(1));
    const QString command = args.positional.value(0);
    if (!args.error.isEmpty()) {
        err << "error: " << args.error << "\n" << kUsage;
        return 2;
    }
    if (command == QLatin1String("build"))
        return runBuild(args, out, err);
    if (command == QLatin1String("verify") && args.positional.size() == 2)
        return verifyMirror(args.positional[1], out, err);
    if (command == QLatin1String("serve"))
        return runServe(args, out, err);
    err << kUsage;
    return 2;
}
