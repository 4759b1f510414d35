// SPDX-License-Identifier: GPL-3.0-or-later
// HTTP/1.1 requests as the instrument's small web server takes them: the
// request line, the header fields and a body of Content-Length bytes, read
// incrementally from a TCP stream, each part bounded (line length, number of
// fields, the whole head, the body) so that no client makes it hold more
// than a few kilobytes. Chunked uploads are not taken (501); a request that
// breaks the grammar gets 400, one past a bound the status that names it
// (414, 431, 413). Also the checks the server makes on every request: the
// Host against DNS rebinding, the origin of a control, the token compared in
// constant time. No I/O, no Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lan::http {

struct Limits {
    std::size_t maxRequestLine = 2048;
    std::size_t maxFieldLine = 4096;
    std::size_t maxFields = 32;
    std::size_t maxHead = 8192;
    std::size_t maxBody = 4096;
};

struct Request {
    std::string method;
    std::string target;                                        // as sent: "/lxi/identification?x=1"
    std::string path;                                          // "/lxi/identification"
    std::string query;                                         // "x=1"
    int minorVersion = 1;                                      // HTTP/1.0 or HTTP/1.1
    std::vector<std::pair<std::string, std::string>> fields;   // names in lower case, values trimmed
    std::string body;

    // The first field of that (lower-case) name.
    std::optional<std::string_view> field(std::string_view name) const;
    // Whether the connection stays open after the answer.
    bool keepAlive() const;
};

class Parser {
public:
    enum class State { NeedMore, Done, Error };

    explicit Parser(Limits limits = {}) : limits_(limits) {}
    // Takes bytes up to the end of one request; used says how many.
    State feed(std::string_view in, std::size_t& used);
    // After Done: the request (the parser is then ready for the next one).
    Request take();
    // After Error: the status to answer with (400, 413, 414, 431, 501, 505).
    int errorStatus() const { return status_; }
    // Bytes of the request held so far.
    std::size_t held() const { return head_.size() + request_.body.size(); }

private:
    State fail(int status);
    State parseHead();

    Limits limits_;
    std::string head_;
    Request request_;
    std::size_t bodyLeft_ = 0;
    bool inBody_ = false;
    bool done_ = false;
    int status_ = 0;
};

// The reason phrase of a status code ("Not Found").
std::string_view ReasonPhrase(int status);

// "%2F" and '+' in a form field decoded; nothing for a bad escape.
std::optional<std::string> PercentDecode(std::string_view s, bool plusIsSpace);
// The value of name in an application/x-www-form-urlencoded body or query.
std::optional<std::string> FormField(std::string_view form, std::string_view name);

// A Host field's host (lower case, without brackets) and port (empty when
// none); nothing when it is not host[:port].
struct HostPort {
    std::string host;
    std::string port;
    bool operator==(const HostPort&) const = default;
};
std::optional<HostPort> ParseHostPort(std::string_view hostField);
// An Origin field's: "http://host:port"; nothing for another scheme or "null".
std::optional<HostPort> ParseOrigin(std::string_view origin);

// Against DNS rebinding: a request is served only when its Host names this
// server: one of names (its addresses, host names, "localhost"), with the
// port it listens on or none.
bool HostAllowed(std::string_view hostField, std::span<const std::string> names, std::uint16_t port);

// Equal texts, in a time that depends on their lengths only.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}   // namespace lan::http
