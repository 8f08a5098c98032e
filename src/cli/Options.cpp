/*
 * Turns the argument list into an Options in one pass from left to right. Parser::run() sorts each
 * argument into positional, long or short; readLong() and readShorts() look names up in one table,
 * valueUse() decides where a value may come from, and record() stores the result. They share
 * m_next, the index of the next unread argument, so an option that takes the next argument as its
 * value also keeps run() from seeing it. Problems do not stop the pass: value errors go straight
 * into the error text, unknown names are collected and reported at the end.
 */
#include "cli/Options.h"

#include <cstddef>
#include <string_view>
#include <utility>

namespace parcelwick::cli {

namespace {
enum class OptionId {
    Help,
    Version,
    Attach,
    Account,
    Timeout,
    Wait,
    Quiet,
    Json,
    Errors,
    Mail,
    Sms,
    Count,
    User,
    System
};

// For a long option, Required takes the value after '=' or else the next argument, Optional takes
// one only after '=', and None makes any '=' an error.
enum class ValueUse { None, Required, Optional };

struct OptionName {
    std::string_view name;
    OptionId id;
};

// Short and long names share one table, as they did in QCommandLineParser: "--h" is help too.
constexpr OptionName OptionNames[] = {
    {"h", OptionId::Help},          {"help", OptionId::Help},       {"version", OptionId::Version},
    {"attach", OptionId::Attach},   {"timeout", OptionId::Timeout}, {"wait", OptionId::Wait},
    {"q", OptionId::Quiet},         {"quiet", OptionId::Quiet},     {"json", OptionId::Json},
    {"errors", OptionId::Errors},   {"mail", OptionId::Mail},       {"sms", OptionId::Sms},
    {"n", OptionId::Count},         {"user", OptionId::User},       {"system", OptionId::System},
    {"account", OptionId::Account},
};

// The match is exact: "--att" is unknown, not short for "--attach".
const OptionName *findOption(std::string_view name)
{
    for (const OptionName &option : OptionNames) {
        if (option.name == name)
            return &option;
    }
    return nullptr;
}

ValueUse valueUse(OptionId id)
{
    switch (id) {
    case OptionId::Attach:
    case OptionId::Account:
    case OptionId::Timeout:
    case OptionId::Count:
        return ValueUse::Required;
    case OptionId::Wait:
        return ValueUse::Optional;
    case OptionId::Help:
    case OptionId::Version:
    case OptionId::Quiet:
    case OptionId::Json:
    case OptionId::Errors:
    case OptionId::Mail:
    case OptionId::Sms:
    case OptionId::User:
    case OptionId::System:
        break;
    }
    return ValueUse::None;
}

// The length of the UTF-8 character that starts with lead (1 for a stray byte), so an unknown
// short option is named by a whole character.
std::size_t characterLength(char lead)
{
    // Continuation bytes (0x80 to 0xBF) fall through to 1; a lead of 0xC3 gives 2. Without the
    // cast, a signed char would make all bytes from 0x80 up negative, and each would count as 1.
    const auto byte = static_cast<unsigned char>(lead);
    return byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
}

// Good for a single run(): the result is moved out at its end. The arguments are held by reference
// and must outlive the parser.
class Parser {
public:
    explicit Parser(const std::vector<std::string> &arguments)
        : m_arguments(arguments)
    {
    }

    Options run()
    {
        bool optionsEnded = false;
        // The loop header has no increment: m_next moves past an argument before it is handled, so
        // the readers find a separate value at m_next.
        for (m_next = 0; m_next < m_arguments.size();) {
            const std::string &argument = m_arguments[m_next++];
            if (optionsEnded || argument.size() < 2 || argument[0] != '-')
                m_options.positional.push_back(argument); // also "" and a lone "-"
            else if (argument == "--")
                optionsEnded = true;
            else if (argument.starts_with("--"))
                readLong(argument);
            else
                readShorts(argument);
        }
        // A value error wins wherever it stood on the command line; unknown names are reported
        // only without one.
        if (m_options.error.empty() && !m_unknown.empty())
            m_options.error = unknownOptionsText();
        return std::move(m_options);
    }

private:
    void readLong(const std::string &argument)
    {
        // For "--wait=5" find() gives 6, so the name is the 4 characters "wait". Without '=' the
        // count is huge and substr() stops at the end of the argument.
        const std::string_view name = std::string_view(argument).substr(2, argument.find('=') - 2);
        if (const OptionName *option = findOption(name))
            take(option->id, argument);
        else
            m_unknown.push_back("--" + std::string(name));
    }

