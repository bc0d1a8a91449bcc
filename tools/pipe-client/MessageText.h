#pragma once

#include <string>

// Message text with C-style escapes (\n \r \t \0 \\ \xHH) turned into bytes.
std::string unescapeMessage(const std::string& text);
// Bytes shown printable: control and non-ASCII bytes as \xHH, backslash as \\.
std::string escapeForDisplay(const std::string& bytes);
