#pragma once

#include <string>

// Client bytes as they may appear in a log line: every byte below 0x20 and 0x7F
// becomes \xHH (two hex digits), so a client can neither start a line of its
// own nor plant terminal escapes; every other byte stays as sent.
std::string escapeClientText(const std::string& bytes);

// The same with the backslash written as \x5C too, so that \xHH is the only
// escape in the result and a reader can decode it without ambiguity.
std::string escapeFieldText(const std::string& bytes);
