/*
 * Turns the text of an aliases file into entries and a list of problems. add() has the text cut
 * into logical lines, takes the name before the first colon, folds its case and splits the rest
 * into targets. A faulty line is reported and passed over, so the lines after it still load.
 * Entries build up from one call of add() to the next, while problems start afresh at each.
 */
#include "aliases/AliasTable.h"

#include <algorithm>
#include <cctype>

namespace parcelwick::aliases {

namespace {
std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The targets of an entry, split at commas outside double quotes, quotes taken off.
std::vector<std::string> splitTargets(std::string_view value)
{
    std::vector<std::string> targets;
    std::string current;
    bool quoted = false;
    const auto flush = [&] {
        std::string_view target = trimmed(current);
        // A lone quote is both front and back, so the length check keeps it as it stands. Only
        // quotes around the whole target come off: "a, b" loses them, "a"@x does not.
        if (target.size() >= 2 && target.front() == '"' && target.back() == '"')
            target = target.substr(1, target.size() - 2);
        if (!target.empty())
            targets.emplace_back(target);
        current.clear();
    };
    for (const char c : value) {
        if (c == '"')
            quoted = !quoted;
        if (c == ',' && !quoted)
            flush();
        else
            current += c;
    }
    // The last target has no comma after it to flush it.
    flush();
    return targets;
}

// The logical lines of a file: a line that starts with a blank joins the one before.
struct LogicalLine {
    int number = 0;
    std::string text;
};

std::vector<LogicalLine> logicalLines(std::string_view text)
{
    std::vector<LogicalLine> lines;
    int number = 0;
    // The test of number lets an empty text in for one round, which the break below ends with no
    // lines.
    while (!text.empty() || number == 0) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::string_view content = trimmed(line);
        // A comment or empty line does not close an entry: "a: b", "# note", "  , c" still become
        // the one line "a: b , c".
        if (content.empty() || content.front() == '#') {
            if (text.empty())
                break;
            continue;
        }
        // The joined line keeps the number of its first part, so a problem points to where the
        // entry starts.
        if ((line.front() == ' ' || line.front() == '\t') && !lines.empty())
            lines.back().text += ' ' + std::string(content);
        else
            lines.push_back({number, std::string(line)});
        if (text.empty())
            break;
    }
    return lines;
}
} // namespace

std::string foldedName(std::string_view name)
{
    std::string out(name);
    // Taken as unsigned char because std::tolower is undefined for negative values, which bytes
    // above 127 can be.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

bool isSkippedTarget(std::string_view target)
{
    constexpr std::string_view Include = ":include:";
    return target.starts_with('|') || target.starts_with('/') ||
           (target.size() >= Include.size() &&
            std::equal(Include.begin(), Include.end(), target.begin(),
                       [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }));
}

void AliasTable::add(std::string_view text)
{
    problems.clear();
    // Kept apart from entries: a repeat within this text is a problem, a name from an earlier call
    // is not.
    std::map<std::string, int> seen;
    for (const LogicalLine &line : logicalLines(text)) {
        const size_t colon = line.text.find(':');
        const std::string_view name = trimmed(std::string_view(line.text).substr(0, colon));
        if (colon == std::string::npos || name.empty() || name.find_first_of(" \t\"") != std::string_view::npos) {
            problems.push_back({line.number, "not \"name: address, ...\""});
            continue;
        }
        const std::string key = foldedName(name);
        if (const auto before = seen.find(key); before != seen.end()) {
            problems.push_back(
                {line.number, "\"" + key + "\" is given again (line " + std::to_string(before->second) + " counts)"});
            continue;
        }
        // Noted before the targets are looked at, so a name without targets is taken too: after
        // "x:", a later "x: a" is reported as a repeat.
        seen.emplace(key, line.number);
        std::vector<std::string> targets = splitTargets(std::string_view(line.text).substr(colon + 1));
        if (targets.empty()) {
            problems.push_back({line.number, "\"" + key + "\" has no target"});
            continue;
        }
        // Skipped targets are reported here but stay in the list. This must come before the
        // targets are moved away below.
        for (const std::string &target : targets) {
            if (isSkippedTarget(target))
                problems.push_back({line.number, "\"" + target + "\" is not an address: it is skipped"});
        }
        entries.try_emplace(key, std::move(targets));
    }
}

} // namespace parcelwick::aliases
