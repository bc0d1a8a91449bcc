#pragma once

#include <string>

namespace stand_in {

// The owner and DACL of a file or folder as SDDL, read back from the system as
// anyone may ask for them; "error N" when they cannot be read.
std::string ownerAndDaclSddl(const std::wstring& path);

}  // namespace stand_in
