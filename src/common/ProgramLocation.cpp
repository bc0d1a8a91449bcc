#include "common/ProgramLocation.h"

namespace {

bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

// Length of a leading drive root ("C:") or UNC network root ("\\server").
size_t rootNameLength(const std::string& path)
{
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        return 2;
    if (path.size() >= 3 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2])) {
        size_t end = 2;
        while (end < path.size() && !isSeparator(path[end]))
            ++end;
        return end;
    }
    return 0;
}

}  // namespace

std::string deriveProgramDirectory(const std::string& executablePath)
{
    const size_t root = rootNameLength(executablePath);
    size_t keep = root;
    for (size_t i = root; i < executablePath.size(); ++i) {
        if (isSeparator(executablePath[i]))
            keep = i + 1;
    }
    return executablePath.substr(0, keep);
}

ProgramLocation locateProgram()
{
    ProgramLocation location;
    // On failure the buffer stays zero and the directory empty: the log and the
    // edge program are then looked up relative to the current directory.
    GetModuleFileNameA(nullptr, location.executablePath, MAX_PATH);
    // Older systems leave a cut path without its NUL.
    location.executablePath[MAX_PATH - 1] = '\0';
    location.programDirectory = deriveProgramDirectory(location.executablePath);
    return location;
}
