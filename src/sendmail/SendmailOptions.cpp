/*
 * Turns sendmail's command line into a SendmailCommand by walking the arguments from left to right
 * and folding the options into one command. parseSendmailArguments splits grouped letters, and
 * takesValue decides whether a letter goes to applySwitch alone or to applyValue with its text.
 * These helpers refuse by returning false with command.error set, which the parser turns into a
 * fresh UsageError command. Where options set the same field the later one wins, while recipients
 * add up. Acting on the result is left to runSendmail.
 */
#include "sendmail/SendmailOptions.h"

#include "clienttext/Utf8.h"
#include "sendmail/Addresses.h"

#include <cstddef>

using namespace parcelwick::clienttext;

namespace parcelwick::sendmail {

namespace {
// The letters sendmail reads a value after; the other letters known are switches.
bool takesValue(char letter)
{
    // Letters whose value is ignored must be listed too: were N a mere switch, "-N never" would
    // leave "never" to be read as a recipient.
    return std::string_view("ABbCDdeFfhLNOopQqRrVX").find(letter) != std::string_view::npos;
}

// sendmail's reading of a yes-or-no option value: empty, or starting with t or y, is yes.
bool isYes(std::string_view value)
{
    return value.empty() || std::string_view("tTyY").find(value[0]) != std::string_view::npos;
}

// Ignores the case of ASCII letters only. The folding is done by hand, so the locale that main
// sets has no say in it.
bool sameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// What a -b mode other than -bm would have done, for the refusal.
std::string_view modeName(char mode)
{
    // The first letter of the value decides. p and i get here only with more text behind them, as
    // in -bpx; an empty value arrives as '\0' and takes the default.
    switch (mode) {
    case 's':
        return "SMTP on standard input";
    case 'p':
        return "list the queue";
    case 'd':
    case 'D':
        return "run as a daemon";
    case 'i':
        return "rebuild the aliases";
    case 't':
        return "test addresses";
    case 'v':
        return "verify addresses";
    case 'h':
    case 'H':
        return "host status";
    case 'P':
        return "queue counts";
    case 'C':
        return "check the configuration";
    default:
        return "another mode";
    }
}

// Starts from an empty command, so the recipients, sender and mode gathered so far are dropped and
// no caller can act on half a command line.
SendmailCommand usageError(std::string text)
{
    SendmailCommand command;
    command.action = SendmailCommand::Action::UsageError;
    command.error = std::move(text);
    return command;
}

// Takes letter's value into command; false (and the error set) when it is refused.
bool applyValue(SendmailCommand &command, char letter, const std::string &value)
{
    const std::string option = std::string("-") + letter;
    switch (letter) {
    case 'f':
    case 'r': {
        // Set even when the value turns out blank: the sender is then empty, and only this flag
        // makes send() pass that on instead of the login name.
        command.senderGiven = true;
        // npos means the value is empty or just spaces and tabs. Clearing matters when -f is
        // repeated: after "-f a@b -f ''" the first address must not remain.
        if (value.find_first_not_of(" \t") == std::string::npos) {
            command.sender.clear();
            return true;
        }
        SingleAddress sender = parseSingleAddress(value);
        if (!sender.error.empty()) {
            command.error = option + ": " + sender.error;
            return false;
        }
        command.sender = std::move(sender.address);
        return true;
    }
    case 'F':
        if (!isValidUtf8(value)) {
            command.error = "-F: the name is not UTF-8";
            return false;
        }
        for (const char c : value) {
            // char may be signed, and a UTF-8 byte such as 0xC3 would then be -61 and count as
            // below 0x20. The cast makes it 195, so accented names pass.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                command.error = "-F: the name holds a control character";
                return false;
            }
        }
        // An empty -F takes back a name given earlier, so fullName is either unset or holds text.
        command.fullName = value.empty() ? std::nullopt : std::optional<std::string>(value);
        return true;
    case 'b':
        // The whole value must match, so -bpx is refused rather than read as -bp. A later mode
        // replaces an earlier one: "-bp -bm" sends.
        if (value == "m")
            command.action = SendmailCommand::Action::Send;
        else if (value == "p")
            command.action = SendmailCommand::Action::ListQueue;
        else if (value == "i")
            command.action = SendmailCommand::Action::CheckAliases;
        else {
            command.error = "-b" + value + " (" + std::string(modeName(value.empty() ? '\0' : value[0])) +
                            ") is not offered: parcelwick-sendmail queues the message on its standard input (-bm), "
                            "lists the queue (-bp) and checks the aliases (-bi)";
            return false;
        }
        return true;
    // What follows the i is the yes-or-no value: -oi leaves it empty, a yes, so a lone dot is
    // text; -oif leaves "f", a no, so a lone dot ends the message again.
    case 'o':
        // -oi: dots as any other text; every other -oX is sendmail's configuration, of no use here.
        if (!value.empty() && value[0] == 'i')
            command.endAtLoneDot = !isYes(std::string_view(value).substr(1));
        return true;
    case 'O': {
        // Without "=" equals is npos and substr(0, npos) is the whole value, so a bare
        // "IgnoreDots" is a yes. In "ignoredots=False" equals is 10, and "False", from index 11
        // on, is a no. Other option names are accepted without effect.
        const std::size_t equals = value.find('=');
        if (sameText(std::string_view(value).substr(0, equals), "IgnoreDots"))
            command.endAtLoneDot =
                !isYes(equals == std::string::npos ? std::string_view() : std::string_view(value).substr(equals + 1));
        return true;
    }
    case 'C':
        command.error = "-C (another configuration file) is not offered";
        return false;
    case 'd':
        command.error = "-d (debugging output) is not offered";
        return false;
    case 'q':
        // -q, -q30m, -qf, -qI...: whatever the interval or the selection, one run now.
        command.action = SendmailCommand::Action::RunQueue;
        return true;
    case 'Q':
        command.error = "-Q (quarantine) is not offered";
        return false;
    // A letter added to takesValue without a case here is silently accepted.
    default: // -A -B -D -e -h -L -N -p -R -V -X: ignored
        return true;
    }
}

// A switch; false (and the error set) when it is refused or unknown.
bool applySwitch(SendmailCommand &command, char letter)
{
    switch (letter) {
    case 't':
        command.recipientsFromHeader = true;
        return true;
    case 'i':
        command.endAtLoneDot = false;
        return true;
    case 'c': // connect to expensive mailers now
    case 'G': // relayed from a gateway
    case 'm': // send to me too
    case 'n': // no aliasing
    case 's': // keep the "From " line
    case 'U': // initial submission
    case 'v': // verbose
        return true;
    case 'I':
        command.action = SendmailCommand::Action::CheckAliases;
        return true;
    default:
        command.error = std::string("unknown option -") + letter;
        return false;
    }
}

// One argument may hold several addresses, appended in order. The error is checked first, so a
// refused argument leaves recipients as they were. Repeated addresses stay in; send() drops them
// later.
bool addRecipients(SendmailCommand &command, const std::string &argument)
{
    AddressList list = parseAddressList(argument);
    if (!list.error.empty()) {
        command.error = "cannot read the recipients: " + list.error;
        return false;
    }
    for (std::string &address : list.addresses)
        command.recipients.push_back(std::move(address));
    return true;
}
} // namespace

