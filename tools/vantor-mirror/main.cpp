// vantor-mirror: the operators' tool that builds, checks and serves a mirror
// for the VantorZerith launcher.
#include "mirrorBuild.h"
#include "mirrorServe.h"
#include "mirrorVerify.h"

#include "engine/formats/mirrorFormat.h"
#include "engine/formats/mirrorManifest.h"
#include "engine/run/config.h"

#include <QCoreApplication>
#include <QHash>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

namespace {

const char *const kUsage
    = "usage:\n"
      "  vantor-mirror build CLIENT_DIR MIRROR_DIR --version N --patch-url URL\n"
      "                [--patcher FILE --patcher-url URL --script FILE --script-url URL\n"
      "                 [--update-key SECRET_KEY]]\n"
      "                [--exclude PATTERN]... [--jobs N]\n"
      "                [--sign SECRET_KEY [--release R] [--allow-release-reset]]\n"
      "  vantor-mirror verify PATCHLIST_URL_OR_MIRROR_DIR [--pubkey PUBLIC_KEY]\n"
      "                [--update-pubkey PUBLIC_KEY]\n"
      "  vantor-mirror serve MIRROR_DIR [--port N]\n"
      "  vantor-mirror help | --help | -h | COMMAND --help | --version\n"
      "\n"
      "build writes MIRROR_DIR/patchlist and every file a launcher may fetch (.exe, .dll,\n"
      ".bat and .vnp files bzip2-compressed as NAME.bz). Files whose CRC-32 is unchanged\n"
      "since the last build are not written again. Compressed files of 4 MiB or more also\n"
      "get a chunked form for delta updates (patchlist.chunks and chunks/, served with\n"
      "Range requests). --version is the launcher's version: one\n"
      "above this tool's launcher version (%1) or the mirror's last Version needs the new\n"
      "launcher and its script. --update-key signs them (trusted comment\n"
      "\"vantor-update version:N file:newpatch.exe\", or newpatch.bat); without it each needs\n"
      "its minisign signature beside it (FILE.minisig) with that comment.\n"
      "--sign writes the manifest made for the list, manifest/HASH.manifest and its\n"
      ".minisig (HASH: BLAKE2b-256 of the list's bytes; the last 5 are kept), and the same\n"
      "as patchlist.manifest for launchers of earlier builds, before the list; signed with\n"
      "a minisign secret key (a password-protected one reads its password from\n"
      "VANTOR_MINISIGN_PASSWORD, the terminal (asked without echo) or standard input).\n"
      "--release R (up to 18 digits) must be above the highest release the mirror folder\n"
      "has held (kept in vantor-mirror.release); --allow-release-reset builds a lower one\n"
      "all the same. verify --pubkey (a minisign .pub file or its key line) checks that\n"
      "signature and every file's size and hash; --update-pubkey checks the self-update's\n"
      "signatures.\n"
      "--exclude leaves out the client files whose names match PATTERN (relative to\n"
      "CLIENT_DIR, with /): * and ? match within one folder and do not cross /, ** matches\n"
      "across folders (\"*.pdb\" is a top-level .pdb, \"**.pdb\" or \"**/*.pdb\" any).\n"
      "serve sends each file's Cache-Control header and logs every request on standard\n"
      "output; --port takes 1 to 65535 (without it, a free port).\n";

// The names a mirror never lists, from the format's own list.
QString usageText()
{
    return QString::fromUtf8(kUsage).arg(Config::currentVersion) + QStringLiteral("Never listed: ")
        + mirrorFormat::neverListed().join(QStringLiteral(", ")) + QStringLiteral(".\n");
}

// One command's lines of the usage: its synopsis and what it continues on the next lines.
QString commandUsage(const QString &command)
{
    QString lines = QStringLiteral("usage:\n");
    bool inCommand = false;
    for (const QString &line : QString::fromUtf8(kUsage).split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("  vantor-mirror ")))
            inCommand = line.startsWith(QStringLiteral("  vantor-mirror %1 ").arg(command));
        else if (!line.startsWith(QStringLiteral("   ")))
            inCommand = false;
        if (inCommand)
            lines += line + QLatin1Char('\n');
    }
    static const QHash<QString, QString> purposes {
        { QStringLiteral("build"),
            QStringLiteral("Writes MIRROR_DIR/patchlist and every file a launcher may fetch.\n"
                           "--exclude PATTERN: * and ? within one folder, ** across folders.\n"
                           "--jobs N: compression threads (default: one per core).\n") },
        { QStringLiteral("verify"),
            QStringLiteral("Checks every file a launcher could queue against the list (and the\n"
                           "signed manifest, with --pubkey); over HTTP it warns where the\n"
                           "served cache headers would hide the next release.\n") },
        { QStringLiteral("serve"),
            QStringLiteral("Serves MIRROR_DIR on 127.0.0.1 under /vantor-patch/ with each file's\n"
                           "Cache-Control header, logging every request; --port 1 to 65535.\n") },
    };
    return lines + purposes.value(command) + QStringLiteral("'vantor-mirror --help' says more.\n");
}

