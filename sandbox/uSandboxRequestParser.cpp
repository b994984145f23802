/*
 * Fills a THttpRequest and a few framing facts from the callbacks of Beast's request parser. The
 * constructor hands the transport limits to Beast. Beast then calls on_request_impl with the
 * request line, on_field_impl once per header and on_header_impl when the head ends, where the
 * head hook may refuse. After that come the body or chunk callbacks, which ask the body hook
 * before bytes are kept and append them to the body. A refusal sets a problem on the incoming
 * request and an error code, which stops the parse. IsChunkedAlone judges the joined
 * Transfer-Encoding list.
 */
#include "uSandboxRequestParser.h"

#include "uSandboxForm.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

// %XX becomes its byte; a "%" without two hex digits stays as written.
std::string DecodePath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // Two characters must follow the '%'. "/a%2Fb" gives "/a/b", while "/x%4" and "/x%zz" are
        // copied as written.
        if (path[i] == '%' && i + 2 < path.size()) {
            const int high = HexDigit(path[i + 1]), low = HexDigit(path[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(path[i]);
    }
    return out;
}

} // namespace

TRequestParser::TRequestParser(const TTransportLimits& limits, TIncomingRequest& into,
                               THeadHook on_head, TBodyHook take_body)
    : limits_(limits), into_(into), on_head_(std::move(on_head)), take_body_(std::move(take_body)) {
    // Beast counts the head bytes and the body bytes itself against these limits. Eager lets one
    // parse call go on into the body when its bytes are already buffered, instead of stopping
    // after the head.
    header_limit(static_cast<std::uint32_t>(limits.max_header_bytes));
    body_limit(limits.max_body_bytes);
    eager(true);
}

void TRequestParser::on_request_impl(http::verb, boost::beast::string_view method,
                                     boost::beast::string_view target, int version_seen,
                                     error_code& ec) {
    version = version_seen;
    into_.request.method = std::string(method);
    into_.target = std::string(target);
    // The path is decoded up to the first '?' and the query is kept raw after it. "/s?x=1" gives
    // path "/s" and query "x=1"; with no '?' the whole target is the path and the query stays
    // empty.
    const auto mark = into_.target.find('?');
    into_.request.path = DecodePath(std::string_view(into_.target).substr(0, mark));
    if (mark != std::string::npos)
        into_.request.query = into_.target.substr(mark + 1);
    // The length check comes after the fields are filled, so a refused target still leaves its
    // method, path and query in the request for the answer and the log.
    if (target.size() > limits_.max_target_bytes) {
        into_.problem = ERequestProblem::TargetTooLong;
        ec = http::error::bad_target;
    }
}

void TRequestParser::on_response_impl(int, boost::beast::string_view, int, error_code& ec) {
    // This parser reads requests only; a status line is refused as a bad version.
    ec = http::error::bad_version;
}

void TRequestParser::on_field_impl(http::field field, boost::beast::string_view name,
                                   boost::beast::string_view value, error_code& ec) {
    // The check comes before the append, so max_header_fields fields are kept and the next one
    // refuses the request with HeadersTooLarge.
    if (into_.request.headers.size() >= limits_.max_header_fields) {
        into_.problem = ERequestProblem::HeadersTooLarge;
        ec = http::error::header_limit;
        return;
    }
    into_.request.headers.emplace_back(std::string(name), std::string(value));
    // Repeated Transfer-Encoding headers join with commas: "gzip" then "chunked" give
    // "gzip,chunked". Host headers are counted, and only the value "100-continue", in any case,
    // sets expect_continue.
    if (field == http::field::content_encoding)
        content_encoding = true;
    else if (field == http::field::transfer_encoding)
        transfer_codings.append(transfer_codings.empty() ? "" : ",")
            .append(value.data(), value.size());
    else if (field == http::field::host)
        ++host_fields;
    else if (field == http::field::expect && boost::beast::iequals(value, "100-continue"))
        expect_continue = true;
}

void TRequestParser::on_header_impl(error_code& ec) {
    // The hook sees the whole head and the flags gathered above; any problem it returns stops the
    // parse before a body byte is read.
    const ERequestProblem problem = on_head_(*this);
    if (problem != ERequestProblem::None) {
        into_.problem = problem;
        ec = http::error::bad_value;
    }
}

void TRequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& length,
                                       error_code& ec) {
    // Beast has already refused a length over the limit.
    if (!length)
        return;
    // A known length asks the hook once for all of it. Without one the body is chunked, and each
    // chunk asks in on_chunk_header_impl. A refusal is reported as Busy.
    if (!take_body_(*length)) {
        into_.problem = ERequestProblem::Busy;
        ec = http::error::body_limit;
        return;
    }
    // Reserving the announced length once keeps the string from regrowing as the pieces arrive.
    into_.request.body.reserve(static_cast<std::size_t>(*length));
}

std::size_t TRequestParser::on_body_impl(boost::beast::string_view body, error_code&) {
    // Returning the whole size tells Beast every byte was taken.
    into_.request.body.append(body.data(), body.size());
    return body.size();
}

void TRequestParser::on_chunk_header_impl(std::uint64_t size, boost::beast::string_view extensions,
                                          error_code& ec) {
    // Line ends inside an extension would let this chunk be read two ways.
    if (extensions.find_first_of("\r\n") != boost::beast::string_view::npos) {
        ec = http::error::bad_chunk_extension;
        return;
    }
    // The last chunk has size 0 and asks for nothing; any other chunk asks the hook for its size
    // before its bytes arrive.
    if (size > 0 && !take_body_(size)) {
        into_.problem = ERequestProblem::Busy;
        ec = http::error::body_limit;
    }
}

std::size_t TRequestParser::on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                               error_code&) {
    into_.request.body.append(body.data(), body.size());
    return body.size();
}

void TRequestParser::on_finish_impl(error_code&) {}

// "chunked" and " chunked , " count as chunked alone; "gzip,chunked" and "chunked,chunked" do not.
// An empty list does not either, since seen stays 0. Empty items between commas are skipped.
bool IsChunkedAlone(std::string_view codings) {
    int seen = 0;
    std::size_t start = 0;
    // The <= lets the piece after the last comma be read, even when it is empty.
    while (start <= codings.size()) {
        std::size_t end = codings.find(',', start);
        if (end == std::string_view::npos)
            end = codings.size();
        std::string_view coding = codings.substr(start, end - start);
        while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t'))
            coding.remove_prefix(1);
        while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
            coding.remove_suffix(1);
        if (!coding.empty() &&
            (++seen > 1 || !boost::beast::iequals(
                               boost::beast::string_view(coding.data(), coding.size()), "chunked")))
            return false;
        start = end + 1;
    }
    return seen == 1;
}
