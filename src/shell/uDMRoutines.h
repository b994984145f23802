#pragma once
// The data module: a non-visual holder of a preconfigured HTTP client and its
// TLS transport. Nothing in the program calls it; the API client creates its
// own connection per call.
#include <QObject>

#include "libraries/uCurlApi.h"

#include <memory>
#include <string>

struct TCurlSListDeleter {
    void operator()(curl_slist* list) const { Curl().slist_free_all(list); }
};
using TCurlSList = std::unique_ptr<curl_slist, TCurlSListDeleter>;

// Settings of the TLS transport.
class TIdSSLIOHandlerSocketOpenSSL {
public:
    enum class TSSLMode { sslmUnassigned, sslmClient, sslmServer, sslmBoth };
    enum class TMaxLineAction { maException, maSplit };

    int Port = 0;
    int DefaultPort = 0;
    TSSLMode Mode = TSSLMode::sslmUnassigned;
    // Peers and host names are verified: a transport without verification
    // accepts any certificate and is open to interception.
    bool VerifyPeer = true;
    bool VerifyHost = true;
    int VerifyDepth = 0; // 0: the TLS library's own limit
    TMaxLineAction MaxLineAction = TMaxLineAction::maException;

    void ApplyTo(CURL* Handle) const;
};

// Settings of the HTTP client.
class TIdHTTP {
public:
    TIdSSLIOHandlerSocketOpenSSL* IOHandler = nullptr;
    bool AllowCookies = true;
    bool BasicAuthentication = false;
    bool ProxyBasicAuthentication = false;
    int ProxyPort = 0;
    long long ContentLength = -1;
    long long ContentRangeStart = -1;
    long long ContentRangeEnd = -1;
    long long ContentRangeInstanceLength = -1;
    std::string Accept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
    std::string UserAgent = "Mozilla/3.0 (compatible; Indy Library)";
    std::string RangeUnit = "bytes";
    std::string Ranges;
    // Form parameters are always percent-encoded by whoever builds them.
    bool ForceEncodeParams = true;

    // Applies these settings (and the transport's) to a libcurl easy handle.
    // The returned header list must outlive every transfer made with Handle.
    [[nodiscard]] TCurlSList ApplyTo(CURL* Handle) const;
};

class TDMRoutines : public QObject {
    Q_OBJECT

public:
    explicit TDMRoutines(QObject* parent = nullptr);
    ~TDMRoutines() override;

    TIdHTTP IdHTTP;
    TIdSSLIOHandlerSocketOpenSSL IdSSLIOHandlerSocketOpenSSL;
};

// Set by start-up after the secondary window is created; owned by the application.
extern TDMRoutines* DMRoutines;
