#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "SystemReadBack.h"

// What an installed package left in the system, read back the way an
// administrator's tools read it.
namespace package_tests {

// Product codes of the installed products of this name, whatever their build:
// what Add/Remove Programs lists.
std::vector<std::string> installedProducts(const std::string& productName);

// Product codes registered under this upgrade code: what the next upgrade
// finds to replace.
std::vector<std::string> relatedProducts(const std::string& upgradeCode);

// A property of an installed product (INSTALLPROPERTY_...), or empty.
std::string productProperty(const std::string& productCode, const char* property);

// Add/Remove Programs' entry of an installed product.
struct ProgramsEntry {
    std::string publisher;
    std::string installLocation;
    std::string iconPath;  // the product icon the installer keeps for it
    std::string helpLink;
    std::string aboutLink;
    testing_support::RegistryValue noModify;
};
ProgramsEntry programsEntry(const std::string& productCode);

// The failure actions the service manager keeps for a service: false when it
// answers none (Wine keeps none).
struct FailureActions {
    DWORD resetPeriodSeconds = 0;
    std::vector<SC_ACTION> actions;
    BOOL onNonCrashFailures = FALSE;
};
bool queryFailureActions(const std::string& serviceName, FailureActions& failureActions);

}  // namespace package_tests
