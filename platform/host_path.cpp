#include "host_path.h"

#include <cstdlib>
#include <unistd.h>

std::string directory_of(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    std::size_t end = slash;
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return "/";
    return path.substr(0, end);
}

std::string absolute_path(const std::string& path)
{
    if (!path.empty() && path[0] == '/') return path;
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) return path;
    std::string whole(cwd);
    std::free(cwd);
    if (path.empty() || path == ".") return whole;
    if (path.compare(0, 2, "./") == 0) return absolute_path(path.substr(2));
    return whole + (whole == "/" ? "" : "/") + path;
}
