#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace testing_support {

// A service's registration as the Service Control Manager reports it.
struct ServiceConfig {
    DWORD serviceType = 0;
    DWORD startType = 0;
    DWORD errorControl = 0;
    std::string binaryPath;
    std::string loadOrderGroup;
    std::string dependencies;
    std::string startName;
    std::string displayName;
    std::string description;
};
bool queryServiceConfig(const std::string& name, ServiceConfig& config);

// Checks a registration field by field against what --install registers: the
// image path (the exe's full path in double quotes there), the description.
void expectRegisteredAsInstalled(const ServiceConfig& config, const std::string& imagePath,
                                 const std::string& description);

// The account this process runs as, "DOMAIN\name" as the service names a
// client's; a text in angle brackets when it cannot be learned.
std::string ownAccountName();

// Whether this test runs under Wine (its ntdll exports wine_get_version).
bool runningUnderWine();
// The Unix path of a file, as Wine maps it; empty when not under Wine.
std::string unixPath(const std::string& path);

// The full image path of a running process, or empty.
std::string processImagePath(DWORD pid);
// Ids of the running processes whose exe file has this name (any case).
std::vector<DWORD> processesNamed(const std::string& exeName);

// A string of a file's version resource (US English, Unicode block), or empty.
std::string fileVersionString(const std::string& path, const std::string& key);

// A value under HKEY_LOCAL_MACHINE (64-bit view): whether it is there, its
// type, and its data as text (REG_SZ, REG_EXPAND_SZ unexpanded) or number (REG_DWORD).
struct RegistryValue {
    bool present = false;
    DWORD type = REG_NONE;
    std::string text;
    DWORD number = 0;
};
RegistryValue readMachineValue(const std::string& keyPath, const std::string& name);
bool machineKeyExists(const std::string& keyPath);

}  // namespace testing_support
