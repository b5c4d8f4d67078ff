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

const char *const kUsage
    = "usage:\n"
      "  vantor-mirror build CLIENT_DIR MIRROR_DIR --version N --patch-url URL\n"
      "                [--patcher FILE --patcher-url URL --script FILE --script-url URL]\n"
      "                [--exclude PATTERN]... [--jobs N] [--sign SECRET_KEY [--release R]]\n"
      "  vantor-mirror verify PATCHLIST_URL_OR_MIRROR_DIR [--pubkey PUBLIC_KEY]\n"
      "  vantor-mirror serve MIRROR_DIR [--port N]\n"
      "  vantor-mirror help | --help | -h\n"
      "\n"
      "build writes MIRROR_DIR/patchlist and every file a launcher may fetch (.exe, .dll,\n"
      ".bat and .vnp files bzip2-compressed as NAME.bz). Files whose CRC-32 is unchanged\n"
      "since the last build are not written again. Compressed files of 4 MiB or more also\n"
      "get a chunked form for delta updates (patchlist.chunks and chunks/, served with\n"
      "Range requests). Each update file needs its minisign\n"
      "signature beside it (FILE.minisig) with the trusted comment\n"
      "\"vantor-update version:N file:newpatch.exe\" (or newpatch.bat).\n"
      "--sign writes patchlist.manifest and patchlist.manifest.minisig (signed with a\n"
      "minisign secret key; a password-protected one reads its password from\n"
      "VANTOR_MINISIGN_PASSWORD or standard input) before the list. verify --pubkey (a\n"
      "minisign .pub file or its key line) checks that signature and every file's size\n"
      "and hash.\n";

// The names a mirror never lists, from the format's own list.
QString usageText()
{
    return QString::fromUtf8(kUsage) + QStringLiteral("Never listed: ")
        + mirrorFormat::neverListed().join(QStringLiteral(", ")) + QStringLiteral(".\n");
}

// What a command takes: its words (its own name first) and its options, each of which takes
// a value; only the repeatable ones may be given more than once.
struct CommandSyntax {
    QString name;
    int words;
    QStringList options;
    QStringList repeatable;
};

const QList<CommandSyntax> &commandSyntaxes()
{
    static const QList<CommandSyntax> syntaxes {
        { QStringLiteral("build"), 3,
            { QStringLiteral("version"), QStringLiteral("patch-url"), QStringLiteral("patcher"),
                QStringLiteral("patcher-url"), QStringLiteral("script"),
                QStringLiteral("script-url"), QStringLiteral("exclude"), QStringLiteral("jobs"),
                QStringLiteral("sign"), QStringLiteral("release") },
            { QStringLiteral("exclude") } },
        { QStringLiteral("verify"), 2, { QStringLiteral("pubkey") }, {} },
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
        else if (!word.startsWith(QLatin1String("--")) || !syntax.options.contains(name))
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
    if (parsed.help || !parsed.error.isEmpty())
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
    if (args.options.contains(QStringLiteral("release"))) {
        bool ok = false;
        options.release = args.value(QStringLiteral("release")).toLongLong(&ok);
        if (!ok || options.release < 0 || options.signKey.isEmpty()) {
            err << "error: --release takes a whole number and goes with --sign\n";
            return 2;
        }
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
        out << usageText();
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
    return verifyMirror(args.positional[1], args.value(QStringLiteral("pubkey")), out, err);
}