// Works in one pass and stops at the first problem. i counts arguments and k the letters within
// one; i also moves on inside the letter loop when a value is the next argument.
SendmailCommand parseSendmailArguments(const std::vector<std::string> &arguments)
{
    SendmailCommand command;
    command.action = SendmailCommand::Action::Send;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        // The size test sends "" and "-" this way before argument[0] is looked at. After "--",
        // text such as "-x" is a recipient too, but a lone "-" is still refused.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            if (argument == "-")
                return usageError("'-' is neither an option nor a recipient");
            if (!addRecipients(command, argument))
                return usageError(command.error);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // Has to come before the letter loop, which would take the second dash for an unknown
        // letter. Long options are compared whole, so "--user=x" is unknown.
        if (argument.starts_with("--")) {
            // Returns at once: what stands behind --help is not checked, while a bad option before
            // it has already ended the parse.
            if (argument == "--help") {
                command.action = SendmailCommand::Action::Help;
                return command;
            }
            if (argument == "--version") {
                command.action = SendmailCommand::Action::Version;
                return command;
            }
            if (argument == "--user" || argument == "--system") {
                const std::string instance = argument == "--user" ? "session" : "system";
                // Repeating the same option is accepted; only the other word already stored is a
                // conflict.
                if (!command.instance.empty() && command.instance != instance)
                    return usageError("--user and --system exclude each other");
                command.instance = instance;
                continue;
            }
            return usageError("unknown option " + argument);
        }
        // For "-tifa@b", t and i are applied as switches, then f takes "a@b" as its value and the
        // loop ends.
        for (std::size_t k = 1; k < argument.size(); ++k) {
            const char letter = argument[k];
            if (!takesValue(letter)) {
                if (!applySwitch(command, letter))
                    return usageError(command.error);
                continue;
            }
            std::string value;
            if (k + 1 < argument.size()) {
                value = argument.substr(k + 1);
            } else if (letter == 'q' || letter == 'Q' || letter == 'd' || letter == 'C') {
                // A value of theirs is optional in sendmail.
            } else if (i + 1 < arguments.size()) {
                // Taken whatever it looks like: "-F --" makes "--" the name and does not end the
                // options. Moving i keeps the outer loop from reading the value again.
                value = arguments[++i];
            } else {
                return usageError(std::string("option -") + letter + " needs a value");
            }
            if (!applyValue(command, letter, value))
                return usageError(command.error);
            // The value used up the argument; without this stop, "-fti" would also apply t and i
            // as switches.
            break;
        }
    }
    // recipients may be empty here without error: -t can still supply them, and the queue and
    // alias modes do not use them. send() makes that check.
    return command;
}

