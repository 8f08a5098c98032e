#pragma once

#include "aliases/AliasTable.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace parcelwick::aliases {

// The most addresses the aliases may give for the local recipients of one message. A list of
// lists that comes to more is a mistake of the file (or a file written to flood a server), and
// the message is refused rather than stored with a part of its recipients.
inline constexpr std::size_t MaxAddresses = 100000;

// What a local name comes to: the addresses it stands for, each once, in order; what was skipped
// on the way (commands, files and includes are never run, written or read; loops); and whether
// the name resolves to nothing at all, and why.
struct Resolution {
    std::vector<std::string> addresses;
    std::vector<std::string> warnings;
    bool found = false;   // the name comes to at least one address (Resolver: also one given before)
    bool entry = false;   // the name, or "default" in its place, has an entry
    std::string loop;     // the first loop met ("a -> b -> a"); empty when none
    bool tooDeep = false; // the names led on further than resolve() follows
    bool tooMany = false; // the names led to more addresses than the limit: nothing of it may be used
    bool unresolved() const { return !found; }
};

// Why an unresolved name comes to nothing, in a few words: "no entry in the aliases, and no
// \"default\"", "the aliases go round in a loop: a -> b -> a", ...
[[nodiscard]] std::string unresolvedReason(const Resolution &resolution);

// Whether a target with a domain ("root@localhost") names a mailbox of this machine, and so
// stands for its local part.
using LocalTest = std::function<bool(std::string_view address)>;

// Resolves the local names of one message through one table: a name's entry's targets, each
// address as it stands and each local name (a bare one, or an address isLocal accepts) through
// the table again; a local name without an entry goes to the entry "default" when there is one.
// Depth and loops are guarded.
//
// Each name is expanded once however many lists lead to it, for every name the resolver is
// asked about, so lists of lists cost what their result costs; each address and each warning is
// given once. Past limit distinct addresses it stops and says tooMany.
class Resolver final {
public:
    explicit Resolver(const AliasTable &table, LocalTest isLocal = {}, std::size_t limit = MaxAddresses);
    Resolver(const Resolver &) = delete;
    Resolver &operator=(const Resolver &) = delete;

    // What name (any letter case) comes to. addresses and warnings hold those that no earlier
    // call gave; found says whether the name comes to any address at all.
    [[nodiscard]] Resolution resolve(std::string_view name);

private:
    struct Visit {
        bool open = false;  // on the path being expanded: meeting it again is a loop
        bool found = false; // an address was reached through it
        bool cut = false;   // a name below it was past the depth guard
        int depthLeft = 0;  // how much deeper it was followed
    };
    struct Walk; // the state of one resolve()

    Visit expand(Walk &walk, const std::string &name);
    void give(Walk &walk, std::string_view address);
    void warn(Walk &walk, std::string warning);

    const AliasTable &m_table;
    const LocalTest m_isLocal;
    const std::size_t m_limit;
    std::unordered_map<std::string, Visit> m_visits;
    std::unordered_set<std::string> m_given;
    std::unordered_set<std::string> m_warned;
    bool m_full = false;
};

// name alone through table, as a Resolver of its own does.
[[nodiscard]] Resolution resolve(const AliasTable &table, std::string_view name, const LocalTest &isLocal = {},
                                 std::size_t limit = MaxAddresses);

} // namespace parcelwick::aliases
