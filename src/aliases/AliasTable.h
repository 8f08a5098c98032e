#pragma once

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

// Names in the form entries are kept under: letter case folded (ASCII).
[[nodiscard]] std::string foldedName(std::string_view name);

// Whether target is a command ("|program"), a file ("/path") or an include (":include:"):
// never run, written or read.
[[nodiscard]] bool isSkippedTarget(std::string_view target);

} // namespace parcelwick::aliases
