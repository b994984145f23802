/*
 * Builds "key=value&key=value" text pair by pair: each add call first writes the separator and key
 * through start, then the value. addAccessKey also records where its encoded value lies, so
 * secretsAt can report that span.
 */
#include "client/uFormPairs.h"

#include "api/uUrlEncode.h"

TFormPairs& TFormPairs::add(std::string_view key, std::string_view value) {
    start(key);
    FText += UrlEncodeValue(value);
    return *this;
}

TFormPairs& TFormPairs::addAccessKey(std::string_view key, std::string_view value) {
    start(key);
    const std::string encoded = UrlEncodeValue(value);
    // The offset is taken after start, so it points at the value's first byte: "a=1" then key "k"
    // gives offset 6.
    FSecrets.push_back({FText.size(), encoded.size(), ESecret::AccessKey});
    FText += encoded;
    return *this;
}

TFormPairs& TFormPairs::addRaw(std::string_view key, std::string_view value) {
    start(key);
    FText += value;
    return *this;
}

std::vector<TSecretSpan> TFormPairs::secretsAt(std::size_t offset) const {
    std::vector<TSecretSpan> spans = FSecrets;
    for (TSecretSpan& s : spans)
        s.offset += offset;
    return spans;
}

void TFormPairs::start(std::string_view key) {
    // No '&' goes before the first pair.
    if (!FText.empty())
        FText += '&';
    FText += key;
    FText += '=';
}