// What a command takes: its words (its own name first) and its options, each of which takes
// a value; only the repeatable ones may be given more than once.
struct CommandSyntax {
    QString name;
    int words;
    QStringList options;
    QStringList repeatable;
    QStringList flags = {}; // options without a value
};

const QList<CommandSyntax> &commandSyntaxes()
{
    static const QList<CommandSyntax> syntaxes {
        { QStringLiteral("build"), 3,
            { QStringLiteral("version"), QStringLiteral("patch-url"), QStringLiteral("patcher"),
                QStringLiteral("patcher-url"), QStringLiteral("script"),
                QStringLiteral("script-url"), QStringLiteral("exclude"), QStringLiteral("jobs"),
                QStringLiteral("sign"), QStringLiteral("release"), QStringLiteral("update-key") },
            { QStringLiteral("exclude") }, { QStringLiteral("allow-release-reset") } },
        { QStringLiteral("verify"), 2,
            { QStringLiteral("pubkey"), QStringLiteral("update-pubkey") }, {} },
        { QStringLiteral("serve"), 2, { QStringLiteral("port") }, {} },
    };
    return syntaxes;
}

const CommandSyntax *syntaxOf(const QString &command)
{
    for (const CommandSyntax &syntax : commandSyntaxes())
        if (syntax.name == command)
            return &syntax;
    return nullptr;
}

// The command line taken apart. A word that is not understood is an error, never skipped: an
// option the tool ignored (a typo, or one of a later version) would let an operator believe
// the mirror was built as asked.
struct Arguments {
    bool help = false;
    bool version = false;
    QStringList positional;
    QMultiHash<QString, QString> options;
    QString error;

    QString value(const QString &name) const { return options.value(name); }
};

bool isHelp(const QString &word)
{
    return word == QLatin1String("--help") || word == QLatin1String("-h");
}

bool isOption(const QString &word)
{
    return word.size() > 1 && word.startsWith(QLatin1Char('-'));
}

// Checks the words after the command against its syntax, taking "--name VALUE" pairs and
// positional words apart; the first problem found is the error. A value may not begin with
// "--": that is an option whose value is missing before it.
void parseAfterCommand(const CommandSyntax &syntax, const QStringList &words, Arguments &parsed)
{
    for (int i = 1; i < words.size() && parsed.error.isEmpty() && !parsed.help; ++i) {
        const QString &word = words[i];
        const QString name = word.mid(2);
        if (isHelp(word))
            parsed.help = true;
        else if (!isOption(word))
            parsed.positional << word;
        else if (word.startsWith(QLatin1String("--")) && syntax.flags.contains(name)) {
            if (parsed.options.contains(name))
                parsed.error = QStringLiteral("%1 is given twice").arg(word);
            parsed.options.insert(name, QString());
        } else if (!word.startsWith(QLatin1String("--")) || !syntax.options.contains(name))
            parsed.error = QStringLiteral("unknown option %1 for %2").arg(word, syntax.name);
        else if (i + 1 == words.size() || words[i + 1].startsWith(QLatin1String("--")))
            parsed.error = QStringLiteral("%1 needs a value").arg(word);
        else if (parsed.options.contains(name) && !syntax.repeatable.contains(name))
            parsed.error = QStringLiteral("%1 is given twice").arg(word);
        else
            parsed.options.insert(name, words[++i]);
    }
}

