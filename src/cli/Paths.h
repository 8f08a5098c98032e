#pragma once

#include <optional>
#include <string>
#include <string_view>

// file made absolute against workingFolder (an absolute path) and cleaned as
// QFileInfo::absoluteFilePath() did: "//", "." and ".." are taken out by text alone (symbolic
// links are not followed, so ".." after a link leaves the link's folder, not its target's), ".."
// at the root stays there, and a trailing '/' stays, so "notes.txt/" still names no file.
[[nodiscard]] std::string absoluteFilePath(std::string_view file, std::string_view workingFolder);

// The current working folder, or nothing (errno set) when it cannot be told, e.g. once it has
// been removed.
[[nodiscard]] std::optional<std::string> currentFolder();