// Repeats by hand what code elsewhere fixes, such as the 64 MiB of MaxMessageBytes and the 60 s of
// CallTimeoutMs, so both must change together. The view points at a string literal and stays valid
// for the whole run.
std::string_view sendmailUsage()
{
    return R"(Usage: parcelwick-sendmail [OPTION]... [--] [RECIPIENT]... < MESSAGE
       parcelwick-sendmail -bp | -q | -bi     (also called as mailq, newaliases)

Hands a complete mail message (header fields, a blank line, the body) from standard input to
Parcelwick, which keeps it in its queue and sends it through SMTP. It answers as soon as the
message is stored; sending comes later. Programs that send mail with sendmail (cron, mail and
mailx, git send-email, PHP's mail(), mdadm, smartd, unattended-upgrades) can use it in its
place. A RECIPIENT may be a list: "Ann <ann@example.org>, bob@example.org". A recipient of this
machine ("root", "root@localhost", "root@HOSTNAME") goes where Parcelwick's aliases file sends it.

  -t            also send to the addresses in the message's To:, Cc: and Bcc: fields
                (Parcelwick removes Bcc: before sending; each address is sent to once;
                Resent-* fields are not read)
  -i, -oi       a line holding a single "." is part of the message; without them it ends the
                message and the rest of standard input is not read (also -O IgnoreDots)
  -f ADDRESS, -r ADDRESS
                the envelope sender (also -fADDRESS), told when the message fails; without
                it your login name, which Parcelwick sends as its own address (as any
                sender of this machine); -f "<>": Parcelwick's address, and no notice
  -F NAME       the sender's full name (also -FNAME): with -f, a message without a From:
                field gets "From: NAME <ADDRESS>" (with -f alone "From: ADDRESS")
  --user        hand the message to your own Parcelwick, on your session bus
  --system      hand it to the machine's Parcelwick (parcelwick --system) on the system bus
                (without either: PARCELWICK_BUS=session or system; else your own when your
                session bus has one or can start it, else the machine's)
  -bp           list the queue as mailq does (on the machine's Parcelwick: your messages)
  -q            attempt every queued message that is not held now, then go on as before
                (any -q... form: -q30m, -qf, -qI... all mean one run now)
  -bi, -I       check the aliases files and print each problem with its line
  --help        show this text
  --version     show the version

Apart from the From: field of -F and -f, the message is passed on byte for byte: 8-bit text,
LF or CR LF line breaks, lines starting with "." as they are. Parcelwick adds Date:,
Message-ID: and, from its own address, From: when they are missing, removes Bcc: and
Resent-Bcc:, and gives a From: of this machine ("root") its own address, the original kept
in a comment ([Sendmail] RewriteFrom in parcelwick.ini).

Accepted and ignored, as Parcelwick keeps every message and sends it by itself:
  -bm, -oem -oee -oep -oeq -oew, -odi -odb -odq, -om and every other
  -oX..., -m, -v, -U, -c, -G, -n, -s, -Ac, -Am, -B TYPE, -N DSN, -R RET, -V ENVID,
  -X LOGFILE, -D LOGFILE, -L TAG, -O OPTION=VALUE, -e X, -h HOPS, -p PROTOCOL
Refused: other modes (-bs, -bd, -bt, -bv, ...), -Q, -C FILE, -d, and options sendmail
  does not have.

Exit status (sysexits.h):
  0   the message is stored in Parcelwick's queue
  64  EX_USAGE     a bad option or recipient argument; nothing was read or sent
  65  EX_DATAERR   no recipient at all, an empty message, a message over 64 MiB, or (-t)
                   a To:, Cc: or Bcc: field that cannot be read; nothing was sent
  66  EX_NOINPUT   (-bi) an aliases file or parcelwick.ini exists but cannot be read
                   (closed to you, no regular file, over 4 MiB)
  67  EX_NOUSER    a recipient of this machine that the aliases send nowhere, or local
                   recipients that come to more than 100,000 addresses; nothing was sent
  70  EX_SOFTWARE  an internal error, no memory, or an answer Parcelwick should not give
  74  EX_IOERR     standard input cannot be read
  75  EX_TEMPFAIL  no bus, Parcelwick cannot be reached or started, no answer
                   within 60 s, or Parcelwick could not store the message: try again later
Each error is one line on standard error (after a bad option or argument, a second one points
to --help); a queued message prints nothing.

See parcelwick-sendmail(8) and parcelwick.ini(5).
)";
}

} // namespace parcelwick::sendmail
