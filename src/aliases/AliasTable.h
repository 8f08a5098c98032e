#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace parcelwick::aliases {

// One thing wrong with an aliases file, with the line it starts on (1 for the first).
struct AliasProblem {
    int line = 0;
    std::string text;

    friend bool operator==(const AliasProblem &, const AliasProblem &) = default;
};

// The entries of one or more aliases files in the format of /etc/aliases: "name: target, target",
// "#" comments, a line that starts with a blank continues the one before, names compared without
// letter case. The standard library only: parcelwick-sendmail checks files with it too.
struct AliasTable {
    std::map<std::string, std::vector<std::string>> entries; // lower-case name -> its targets
    std::vector<AliasProblem> problems;                      // of the last file added

    // Adds the entries of one file's text; a name already there keeps its first entry (the
    // first file added wins), and the names a file repeats are problems of that file.
    void add(std::string_view text);
};

// What a local name comes to: the addresses it stands for, each once, in order; what was skipped
// on the way (commands, files and includes are never run, written or read; loops); and whether
// the name resolves to nothing at all, and why.
struct Resolution {
    std::vector<std::string> addresses;
    std::vector<std::string> warnings;
    bool entry = false;   // the name, or "default" in its place, has an entry
    std::string loop;     // the first loop met ("a -> b -> a"); empty when none
    bool tooDeep = false; // the names led on further than resolve() follows
    bool unresolved() const { return addresses.empty(); }
};

// Why an unresolved name comes to nothing, in a few words: "no entry in the aliases, and no
// \"default\"", "the aliases go round in a loop: a -> b -> a", ...
[[nodiscard]] std::string unresolvedReason(const Resolution &resolution);

// Whether a target with a domain ("root@localhost") names a mailbox of this machine, and so
// stands for its local part.
using LocalTest = std::function<bool(std::string_view address)>;

// Resolves name (any letter case) through table: its entry's targets, each address as it stands
// and each local name (a bare one, or an address isLocal accepts) through the table again; a
// local name without an entry goes to the entry "default" when there is one. Depth and loops are
// guarded.
[[nodiscard]] Resolution resolve(const AliasTable &table, std::string_view name, const LocalTest &isLocal = {});

} // namespace parcelwick::aliases
