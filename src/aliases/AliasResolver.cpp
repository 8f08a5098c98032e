#include "aliases/AliasResolver.h"

#include <algorithm>

namespace parcelwick::aliases {

namespace {
constexpr int MaxDepth = 20;
} // namespace

struct Resolver::Walk {
    Resolution &result;
    std::vector<std::string> path; // the names being expanded, outermost first: for the loop's text
};

Resolver::Resolver(const AliasTable &table, LocalTest isLocal, std::size_t limit)
    : m_table(table)
    , m_isLocal(std::move(isLocal))
    , m_limit(limit)
{
}

void Resolver::give(Walk &walk, std::string_view address)
{
    // "Name <address>" names the mailbox; the envelope takes the address alone.
    if (const size_t open = address.rfind('<'), close = address.rfind('>');
        open != std::string_view::npos && close != std::string_view::npos && open < close)
        address = address.substr(open + 1, close - open - 1);
    const auto [given, added] = m_given.emplace(address);
    if (!added)
        return;
    if (m_given.size() > m_limit) {
        m_given.erase(given);
        m_full = true;
        walk.result.tooMany = true;
        return;
    }
    walk.result.addresses.push_back(*given);
}

void Resolver::warn(Walk &walk, std::string warning)
{
    if (m_warned.insert(warning).second)
        walk.result.warnings.push_back(std::move(warning));
}

// Returns what is known of name once it has been followed: the Visit's found and cut count.
Resolver::Visit Resolver::expand(Walk &walk, const std::string &name)
{
    if (m_full)
        return {};
    const int depthLeft = MaxDepth - int(walk.path.size());
    if (const auto before = m_visits.find(name); before != m_visits.end()) {
        const Visit &visit = before->second;
        if (visit.open) {
            warn(walk, "alias loop at \"" + name + "\": skipped");
            if (walk.result.loop.empty()) {
                for (auto step = std::find(walk.path.begin(), walk.path.end(), name); step != walk.path.end(); ++step)
                    walk.result.loop += *step + " -> ";
                walk.result.loop += name;
            }
            return {};
        }
        // Followed already: what it leads to has been given. Only a name that the depth guard
        // cut short is followed again, and only when it is met higher up than before.
        if (!visit.cut || depthLeft <= visit.depthLeft) {
            walk.result.tooDeep = walk.result.tooDeep || visit.cut;
            return visit;
        }
    }
    if (depthLeft <= 0) {
        warn(walk, "aliases nested more than " + std::to_string(MaxDepth) + " deep at \"" + name + "\": skipped");
        walk.result.tooDeep = true;
        Visit cut;
        cut.cut = true;
        return cut;
    }
    // A reference stays valid while the map grows.
    Visit &visit = m_visits[name];
    visit.open = true;
    visit.cut = false;
    visit.depthLeft = depthLeft;
    auto entry = m_table.entries.find(name);
    if (entry == m_table.entries.end())
        entry = m_table.entries.find("default");
    if (entry != m_table.entries.end()) {
        walk.path.push_back(name);
        for (const std::string &target : entry->second) {
            if (m_full)
                break;
            if (isSkippedTarget(target)) {
                warn(walk, "\"" + target + "\" of \"" + entry->first + "\" is never run, written or read: skipped");
            } else if (target.find('@') != std::string::npos && !(m_isLocal && m_isLocal(target))) {
                give(walk, target);
                visit.found = true;
            } else {
                // A name that points at itself (root: root, ...) has no mailbox here: the other
                // targets carry the mail.
                const std::string next = foldedName(std::string_view(target).substr(0, target.rfind('@')));
                if (next == entry->first)
                    continue;
                const Visit reached = expand(walk, next);
                visit.found = visit.found || reached.found;
                visit.cut = visit.cut || reached.cut;
            }
        }
        walk.path.pop_back();
    }
    visit.open = false;
    return visit;
}

Resolution Resolver::resolve(std::string_view name)
{
    Resolution result;
    const std::string local = foldedName(name);
    result.entry = m_table.entries.contains(local) || m_table.entries.contains("default");
    const bool first = m_visits.empty();
    if (m_full) {
        result.tooMany = true;
        return result;
    }
    Walk walk{result, {}};
    result.found = expand(walk, local).found;
    if (result.found || result.tooMany || first)
        return result;
    // Names followed for an earlier name may have been cut short by a loop through names open at
    // the time; alone, this one may lead somewhere after all. A fresh resolver says so exactly.
    const Resolution alone = Resolver(m_table, m_isLocal, m_limit).resolve(name);
    result.found = alone.found;
    result.loop = alone.loop;
    result.tooDeep = alone.tooDeep;
    for (const std::string &address : alone.addresses)
        give(walk, address);
    for (const std::string &warning : alone.warnings)
        warn(walk, warning);
    return result;
}

Resolution resolve(const AliasTable &table, std::string_view name, const LocalTest &isLocal, std::size_t limit)
{
    return Resolver(table, isLocal, limit).resolve(name);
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