    // "-hx" is -h and -x. A short option that takes a value ends the group: the rest, after an
    // optional '=', is its value, or else the next argument is.
    void readShorts(const std::string &argument)
    {
        const OptionName *last = nullptr;
        // "-qn5" records q at position 1, then finds n at 2 and takes the rest, "5", as its value.
        // An unknown character does not end the group; the ones after it are still read.
        for (std::size_t pos = 1; pos < argument.size();) {
            const std::size_t length = characterLength(argument[pos]);
            const std::string_view name = std::string_view(argument).substr(pos, length);
            pos += length;
            last = findOption(name);
            if (!last) {
                m_unknown.push_back('-' + std::string(name));
            } else if (valueUse(last->id) == ValueUse::Required) {
                // "-n=" gives an empty value, not a missing one: pos is at the '=', and substr()
                // from the end is allowed.
                if (pos < argument.size())
                    record(last->id, argument.substr(argument[pos] == '=' ? pos + 1 : pos));
                else if (m_next < m_arguments.size())
                    record(last->id, m_arguments[m_next++]);
                else
                    m_options.error = "Missing value after '" + argument + "'.";
                return;
            } else if (pos < argument.size() && argument[pos] == '=') {
                // last stays set, so the check after the loop reports "-q=1" as an unexpected
                // value; q itself is not recorded.
                break;
            } else {
                record(last->id, std::nullopt);
            }
        }
        if (last && argument.find('=') != std::string::npos)
            m_options.error = unexpectedValueText(argument);
    }

    // A long option, with its value from "=value" or else, when it must have one, from the next
    // argument, whatever that looks like.
    void take(OptionId id, const std::string &argument)
    {
        const std::size_t assign = argument.find('=');
        const ValueUse use = valueUse(id);
        if (use == ValueUse::None) {
            if (assign != std::string::npos)
                m_options.error = unexpectedValueText(argument);
            else
                record(id, std::nullopt);
        } else if (assign != std::string::npos) {
            record(id, argument.substr(assign + 1));
        } else if (use == ValueUse::Optional) {
            // The next argument is left alone: in "--wait 5" the 5 becomes positional.
            record(id, std::nullopt);
        } else if (m_next < m_arguments.size()) {
            // Even "--" is taken here: "--attach --" names a file "--" and does not end the
            // options.
            record(id, m_arguments[m_next++]);
        } else {
            // A later value error replaces an earlier one, as there is room for one text only.
            m_options.error = "Missing value after '" + argument + "'.";
        }
    }

    // value is set for the options that require one, and for --wait when it was given one.
    void record(OptionId id, std::optional<std::string> value)
    {
        switch (id) {
        case OptionId::Help:
            m_options.help = true;
            break;
        case OptionId::Version:
            m_options.version = true;
            break;
        case OptionId::Attach:
            // The value is dereferenced unchecked. This holds because valueUse() makes Attach
            // Required, and both readers then call record() only with a value.
            m_options.attachments.push_back(std::move(*value));
            break;
        case OptionId::Account:
            m_options.account = std::move(value);
            break;
        case OptionId::Timeout:
            m_options.timeout = std::move(value);
            break;
        case OptionId::Wait:
            m_options.wait = true;
            // A later --wait without a value clears an earlier one: "--wait=5 --wait" leaves wait
            // true and waitValue empty.
            m_options.waitValue = std::move(value);
            break;
        case OptionId::Quiet:
            m_options.quiet = true;
            break;
        case OptionId::Json:
            m_options.json = true;
            break;
        case OptionId::Errors:
            m_options.errors = true;
            break;
        case OptionId::Mail:
            m_options.mail = true;
            break;
        case OptionId::Sms:
            m_options.sms = true;
            break;
        case OptionId::Count:
            m_options.count = std::move(value);
            break;
        case OptionId::User:
            m_options.user = true;
            break;
        case OptionId::System:
            m_options.system = true;
            break;
        }
    }

    static std::string unexpectedValueText(const std::string &argument)
    {
        // Names the option without its value: "--quiet=1" is reported as '--quiet'.
        return "Unexpected value after '" + argument.substr(0, argument.find('=')) + "'.";
    }

    std::string unknownOptionsText() const
    {
        if (m_unknown.size() == 1)
            return "Unknown option '" + m_unknown.front() + "'.";
        std::string text = "Unknown options: ";
        for (std::size_t i = 0; i < m_unknown.size(); ++i)
            text += (i == 0 ? "" : ", ") + m_unknown[i];
        return text + '.';
    }

    const std::vector<std::string> &m_arguments;
    std::size_t m_next = 0;
    Options m_options;
    std::vector<std::string> m_unknown; // with their dashes, as the user wrote them
};
} // namespace

Options parseOptions(const std::vector<std::string> &arguments)
{
    return Parser(arguments).run();
}

} // namespace parcelwick::cli
