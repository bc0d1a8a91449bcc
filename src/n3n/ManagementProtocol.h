#pragma once

#include <string>

namespace N3NHelper {

// The edge's management API: JSON-RPC over HTTP/1.1 on [::1]:port, with Basic
// authentication (the user name is ignored, the password is the service's).

std::string base64Encode(const std::string& bytes);

// A complete request for the method. params is a JSON array or empty. The
// request id is always a string: the edge mishandles other id types.
std::string jsonRpcRequest(const std::string& method, const std::string& params,
                           const std::string& password);

struct HttpReply {
    int status = 0;
    std::string body;
};

enum class ReplyParse { Incomplete, Complete, Malformed };

// Parses what has arrived so far of one reply (status line, headers with
// Content-Length, body).
ReplyParse parseHttpReply(const std::string& bytes, HttpReply& reply);

// The value of "key" in flat JSON text, as written: a string's contents without
// quotes, or a number. False when absent.
bool jsonField(const std::string& json, const std::string& key, std::string& value);

// Whether the edge's supernode list names a current supernode that answered.
bool supernodeAnswered(const std::string& supernodesJson);

}  // namespace N3NHelper
