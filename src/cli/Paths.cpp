/*
 * Works out, from path text and a few system lookups, where the client finds its data folder and
 * delivery log. currentDataFolder() gathers the environment, the executable's folder, the home
 * folder and the working folder into one DataFolderSources. dataFolderFrom() then picks among them
 * and touches the disk only to look for two marker files. Whichever source wins, its path is
 * cleaned by absoluteFilePath().
 */
#include "cli/Paths.h"

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <vector>

#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parcelwick::cli {

namespace {
// path (absolute) without empty names, "." and "..".
std::string cleanAbsolutePath(std::string_view path)
{
    // Views into path, so nothing is copied until the names are joined below.
    std::vector<std::string_view> names;
    std::size_t start = 0;
    // The <= lets a path ending in '/' take one last turn with an empty name, which is skipped.
    // "/a/../b" pushes "a", drops it at ".." and ends as "/b".
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view name = path.substr(start, end - start);
        if (name == "..") {
            if (!names.empty())
                names.pop_back();
        } else if (!name.empty() && name != ".") {
            names.push_back(name);
        }
        start = end + 1;
    }
    if (names.empty())
        return "/";
    std::string clean;
    for (const std::string_view name : names) {
        clean += '/';
        clean += name;
    }
    return clean;
}

bool exists(const std::string &path)
{
    // stat() follows symbolic links, so a dangling link counts as missing, as does a file whose
    // folder may not be searched.
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

std::string environmentValue(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

// The folder of this program's executable, with symbolic links resolved as the server's
// QCoreApplication::applicationDirPath() resolves them; empty when it cannot be told.
std::string executableFolder()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    // readlink() adds no NUL and cuts a long target without an error, so a result that fills the
    // buffer may be incomplete and counts as unknown.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path)
        return {};
    const std::string_view file(path, static_cast<std::size_t>(length));
    const std::size_t slash = file.rfind('/');
    // "/opt/bin/tool" gives "/opt/bin"; for "/tool" the slash is at 0 and is kept, giving "/".
    return slash == std::string_view::npos ? std::string() : std::string(file.substr(0, slash == 0 ? 1 : slash));
}

// $HOME when it is an absolute path, else the home folder of the user database.
std::string homeFolder()
{
    std::string home = environmentValue("HOME");
    if (home.starts_with('/'))
        return home;
    // The entry lies in storage that getpwuid() reuses; the returned string is a copy of its own.
    const passwd *user = ::getpwuid(::getuid());
    return user && user->pw_dir ? user->pw_dir : "";
}
} // namespace

std::string absoluteFilePath(std::string_view file, std::string_view workingFolder)
{
    std::string joined;
    if (!file.starts_with('/')) {
        joined = workingFolder;
        joined += '/';
    }
    joined += file;
    std::string clean = cleanAbsolutePath(joined);
    // Cleaning drops a trailing '/', so it is put back, except at the root, which would become
    // "//".
    if (joined.ends_with('/') && clean != "/")
        clean += '/';
    return clean;
}

std::optional<std::string> currentFolder()
{
    // Without a buffer, glibc's getcwd() allocates one that fits; on failure nothing is freed, so
    // errno still tells why.
    const std::unique_ptr<char, decltype(&std::free)> folder(::getcwd(nullptr, 0), &std::free);
    if (!folder)
        return std::nullopt;
    return std::string(folder.get());
}

std::string dataFolderFrom(const DataFolderSources &sources)
{
    if (!sources.parcelwickHome.empty()) {
        std::string folder = absoluteFilePath(sources.parcelwickHome, sources.workingFolder);
        // "/srv/data/" becomes "/srv/data", while "/" stays as it is.
        if (folder.size() > 1 && folder.ends_with('/'))
            folder.pop_back();
        return folder;
    }
    // An empty folder must be ruled out first: joined with a file name it would make the lookup
    // search the root folder.
    const std::string &beside = sources.executableFolder;
    if (!beside.empty() &&
        (exists(absoluteFilePath("parcelwick.ini", beside)) || exists(absoluteFilePath("PWTable.dat", beside))))
        return absoluteFilePath(beside, "/");
    if (sources.xdgDataHome.starts_with('/'))
        return absoluteFilePath(sources.xdgDataHome + "/parcelwick", "/");
    return absoluteFilePath(sources.home + "/.local/share/parcelwick", "/");
}

std::string currentDataFolder()
{
    // The values must stand in the order of the struct's fields; all are strings, so a swap would
    // still compile. "/" replaces an unknown working folder, which matters only when
    // PARCELWICK_HOME is relative.
    return dataFolderFrom({environmentValue("PARCELWICK_HOME"), executableFolder(), environmentValue("XDG_DATA_HOME"),
                           homeFolder(), currentFolder().value_or("/")});
}

std::string logFileIn(std::string_view folder)
{
    std::string file(folder);
    if (!file.ends_with('/'))
        file += '/';
    return file + "parcelwick.sqlite";
}

} // namespace parcelwick::cli
