#include "aliases/AliasTable.h"

#include <algorithm>
#include <cctype>
#include <functional>

namespace parcelwick::aliases {

namespace {
constexpr int MaxDepth = 20;

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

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
    while (!text.empty() || number == 0) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::string_view content = trimmed(line);
        if (content.empty() || content.front() == '#') {
            if (text.empty())
                break;
            continue;
        }
        if ((line.front() == ' ' || line.front() == '\t') && !lines.empty())
            lines.back().text += ' ' + std::string(content);
        else
            lines.push_back({number, std::string(line)});
        if (text.empty())
            break;
    }
    return lines;
}

bool isAddress(std::string_view target)
{
    return target.find('@') != std::string_view::npos;
}
} // namespace

void AliasTable::add(std::string_view text)
{
    problems.clear();
    std::map<std::string, int> seen;
    for (const LogicalLine &line : logicalLines(text)) {
        const size_t colon = line.text.find(':');
        const std::string_view name = trimmed(std::string_view(line.text).substr(0, colon));
        if (colon == std::string::npos || name.empty() || name.find_first_of(" \t\"") != std::string_view::npos) {
            problems.push_back({line.number, "not \"name: address, ...\""});
            continue;
        }
        const std::string key = lower(name);
        if (const auto before = seen.find(key); before != seen.end()) {
            problems.push_back(
                {line.number, "\"" + key + "\" is given again (line " + std::to_string(before->second) + " counts)"});
            continue;
        }
        seen.emplace(key, line.number);
        std::vector<std::string> targets = splitTargets(std::string_view(line.text).substr(colon + 1));
        if (targets.empty()) {
            problems.push_back({line.number, "\"" + key + "\" has no target"});
            continue;
        }
        for (const std::string &target : targets) {
            if (target.front() == '|' || target.front() == '/' || lower(target).rfind(":include:", 0) == 0)
                problems.push_back({line.number, "\"" + target + "\" is not an address: it is skipped"});
        }
        entries.try_emplace(key, std::move(targets));
    }
}

Resolution resolve(const AliasTable &table, std::string_view name, const LocalTest &isLocal)
{
    Resolution result;
    std::vector<std::string> path;
    const auto addAddress = [&](std::string address) {
        // "Name <address>" names the mailbox; the envelope takes the address alone.
        if (const size_t open = address.rfind('<'), close = address.rfind('>');
            open != std::string::npos && close != std::string::npos && open < close)
            address = address.substr(open + 1, close - open - 1);
        if (std::find(result.addresses.begin(), result.addresses.end(), address) == result.addresses.end())
            result.addresses.push_back(address);
    };
    std::function<void(const std::string &, bool)> expand = [&](const std::string &local, bool mayUseDefault) {
        if (const auto again = std::find(path.begin(), path.end(), local); again != path.end()) {
            result.warnings.push_back("alias loop at \"" + local + "\": skipped");
            if (result.loop.empty()) {
                for (auto step = again; step != path.end(); ++step)
                    result.loop += *step + " -> ";
                result.loop += local;
            }
            return;
        }
        if (path.size() >= MaxDepth) {
            result.warnings.push_back("aliases nested more than " + std::to_string(MaxDepth) + " deep at \"" + local +
                                      "\": skipped");
            result.tooDeep = true;
            return;
        }
        auto entry = table.entries.find(local);
        if (entry == table.entries.end() && mayUseDefault)
            entry = table.entries.find("default");
        if (entry == table.entries.end())
            return; // resolves to nothing
        if (path.empty())
            result.entry = true;
        path.push_back(local);
        for (const std::string &target : entry->second) {
            if (target.front() == '|' || target.front() == '/' || lower(target).rfind(":include:", 0) == 0) {
                result.warnings.push_back("\"" + target + "\" of \"" + entry->first +
                                          "\" is never run, written or read: skipped");
            } else if (isAddress(target) && !(isLocal && isLocal(target))) {
                addAddress(target);
            } else {
                // A name that points at itself (root: root, ...) has no mailbox here: the other
                // targets carry the mail.
                const std::string next = lower(std::string_view(target).substr(0, target.rfind('@')));
                if (next != entry->first)
                    expand(next, true);
            }
        }
        path.pop_back();
    };
    expand(lower(name), true);
    return result;
}

std::string unresolvedReason(const Resolution &resolution)
{
    if (!resolution.entry)
        return "no entry in the aliases, and no \"default\"";
    if (!resolution.loop.empty())
        return "the aliases go round in a loop: " + resolution.loop;
    if (resolution.tooDeep)
        return "the aliases lead through more than " + std::to_string(MaxDepth) + " names";
    return "its entry in the aliases leads to no address";
}

} // namespace parcelwick::aliases
