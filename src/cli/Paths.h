#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace parcelwick::cli {

// file made absolute against workingFolder (an absolute path) and cleaned as
// QFileInfo::absoluteFilePath() did: "//", "." and ".." are taken out by text alone (symbolic
// links are not followed, so ".." after a link leaves the link's folder, not its target's), ".."
// at the root stays there, and a trailing '/' stays, so "notes.txt/" still names no file.
[[nodiscard]] std::string absoluteFilePath(std::string_view file, std::string_view workingFolder);

// The current working folder, or nothing (errno set) when it cannot be told, e.g. once it has
// been removed.
[[nodiscard]] std::optional<std::string> currentFolder();

// Where Parcelwick keeps its data, by the rule the server follows: parcelwickHome (made absolute
// against workingFolder) when set; else executableFolder when it holds parcelwick.ini or
// PWTable.dat; else xdgDataHome/parcelwick when xdgDataHome is absolute; else
// home/.local/share/parcelwick. Nothing is created.
struct DataFolderSources {
    std::string parcelwickHome;   // $PARCELWICK_HOME
    std::string executableFolder; // of parcelwick-send, installed beside parcelwick
    std::string xdgDataHome;      // $XDG_DATA_HOME
    std::string home;             // the user's home folder
    std::string workingFolder;
};
[[nodiscard]] std::string dataFolderFrom(const DataFolderSources &sources);

// dataFolderFrom() for this process and its environment.
[[nodiscard]] std::string currentDataFolder();

// The delivery log in a data folder.
[[nodiscard]] std::string logFileIn(std::string_view folder);

} // namespace parcelwick::cli
