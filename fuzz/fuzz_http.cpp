// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target "http": arbitrary bytes as what a browser or a scraper sends
// to the instrument's web server, in pieces, through the request parser, and
// each request through the checks the server makes (Host, Origin, form
// fields, the token comparison).
//
// Input layout: byte 0 is the piece size (1 + byte 0 % 64); the rest is the
// stream. Invariants: the parser never holds more than its head and body
// bounds; it takes every byte it is given up to a request's end; a request
// it gives has a method token, a target starting with '/', lower-case field
// names and a body of at most the bound; after an error it takes nothing.
#include "fuzz/fuzzcheck.h"
#include "scpi/lan/http.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace lan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t piece = 1 + data[0] % 64;
    std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
    const http::Limits limits;
    http::Parser parser(limits);
    const std::vector<std::string> names{"127.0.0.1", "localhost", "::1"};
    int requests = 0;
    while (!in.empty()) {
        const std::string_view chunk = in.substr(0, std::min(piece, in.size()));
        std::size_t used = 0;
        const auto state = parser.feed(chunk, used);
        FUZZ_CHECK(used <= chunk.size());
        FUZZ_CHECK(parser.held() <= limits.maxHead + limits.maxBody);
        if (state == http::Parser::State::Error) {
            const int status = parser.errorStatus();
            FUZZ_CHECK_MSG(status == 400 || status == 413 || status == 414 || status == 431 || status == 501
                               || status == 505,
                           std::to_string(status));
            std::size_t again = 0;
            FUZZ_CHECK(parser.feed(chunk, again) == http::Parser::State::Error && again == 0);
            break;
        }
        if (state == http::Parser::State::NeedMore)
            FUZZ_CHECK(used == chunk.size());
        in.remove_prefix(used);
        if (state != http::Parser::State::Done)
            continue;
        const http::Request r = parser.take();
        ++requests;
        FUZZ_CHECK(!r.method.empty());
        FUZZ_CHECK(!r.target.empty() && r.target.front() == '/');
        FUZZ_CHECK(r.path.size() <= r.target.size());
        FUZZ_CHECK(r.body.size() <= limits.maxBody);
        FUZZ_CHECK(r.fields.size() <= limits.maxFields);
        for (const auto& [name, value] : r.fields)
            FUZZ_CHECK(std::none_of(name.begin(), name.end(), [](unsigned char c) { return std::isupper(c); }));
        if (const auto host = r.field("host"))
            http::HostAllowed(*host, names, 8080);
        if (const auto origin = r.field("origin"))
            http::ParseOrigin(*origin);
        if (const auto token = http::FormField(r.body, "token"))
            FUZZ_CHECK(http::ConstantTimeEqual(*token, *token));
        http::PercentDecode(r.query, true);
    }
    FUZZ_CHECK(requests <= int(size));
    return 0;
}
