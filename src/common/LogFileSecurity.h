#pragma once

#include <windows.h>

#include <string>

class Logger;

// Who may use Velkarn.log and Velkarn.log.1: SYSTEM and Administrators with full
// control, no one else, and protected, so that nothing the folder grants is
// inherited. The log holds the communities and commands of every client.
extern const char* const logFileSddl;

// The log files' security descriptor, built once and kept for the life of the
// process (lines may be written until it ends); null if it could not be built.
PSECURITY_DESCRIPTOR logFileSecurityDescriptor();

// Whether a file's descriptor carries exactly the log files' DACL: protected,
// one full-control entry each for SYSTEM and Administrators, nothing else.
bool hasLogFileDacl(PSECURITY_DESCRIPTOR descriptor);

// For the service's start: Velkarn.log and Velkarn.log.1 in the logger's
// directory that exist with any other DACL are given the log files' one, each
// with a WARN line. The logger creates new log files with it already.
void secureLogFiles(const Logger& logger);
