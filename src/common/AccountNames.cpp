/*
 * Turns SID strings into account names through a cache whose lookups run on threads of their own.
 * nameOf finds or starts a lookup under the shared lock, then waits on a condition variable until
 * runLookup has stored the result and woken the waiters. The shared state and each Lookup are
 * reference-counted, so a thread can finish after its caller has given up.
 */
#include "common/AccountNames.h"

#include <sddl.h>

#include <map>
#include <utility>

#include "common/OwningThread.h"
#include "common/UniqueResource.h"

const DWORD accountLookupBoundMs = 1000;

namespace {

// The other fields mean something only once done is set; nameOf and runLookup access them under
// Shared::lock.
struct Lookup {
    bool done = false;
    bool found = false;
    std::string name;
    DWORD error = 0;
};

}  // namespace

// Lives as long as the last lookup thread that uses it, which may outlast the
// AccountNames that started it.
struct AccountNames::Shared {
    AccountLookup lookup;
    std::size_t capacity = 0;
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE finished = CONDITION_VARIABLE_INIT;
    std::map<std::string, std::shared_ptr<Lookup>> lookups;
};

namespace {

struct LookupJob {
    std::shared_ptr<AccountNames::Shared> shared;
    std::string sid;
    std::shared_ptr<Lookup> lookup;
};

void runLookup(LookupJob& job)
{
    std::string name;
    DWORD error = 0;
    // Runs without the lock, so a slow lookup holds up no other caller; several threads may be in
    // the function at once, so it must bear concurrent calls.
    const bool found = job.shared->lookup(job.sid, name, error);
    {
        const ExclusiveLock guard(job.shared->lock);
        job.lookup->done = true;
        job.lookup->found = found;
        job.lookup->name = name;
        job.lookup->error = error;
        // Only names are kept; a failure may have been passing.
        const auto kept = job.shared->lookups.find(job.sid);
        // Waiting callers hold the Lookup themselves and still read the error after its entry is
        // erased. The comparison spares an entry that belongs to a different lookup.
        if (!found && kept != job.shared->lookups.end() && kept->second == job.lookup)
            job.shared->lookups.erase(kept);
    }
    WakeAllConditionVariable(&job.shared->finished);
}

}  // namespace

bool lookUpAccountSid(const std::string& sidText, std::string& name, DWORD& error)
{
    UniqueLocalMemory<PSID> sid;
    if (!ConvertStringSidToSidA(sidText.c_str(), sid.put())) {
        error = GetLastError();
        return false;
    }
    char account[256] = {};
    char domain[256] = {};
    DWORD accountSize = sizeof account;
    DWORD domainSize = sizeof domain;
    SID_NAME_USE use = SidTypeUnknown;
    if (!LookupAccountSidA(nullptr, sid.get(), account, &accountSize, domain, &domainSize, &use)) {
        error = GetLastError();
        return false;
    }
    name = domain[0] != '\0' ? std::string(domain) + "\\" + account : std::string(account);
    return true;
}

AccountNames::AccountNames(AccountLookup lookup, std::size_t capacity)
    : shared_(std::make_shared<Shared>())
{
    shared_->lookup = std::move(lookup);
    shared_->capacity = capacity;
}

bool AccountNames::nameOf(const std::string& sid, DWORD boundMs, std::string& name, DWORD& error)
{
    const ExclusiveLock guard(shared_->lock);
    std::shared_ptr<Lookup> lookup;
    const auto found = shared_->lookups.find(sid);
    if (found != shared_->lookups.end()) {
        lookup = found->second;
    } else {
        // Names of accounts that no longer come are let go, never a lookup in progress.
        if (shared_->lookups.size() >= shared_->capacity) {
            // With a capacity of 256, the 257th SID drops all finished names at once; lookups in
            // progress stay, so the map can exceed its capacity.
            for (auto kept = shared_->lookups.begin(); kept != shared_->lookups.end();)
                kept = kept->second->done ? shared_->lookups.erase(kept) : std::next(kept);
        }
        lookup = std::make_shared<Lookup>();
        const UniqueHandle thread(
            startOwningThread(std::make_unique<LookupJob>(LookupJob{shared_, sid, lookup}), runLookup));
        if (!thread) {
            error = GetLastError();
            return false;
        }
        // Entered only once the thread has started, so a failed start leaves no entry that would
        // never finish. The thread cannot complete before this, because it needs the lock held
        // here.
        shared_->lookups[sid] = lookup;
    }

    const ULONGLONG deadline = GetTickCount64() + boundMs;
    // The sleep gives up the lock and may end early or for another SID's lookup, since one
    // condition variable serves them all; hence the recheck.
    while (!lookup->done) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
            error = ERROR_TIMEOUT;
            return false;
        }
        SleepConditionVariableSRW(&shared_->finished, &shared_->lock,
                                  static_cast<DWORD>(deadline - now), 0);
    }
    if (!lookup->found) {
        error = lookup->error;
        return false;
    }
    name = lookup->name;
    return true;
}

AccountNames& accountNames()
{
    // Never destroyed: a lookup thread, or a thread still identifying a
    // client, may use it while the process ends.
    static AccountNames* const names = new AccountNames(lookUpAccountSid);
    return *names;
}
