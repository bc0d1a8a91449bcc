/*
 * Works out who is at the other end of a pipe: process id, image name and account. Each lookup
 * yields a ClientFact, either a text or the Windows error that prevented it, so a failed lookup
 * becomes part of the description instead of ending the identification. The account comes from the
 * client's impersonation token first and from its process's token if that one gives no name. Only
 * a failed return to the server's own identity stops the work.
 */
#include "ClientIdentity.h"

#include "VelkarnModule.h"
#include "common/AccountNames.h"
#include "common/ClientText.h"
#include "common/SidText.h"
#include "common/UniqueResource.h"

namespace Velkarn {

namespace {

ClientFact known(const std::string& text)
{
    return {true, text, 0};
}

ClientFact unknown(DWORD error)
{
    return {false, std::string(), error};
}

// Error 5, for example, gives "unknown (error 5)", so the text is never taken for an empty name.
std::string factText(const ClientFact& fact)
{
    return fact.known ? fact.text : "unknown (error " + errorCodeText(fact.error) + ")";
}

ClientFact imageNameOf(DWORD processId)
{
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process)
        return unknown(GetLastError());
    char path[MAX_PATH * 2] = {};
    DWORD size = sizeof path;
    if (!QueryFullProcessImageNameA(process.get(), 0, path, &size))
        return unknown(GetLastError());
    // On success size holds the length without the NUL. "C:\Tools\a.exe" becomes "a.exe"; a path
    // without a separator is kept whole.
    const std::string image(path, size);
    const size_t separator = image.find_last_of("\\/");
    return known(separator == std::string::npos ? image : image.substr(separator + 1));
}

ClientFact accountOf(HANDLE token)
{
    // Room for the largest SID there is: one call, asked at every conversation.
    union {
        // The call writes the SID behind the TOKEN_USER and points User.Sid at it, so the SID is
        // valid only as long as this buffer.
        TOKEN_USER user;
        BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } buffer;
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenUser, &buffer, sizeof buffer, &size))
        return unknown(GetLastError());
    const std::string sid = sidString(buffer.user.User.Sid);
    std::string name;
    DWORD error = 0;
    if (!accountNames().nameOf(sid, accountLookupBoundMs, name, error))
        return unknown(error);
    return known(name);
}

// The account the client's process runs under: for a client that lends the
// server no token it can read (one that opened the pipe at the anonymous level).
ClientFact processAccountOf(DWORD processId)
{
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process)
        return unknown(GetLastError());
    UniqueHandle token;
    if (!OpenProcessToken(process.get(), TOKEN_QUERY, token.put()))
        return unknown(GetLastError());
    return accountOf(token.get());
}

}  // namespace

const char* const clientLinePrefix = "Client: ";

// With both unknown, the impersonation's error is the one reported.
ClientFact clientAccount(const ClientFact& impersonated, const ClientFact& process)
{
    return impersonated.known || !process.known ? impersonated : process;
}

std::string describeClient(const ClientFact& processId, const ClientFact& imageName, const ClientFact& user)
{
    return "process " + factText(processId) + " (" + escapeClientText(factText(imageName)) + "), user " +
           escapeClientText(factText(user));
}

Identification identifyClient(HANDLE pipe, std::string& description, std::string& account)
{
    ULONG processId = 0;
    const ClientFact pid = GetNamedPipeClientProcessId(pipe, &processId) ? known(std::to_string(processId))
                                                                          : unknown(GetLastError());
    // Without a process id there is nothing to open, so the image carries the same error.
    const ClientFact image = pid.known ? imageNameOf(processId) : pid;

    // Only the token is taken while impersonating; it is read after reverting.
    UniqueHandle token;
    DWORD tokenError = NO_ERROR;
    if (!ImpersonateNamedPipeClient(pipe)) {
        tokenError = GetLastError();
    } else {
        // TRUE has the access check made against the process's own identity, not the client's
        // being impersonated. The error is read before RevertToSelf can overwrite it.
        if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.put()))
            tokenError = GetLastError();
        if (!RevertToSelf()) {
            LOG_FAILED_CALL("RevertToSelf failed, error: ");
            // The thread still acts as the client here, and both output strings are left
            // untouched.
            return Identification::StillImpersonating;
        }
    }
    const ClientFact impersonated = token ? accountOf(token.get()) : unknown(tokenError);
    const ClientFact user = impersonated.known || !pid.known
                                ? impersonated
                                : clientAccount(impersonated, processAccountOf(processId));
    description = describeClient(pid, image, user);
    // Unlike the description, this text is not escaped, and it may be an "unknown (error ...)"
    // text.
    account = factText(user);
    return Identification::Done;
}

}  // namespace Velkarn
