#include "shell/uDMRoutines.h"
#include "libraries/uCurlApi.h"

#include <new>
#include <stdexcept>

TDMRoutines* DMRoutines = nullptr;

namespace {

template <typename T> void Set(CURL* Handle, CURLoption Option, T Value) {
    const CURLcode rc = Curl().easy_setopt(Handle, Option, Value);
    if (rc != CURLE_OK)
        throw std::runtime_error(std::string("HTTP client setting refused: ") +
                                 Curl().easy_strerror(rc));
}

} // namespace

void TIdSSLIOHandlerSocketOpenSSL::ApplyTo(CURL* Handle) const {
    if (Port != 0)
        Set(Handle, CURLOPT_PORT, static_cast<long>(Port));
    // An unassigned mode leaves the protocol version to the TLS library.
    Set(Handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_DEFAULT));
    Set(Handle, CURLOPT_SSL_VERIFYPEER, VerifyPeer ? 1L : 0L);
    Set(Handle, CURLOPT_SSL_VERIFYHOST, VerifyHost ? 2L : 0L);
    // VerifyDepth 0 keeps OpenSSL's own chain limit, and libcurl refuses
    // over-long header lines by itself, which is what maException asks for.
}

TCurlSList TIdHTTP::ApplyTo(CURL* Handle) const {
    if (IOHandler != nullptr)
        IOHandler->ApplyTo(Handle);
    if (AllowCookies)
        Set(Handle, CURLOPT_COOKIEFILE, ""); // the in-memory cookie engine
    // No credentials are set unless Basic is asked for, so none are sent.
    if (BasicAuthentication)
        Set(Handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    if (ProxyBasicAuthentication)
        Set(Handle, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    if (ProxyPort != 0)
        Set(Handle, CURLOPT_PROXYPORT, static_cast<long>(ProxyPort));
    Set(Handle, CURLOPT_USERAGENT, UserAgent.c_str());
    if (!Ranges.empty())
        Set(Handle, CURLOPT_RANGE, Ranges.c_str());

    TCurlSList headers;
    auto add = [&headers](const std::string& Line) {
        curl_slist* head = Curl().slist_append(headers.get(), Line.c_str());
        if (head == nullptr)
            throw std::bad_alloc();
        (void)headers.release();
        headers.reset(head);
    };
    if (!Accept.empty())
        add("Accept: " + Accept);
    if (ContentLength >= 0)
        add("Content-Length: " + std::to_string(ContentLength));
    Set(Handle, CURLOPT_HTTPHEADER, headers.get());
    return headers;
}

TDMRoutines::TDMRoutines(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("DMRoutines"));
    IdHTTP.IOHandler = &IdSSLIOHandlerSocketOpenSSL;
}

TDMRoutines::~TDMRoutines() = default;
