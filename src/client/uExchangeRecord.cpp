#include "client/uExchangeRecord.h"

#include "client/uCurlHandles.h"
#include "libraries/uCurlApi.h"

#include <string_view>

// Builds the request head that the call would send. targetAt is the offset in url where the target
// begins. A URL that does not parse leaves the Host value empty.
std::string ExpectedHead(bool post, const std::string& url, std::size_t targetAt,
                         const std::string& token, std::size_t bodySize) {
    std::string hostHeader;
    TCurlUrl u(Curl().url());
    if (u && Curl().url_set(u.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* host = nullptr;
        if (Curl().url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            // Hands libcurl's string to an owner, which frees it at the end of the scope, after it
            // has been copied.
            TCurlText owned(host);
            hostHeader = host;
        }
        char* port = nullptr;
        if (Curl().url_get(u.get(), CURLUPART_PORT, &port, 0) == CURLUE_OK) {
            TCurlText owned(port);
            if (std::string_view(port) != (url.starts_with("https:") ? "443" : "80"))
                hostHeader += ':' + std::string(port);
        }
    }
    std::string head;
    head.reserve(url.size() + 256);
    head += post ? "POST " : "GET ";
    head.append(url, targetAt, std::string::npos);
    head += " HTTP/1.1\r\nHost: ";
    head += hostHeader;
    head += "\r\nAuthorization: Basic ";
    head += token;
    head += "\r\nAccept: */*\r\n";
    // Each entry of kRequestHeaders becomes its own line, in array order.
    for (const char* header : kRequestHeaders) {
        head += header;
        head += "\r\n";
    }
    // Only a POST states a length; for example, a 42-byte body adds "Content-Length: 42".
    if (post)
        head += "Content-Length: " + std::to_string(bodySize) + "\r\n";
    head += "\r\n";
    return head;
}

// Parses a head into the record. The target is the text between the first and last space of the
// request line, so "GET /services/x?a=1 HTTP/1.1" gives "/services/x?a=1". With fewer than two
// spaces, the target is left unchanged.
void RecordHead(const std::string& head, TExchangeRequest& request) {
    std::string_view rest(head);
    const std::size_t eol = rest.find("\r\n");
    const std::string_view requestLine = rest.substr(0, eol);
    const std::size_t s1 = requestLine.find(' ');
    const std::size_t s2 = requestLine.rfind(' ');
    if (s1 != std::string_view::npos && s2 > s1)
        request.target.assign(requestLine.substr(s1 + 1, s2 - s1 - 1));
    // A head without CR LF is all request line, so no headers are read.
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 2);
    request.headers.clear();
    while (!rest.empty()) {
        const std::size_t end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
        // The empty line ends the head, and anything after it is ignored.
        if (line.empty())
            break;
        const std::size_t colon = line.find(':');
        // A line with no colon keeps the whole line as its name and gets an empty value.
        std::string_view value =
            colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        TMarkedHeader header;
        header.name.assign(line.substr(0, colon));
        header.value.text.assign(value);
        constexpr std::string_view kBasic = "Basic ";
        // The secret span covers the rest of the value after "Basic ", starting at offset 6.
        if (header.name == "Authorization" && value.substr(0, kBasic.size()) == kBasic)
            header.value.secrets.push_back(
                {kBasic.size(), value.size() - kBasic.size(), ESecret::BasicAuthorization});
        request.headers.push_back(std::move(header));
    }
}

void RecordAnswer(TExchange& record, long status, const std::string& statusLine,
                  std::vector<std::pair<std::string, std::string>>&& headers, TSharedText body) {
    // emplace replaces any earlier answer with a fresh one before the parts are moved in.
    TExchangeAnswer& answer = record.answer.emplace();
    answer.status = status;
    answer.statusLine = statusLine;
    answer.headers = std::move(headers);
    answer.body = std::move(body);
}
