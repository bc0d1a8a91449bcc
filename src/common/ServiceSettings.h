#pragma once

#include <windows.h>

#include <string>

// The administrator's settings of the service: values under its Parameters key
// of HKEY_LOCAL_MACHINE, which only administrators may write. Read by the
// service, written by its configuring role.
extern const char* const parametersKeyPath;  // SYSTEM\CurrentControlSet\Services\TralvoVelkarn\Parameters

// REG_SZ "Supernode": the supernode named without a rebuild, "host" or "host:port".
extern const char* const supernodeValueName;  // "Supernode"
extern const char* const defaultSupernodePort;  // "27335"

// REG_DWORD "LogTimestamps": log file lines that start with their time.
extern const char* const logTimestampsValueName;  // "LogTimestamps"

// Whether the text names a supernode: a DNS host name (labels of letters, digits
// and hyphens, none starting or ending with a hyphen, at most 63 characters each,
// at most 253 in all) with an optional ":port" (1 to 65535). Fills hostAndPort
// with the port, the default one added where none was given.
bool parseSupernode(const std::string& text, std::string& hostAndPort);

enum class SupernodeSettingRead { Unset, Read, NotText, TooLong, Failed };

// The Supernode value as set; code is the read's result where it failed.
SupernodeSettingRead readSupernodeSetting(std::string& text, LSTATUS& code);

// Whether the setting asks for timestamps: it is there, a REG_DWORD, and 1.
// Absent, 0 or anything else: lines as they always were.
bool logTimestampsConfigured();

// What the configuring role may be given for the setting: "1" (on), "0"
// (off), or nothing (the setting is left as it is).
bool validLogTimestampsChoice(const std::string& choice);
