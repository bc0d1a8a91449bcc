#pragma once

#include <windows.h>

#include <string>

// Where the running executable lies. Each source module holds its own
// instance, filled during its start-up initialisation and read-only after.
struct ProgramLocation {
    char executablePath[MAX_PATH] = {};
    std::string programDirectory;
};

// The path with its last element removed and the separator before it kept.
// A drive root (C:) or UNC root (\\server) is never removed.
std::string deriveProgramDirectory(const std::string& executablePath);

ProgramLocation locateProgram();
