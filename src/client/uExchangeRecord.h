#pragma once
// Filling the record of one exchange (client/uExchange.h) as the transfer goes:
// the head libcurl will send, worked out before it is sent, the head as it
// went out, the body, and the answer.
#include "client/uExchange.h"
#include "client/uFormPairs.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// The headers every request carries besides Host, Authorization, Accept and
// Content-Length, in the order libcurl sends them.
inline constexpr const char* kRequestHeaders[] = {
    "Content-Type: application/x-www-form-urlencoded",
    "Accept-Charset: UTF-8",
};

// The head that the transfer's settings make libcurl send, byte for byte: used
// to refuse a request libcurl cannot send, and as the record of one that never
// went out. `targetAt` is where the request target starts in `url`.
std::string ExpectedHead(bool post, const std::string& url, std::size_t targetAt,
                         const std::string& token, std::size_t bodySize);

// Splits a head into the record's target and headers, marking the Basic token.
void RecordHead(const std::string& head, TExchangeRequest& request);

// The answer as it came.
void RecordAnswer(TExchange& record, long status, const std::string& statusLine,
                  std::vector<std::pair<std::string, std::string>>&& headers, TSharedText body);

// Hands the request's body over to the record when the transfer is over (on
// every path), without a copy. Declared before the easy handle, so libcurl has
// let go of the bytes by then.
class TBodyToRecord {
public:
    TBodyToRecord(TFormPairs& body, TExchangeRequest* request) : FBody(body), FRequest(request) {}
    ~TBodyToRecord() {
        if (FRequest != nullptr) {
            FRequest->body.secrets = FBody.secretsAt(0);
            FRequest->body.text = std::move(FBody.text());
        }
    }
    TBodyToRecord(const TBodyToRecord&) = delete;
    TBodyToRecord& operator=(const TBodyToRecord&) = delete;

private:
    TFormPairs& FBody;
    TExchangeRequest* FRequest;
};
