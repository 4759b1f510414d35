// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/lan/http.h"

#include <algorithm>
#include <cctype>

namespace lan::http {

namespace {

constexpr std::size_t kMaxContentLengthDigits = 10;

char lower(char c) { return char(std::tolower(static_cast<unsigned char>(c))); }

std::string lowered(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// RFC 9110 token characters.
bool tokenChar(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), tokenChar); }

// Visible ASCII, space and tab; obs-text (>= 0x80) too, as RFC 9110 allows in values.
bool fieldValueChar(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7F);
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}   // namespace

std::optional<std::string_view> Request::field(std::string_view name) const
{
    for (const auto& [k, v] : fields)
        if (k == name)
            return std::string_view(v);
    return std::nullopt;
}

bool Request::keepAlive() const
{
    const auto c = field("connection");
    if (c && equalsNoCase(*c, "close"))
        return false;
    if (minorVersion == 0)
        return c && equalsNoCase(*c, "keep-alive");
    return true;
}

Parser::State Parser::fail(int status)
{
    status_ = status;
    head_.clear();
    head_.shrink_to_fit();
    request_ = {};
    return State::Error;
}

Parser::State Parser::feed(std::string_view in, std::size_t& used)
{
    used = 0;
    if (status_ != 0)
        return State::Error;
    if (done_)
        return State::Done;
    if (!inBody_) {
        // Byte by byte up to the blank line: never more than maxHead is held.
        while (used < in.size()) {
            const char c = in[used++];
            head_.push_back(c);
            const std::size_t n = head_.size();
            // Guard: the request line's bound is checked before its end comes.
            if (head_.find('\n') == std::string::npos && n > limits_.maxRequestLine)
                return fail(414);
            if (n > limits_.maxHead)
                return fail(431);
            const bool end = (n >= 4 && head_.compare(n - 4, 4, "\r\n\r\n") == 0)
                || (n >= 2 && head_.compare(n - 2, 2, "\n\n") == 0);
            if (end) {
                const State s = parseHead();
                if (s == State::Error)
                    return s;
                if (!inBody_) {
                    done_ = true;
                    return State::Done;
                }
                break;
            }
        }
        if (!inBody_)
            return State::NeedMore;
    }
    const std::size_t n = std::min(bodyLeft_, in.size() - used);
    request_.body.append(in.substr(used, n));
    used += n;
    bodyLeft_ -= n;
    if (bodyLeft_ > 0)
        return State::NeedMore;
    inBody_ = false;
    done_ = true;
    return State::Done;
}

Parser::State Parser::parseHead()
{
    std::vector<std::string_view> lines;
    std::string_view rest(head_);
    while (!rest.empty()) {
        const std::size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        rest.remove_prefix(lf + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.find('\r') != std::string_view::npos)
            return fail(400);   // a bare CR inside a line
        lines.push_back(line);
    }
    // Guard: a blank line before the request line (RFC 9112 allows one) is skipped, more is garbage.
    std::size_t k = 0;
    if (!lines.empty() && lines[0].empty())
        k = 1;
    if (k >= lines.size() || lines[k].empty())
        return fail(400);
    const std::string_view requestLine = lines[k++];
    const std::size_t sp1 = requestLine.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || requestLine.find(' ', sp2 + 1) != std::string_view::npos)
        return fail(400);
    const std::string_view method = requestLine.substr(0, sp1);
    const std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = requestLine.substr(sp2 + 1);
    if (!token(method) || target.empty() || target.front() != '/')
        return fail(400);
    for (char c : target)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            return fail(400);
    if (version.size() != 8 || version.substr(0, 7) != "HTTP/1."
        || !std::isdigit(static_cast<unsigned char>(version[7]))) {
        if (version.substr(0, 5) == "HTTP/")
            return fail(505);
        return fail(400);
    }
    if (version[7] > '1')
        return fail(505);
    request_.method = std::string(method);
    request_.target = std::string(target);
    const std::size_t q = target.find('?');
    request_.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos)
        request_.query = std::string(target.substr(q + 1));
    request_.minorVersion = version[7] - '0';
    for (; k < lines.size(); ++k) {
        const std::string_view line = lines[k];
        if (line.empty())
            break;   // the blank line ending the head
        if (line.size() > limits_.maxFieldLine)
            return fail(431);
        if (line.front() == ' ' || line.front() == '\t')
            return fail(400);   // obsolete line folding
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !token(line.substr(0, colon)))
            return fail(400);
        const std::string_view value = trim(line.substr(colon + 1));
        if (!std::all_of(value.begin(), value.end(), fieldValueChar))
            return fail(400);
        if (request_.fields.size() >= limits_.maxFields)
            return fail(431);
        request_.fields.emplace_back(lowered(line.substr(0, colon)), std::string(value));
    }
    if (request_.minorVersion == 1 && !request_.field("host"))
        return fail(400);
    int hosts = 0;
    std::optional<std::string_view> length;
    for (const auto& [name, value] : request_.fields) {
        if (name == "host")
            ++hosts;
        if (name == "transfer-encoding")
            return fail(501);   // Guard: no chunked uploads: nothing here needs them
        if (name == "content-length") {
            // Guard: two different lengths are a smuggling attempt.
            if (length && *length != value)
                return fail(400);
            length = value;
        }
    }
    if (hosts > 1)
        return fail(400);
    head_.clear();
    if (length) {
        if (length->empty() || length->size() > kMaxContentLengthDigits
            || !std::all_of(length->begin(), length->end(), [](char c) { return c >= '0' && c <= '9'; }))
            return fail(400);
        const std::uint64_t n = std::stoull(std::string(*length));
        if (n > limits_.maxBody)
            return fail(413);
        bodyLeft_ = std::size_t(n);
        inBody_ = bodyLeft_ > 0;
    }
    return State::Done;
}

