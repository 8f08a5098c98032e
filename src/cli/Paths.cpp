#include "cli/Paths.h"

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {
// path (absolute) without empty names, "." and "..".
std::string cleanAbsolutePath(std::string_view path)
{
    std::vector<std::string_view> names;
    std::size_t start = 0;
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
