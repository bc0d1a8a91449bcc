#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

// Looks up the account a SID (in its string form) names: "DOMAIN\name", or
// the name alone where there is no domain. False with the reason in error.
using AccountLookup = std::function<bool(const std::string& sid, std::string& name, DWORD& error)>;

// The system's lookup (LookupAccountSidA). On a domain member it may ask a
// domain controller and then takes as long as that does; nothing bounds it.
bool lookUpAccountSid(const std::string& sid, std::string& name, DWORD& error);

// Account names by SID, for callers that must not wait on a domain controller
// that cannot be reached. Each SID is looked up once, on a thread of its own,
// and its name kept; a caller waits for a lookup at most its bound, and then
// gets ERROR_TIMEOUT while the lookup goes on, so that a later caller finds the
// name. A lookup that failed is tried again by the next caller.
class AccountNames {
public:
    explicit AccountNames(AccountLookup lookup, std::size_t capacity = 256);

    bool nameOf(const std::string& sid, DWORD boundMs, std::string& name, DWORD& error);

    // What this shares with its lookup threads, which may outlive it.
    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// How long the service waits for an account's name before it goes on without it.
extern const DWORD accountLookupBoundMs;

// The process's names, looked up with lookUpAccountSid.
AccountNames& accountNames();
