#pragma once

#include <functional>
#include <string>

namespace stand_in {

// How the stand-in runs when it is held through its management API, as the
// stock edge is, rather than through the keep-running word.
struct ManagementApiMode {
    std::wstring session;    // the word after "start": names the settings file
    std::string supernode;   // the value of -l, as the edge reports it
    bool passwordGiven = false;
    std::string password;    // with passwordGiven: expected instead of the settings' one
    unsigned long lifetimeMs = 0;
};

// Reads the settings file the stock edge reads, records what it found there and
// the owner and DACL of the file and its two folders, then listens on the
// settings' port and answers until a stop with the password came. Each line
// goes to record. Returns the exit code: 1 after the stop (the stock edge's
// code for a stop before its supernode answered), 2 when the settings or the
// port could not be had, 4 when its lifetime ran out.
int runManagementApi(const ManagementApiMode& mode,
                     const std::function<void(const std::string&)>& record);

}  // namespace stand_in
