#pragma once
#include "uSandboxTransport.h"

#include <boost/beast/http/basic_parser.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Collects the request as Beast's parser reads it, counting the header fields
// and keeping the body whatever its framing; Beast itself enforces the header
// bytes, the body bytes (as they arrive, chunked or not) and strict lengths.
class TRequestParser : public boost::beast::http::basic_parser<true> {
public:
    // Called once the head is read, before any body: a problem refuses the request.
    using THeadHook = std::function<ERequestProblem(TRequestParser&)>;
    // Called before `bytes` more of body are kept: false refuses the request (Busy).
    using TBodyHook = std::function<bool(std::uint64_t bytes)>;

    TRequestParser(const TTransportLimits& limits, TIncomingRequest& into, THeadHook on_head,
                   TBodyHook take_body);

    bool expect_continue = false;
    bool content_encoding = false;
    int version = 11;
    int host_fields = 0;
    // Every Transfer-Encoding value, joined as one list.
    std::string transfer_codings;

private:
    using error_code = boost::system::error_code;

    void on_request_impl(boost::beast::http::verb, boost::beast::string_view method,
                         boost::beast::string_view target, int version_seen,
                         error_code& ec) override;
    void on_response_impl(int, boost::beast::string_view, int, error_code& ec) override;
    void on_field_impl(boost::beast::http::field field, boost::beast::string_view name,
                       boost::beast::string_view value, error_code& ec) override;
    void on_header_impl(error_code& ec) override;
    void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code& ec) override;
    std::size_t on_body_impl(boost::beast::string_view body, error_code&) override;
    void on_chunk_header_impl(std::uint64_t size, boost::beast::string_view extensions,
                              error_code& ec) override;
    std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                   error_code&) override;
    void on_finish_impl(error_code&) override;

    const TTransportLimits& limits_;
    TIncomingRequest& into_;
    THeadHook on_head_;
    TBodyHook take_body_;
};

// Whether the codings are "chunked" alone, the only one the sandbox reads.
bool IsChunkedAlone(std::string_view codings);