// The command comes first, as the usage shows; help, asked for anywhere, wins.
Arguments parse(const QStringList &words)
{
    Arguments parsed;
    const QString command = words.value(0);
    const CommandSyntax *syntax = syntaxOf(command);
    if (isHelp(command) || command == QLatin1String("help"))
        parsed.help = true;
    else if (command == QLatin1String("--version") && words.size() == 1)
        parsed.version = true;
    else if (command.isEmpty())
        parsed.error = QStringLiteral("no command given");
    else if (!syntax)
        parsed.error
            = QStringLiteral("unknown %1 %2")
                  .arg(isOption(command) ? QStringLiteral("option") : QStringLiteral("command"),
                      command);
    else
        parsed.positional << command;
    if (syntax)
        parseAfterCommand(*syntax, words, parsed);
    if (parsed.help || parsed.version || !parsed.error.isEmpty())
        return parsed;
    if (parsed.positional.size() > syntax->words)
        parsed.error
            = QStringLiteral("unexpected argument %1").arg(parsed.positional[syntax->words]);
    else if (parsed.positional.size() < syntax->words)
        parsed.error = QStringLiteral("%1 takes %2 argument(s), not %3")
                           .arg(syntax->name)
                           .arg(syntax->words - 1)
                           .arg(parsed.positional.size() - 1);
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
    options.signKey = args.value(QStringLiteral("sign"));
    options.updateKey = args.value(QStringLiteral("update-key"));
    if (!options.updateKey.isEmpty() && options.patcherFile.isEmpty()) {
        err << "error: --update-key signs the files of --patcher and --script\n";
        return 2;
    }
    if (args.options.contains(QStringLiteral("release"))) {
        bool ok = false;
        options.release = args.value(QStringLiteral("release")).toLongLong(&ok);
        // Launchers read releases of up to 18 digits.
        if (!ok || options.release < 0 || options.release > mirrorManifest::kMaxRelease
            || options.signKey.isEmpty()) {
            err << "error: --release takes a whole number from 0 to " << mirrorManifest::kMaxRelease
                << " and goes with --sign\n";
            return 2;
        }
    }
    options.allowReleaseReset = args.options.contains(QStringLiteral("allow-release-reset"));
    if (options.allowReleaseReset && options.signKey.isEmpty()) {
        err << "error: --allow-release-reset goes with --sign\n";
        return 2;
    }
    return buildMirror(options, out, err);
}

int runServe(const Arguments &args, QTextStream &out, QTextStream &err)
{
    int port = 0;
    if (args.options.contains(QStringLiteral("port"))
        && !toNumber(args.value(QStringLiteral("port")), &port)) {
        err << "error: --port takes a whole number\n";
        return 2;
    }
    if (args.options.contains(QStringLiteral("port")) && (port < 1 || port > 65535)) {
        err << "error: --port takes a port from 1 to 65535, not "
            << args.value(QStringLiteral("port")) << "\n";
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
    if (args.help) {
        // A command's own help when one was named before --help.
        out << (args.positional.isEmpty() ? usageText() : commandUsage(args.positional[0]));
        return 0;
    }
    if (args.version) {
        out << "vantor-mirror " << VANTOR_TOOL_VERSION << " (for launchers of version "
            << Config::currentVersion << ")\n";
        return 0;
    }
    if (!args.error.isEmpty()) {
        err << "error: " << args.error << "\n" << usageText();
        return 2;
    }
    const QString command = args.positional[0];
    if (command == QLatin1String("build"))
        return runBuild(args, out, err);
    if (command == QLatin1String("serve"))
        return runServe(args, out, err);
    return verifyMirror(args.positional[1], args.value(QStringLiteral("pubkey")),
        args.value(QStringLiteral("update-pubkey")), out, err);
}
