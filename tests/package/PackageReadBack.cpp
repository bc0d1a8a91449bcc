/*
 * Reads installed products back through the Windows Installer API, and a service's failure actions
 * through the service control manager. The product codes that the enumerations yield are the keys
 * for the property lookups, which in turn fill the Add/Remove Programs entry. Nothing is cached
 * between calls, so a list taken before an install or uninstall must be taken again after it.
 */
#include "PackageReadBack.h"

#include <msi.h>

#include "TestSupport.h"
#include "common/UniqueResource.h"

namespace package_tests {

namespace {

const std::string uninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

}  // namespace

std::vector<std::string> installedProducts(const std::string& productName)
{
    std::vector<std::string> products;
    // A product code is a braced GUID of 38 characters; the 39th holds the terminating null.
    char product[39] = {};
    // The index must start at 0 and rise by one per call. Any error ends the loop, not just the
    // end of the list.
    for (DWORD i = 0; MsiEnumProductsA(i, product) == ERROR_SUCCESS; ++i)
        if (productProperty(product, INSTALLPROPERTY_PRODUCTNAME) == productName)
            products.push_back(product);
    return products;
}

std::vector<std::string> relatedProducts(const std::string& upgradeCode)
{
    std::vector<std::string> products;
    char product[39] = {};
    for (DWORD i = 0; MsiEnumRelatedProductsA(upgradeCode.c_str(), 0, i, product) == ERROR_SUCCESS; ++i)
        products.push_back(product);
    return products;
}

std::string productProperty(const std::string& productCode, const char* property)
{
    char value[MAX_PATH * 2] = {};
    DWORD size = sizeof value;
    // A value that does not fit the 520 characters fails too, and so reads as empty, like a
    // property that is not set.
    if (MsiGetProductInfoA(productCode.c_str(), property, value, &size) != ERROR_SUCCESS)
        return "";
    return value;
}

ProgramsEntry programsEntry(const std::string& productCode)
{
    ProgramsEntry entry;
    entry.publisher = productProperty(productCode, INSTALLPROPERTY_PUBLISHER);
    entry.installLocation = productProperty(productCode, INSTALLPROPERTY_INSTALLLOCATION);
    entry.iconPath = productProperty(productCode, INSTALLPROPERTY_PRODUCTICON);
    entry.helpLink = productProperty(productCode, INSTALLPROPERTY_HELPLINK);
    entry.aboutLink = productProperty(productCode, INSTALLPROPERTY_URLINFOABOUT);
    entry.noModify = testing_support::readMachineValue(uninstallKey + productCode, "NoModify");
    return entry;
}

bool queryFailureActions(const std::string& serviceName, FailureActions& failureActions)
{
    const testing_support::OpenedService service(serviceName, SERVICE_QUERY_CONFIG);
    if (!service)
        return false;
    DWORD needed = 0;
    // Expected to fail: with no buffer it only reports the bytes needed, for the structure and the
    // actions stored behind it.
    QueryServiceConfig2A(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    if (needed == 0 ||
        !QueryServiceConfig2A(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, buffer.data(), needed, &needed))
        return false;
    const auto* config = reinterpret_cast<const SERVICE_FAILURE_ACTIONSA*>(buffer.data());
    failureActions.resetPeriodSeconds = config->dwResetPeriod;
    // lpsaActions points into the buffer, so the actions are copied out before it is freed.
    failureActions.actions.assign(config->lpsaActions, config->lpsaActions + config->cActions);
    SERVICE_FAILURE_ACTIONS_FLAG flag = {};
    // The flag is a separate query; if it fails, the caller's struct already holds the period and
    // actions.
    if (!QueryServiceConfig2A(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, reinterpret_cast<BYTE*>(&flag),
                              sizeof flag, &needed))
        return false;
    failureActions.onNonCrashFailures = flag.fFailureActionsOnNonCrashFailures;
    return true;
}

}  // namespace package_tests
