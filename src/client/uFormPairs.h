#pragma once
// The "key=value&key=value" text of a query or of a form body, values
// URL-encoded unless written raw. Where the access key's value stands is known
// as it is written, so the exchange record can mark it without searching.
#include "client/uExchange.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class TFormPairs {
public:
    TFormPairs& add(std::string_view key, std::string_view value);
    TFormPairs& addAccessKey(std::string_view key, std::string_view value);
    TFormPairs& addRaw(std::string_view key, std::string_view value);
    std::string& text() { return FText; }
    // The secrets' spans as they stand when this text begins at `offset`.
    std::vector<TSecretSpan> secretsAt(std::size_t offset) const;

private:
    void start(std::string_view key);
    std::string FText;
    std::vector<TSecretSpan> FSecrets;
};