Request Parser::take()
{
    Request out = std::move(request_);
    request_ = {};
    head_.clear();
    done_ = false;
    inBody_ = false;
    bodyLeft_ = 0;
    return out;
}

std::string_view ReasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 421: return "Misdirected Request";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
    }
}

std::optional<std::string> PercentDecode(std::string_view s, bool plusIsSpace)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '%') {
            if (i + 2 >= s.size())
                return std::nullopt;
            const int hi = hexValue(s[i + 1]);
            const int lo = hexValue(s[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            out.push_back(char(hi * 16 + lo));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::optional<std::string> FormField(std::string_view form, std::string_view name)
{
    while (!form.empty()) {
        const std::size_t amp = form.find('&');
        const std::string_view pair = form.substr(0, amp);
        form = amp == std::string_view::npos ? std::string_view{} : form.substr(amp + 1);
        const std::size_t eq = pair.find('=');
        const auto key = PercentDecode(pair.substr(0, eq), true);
        if (key && *key == name)
            return eq == std::string_view::npos ? std::optional<std::string>("")
                                                : PercentDecode(pair.substr(eq + 1), true);
    }
    return std::nullopt;
}

std::optional<HostPort> ParseHostPort(std::string_view h)
{
    h = trim(h);
    if (h.empty())
        return std::nullopt;
    std::string_view host;
    std::string_view port;
    if (h.front() == '[') {   // an IPv6 literal: its colons are its own
        const std::size_t close = h.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = h.substr(1, close - 1);
        const std::string_view after = h.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return std::nullopt;
            port = after.substr(1);
        }
    } else {
        const std::size_t colon = h.find(':');
        host = h.substr(0, colon);
        if (colon != std::string_view::npos)
            port = h.substr(colon + 1);
    }
    if (host.empty() || port.size() > 5
        || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const bool v6 = h.front() == '[';
    for (char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || (v6 && c == ':')))
            return std::nullopt;
    return HostPort{lowered(host), std::string(port)};
}

std::optional<HostPort> ParseOrigin(std::string_view origin)
{
    constexpr std::string_view kScheme = "http://";
    if (origin.size() <= kScheme.size() || !equalsNoCase(origin.substr(0, kScheme.size()), kScheme))
        return std::nullopt;
    return ParseHostPort(origin.substr(kScheme.size()));
}

bool HostAllowed(std::string_view hostField, std::span<const std::string> names, std::uint16_t port)
{
    const auto h = ParseHostPort(hostField);
    if (!h || (!h->port.empty() && h->port != std::to_string(port)))
        return false;
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return equalsNoCase(n, h->host); });
}

bool ConstantTimeEqual(std::string_view a, std::string_view b)
{
    // Every byte of the longer text is looked at, whatever differs first.
    const std::size_t n = std::max(a.size(), b.size());
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= unsigned(x ^ y);
    }
    return diff == 0;
}

}   // namespace lan::http
