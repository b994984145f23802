#pragma once
// Keeping a call's secrets out of whatever shows or stores its exchange. The
// request holds them where the client marked them and nowhere else; the
// answer and the failure are the other side's words, which may repeat them in
// any form: as sent, decoded, percent-encoded, JSON-escaped, in a header's
// value or its name. TEchoMask finds each of those forms, however short the
// secret, and puts the placeholder of its kind in its place.
//
// Pure functions over bytes: no Qt, no storage, safe from any thread.
#include "client/uExchange.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The secret values of one exchange, as they stood on the wire.
struct TSecretValues {
    std::optional<std::string> accessKey;  // URL-encoded, as in the query or body
    std::optional<std::string> basicToken; // Base64 of "user:password"
};

// The values of the secrets marked in a record (the first of each kind).
TSecretValues SecretValuesOf(const TExchange& exchange);

// For a record as the store gives it back (its marked secrets replaced by
// their placeholders, still marked): each placeholder gets the value of its
// kind back, where `values` has one.
TExchange RestoredExchange(const TExchange& masked, const TSecretValues& values);

// The request target within a URL: from the first '/' after the authority;
// empty when the URL has no scheme.
std::string_view TargetView(std::string_view url);

// A text as the pieces it is written from: views into a record's bytes and
// placeholders, so that a body of megabytes is masked without being copied.
class TPieces {
public:
    void Add(std::string_view piece) {
        if (piece.empty())
            return;
        FParts.push_back(piece);
        FSize += piece.size();
    }
    std::size_t Size() const { return FSize; }
    const std::vector<std::string_view>& Parts() const { return FParts; }
    std::string Joined() const;

private:
    std::vector<std::string_view> FParts;
    std::size_t FSize = 0;
};

// The marked text with its secrets as placeholders, and the spans of those
// placeholders (from where the text starts) added to `spans`.
void AddMasked(TPieces& out, std::vector<TSecretSpan>& spans, const TMarkedText& in);
void AppendMasked(std::string& out, std::vector<TSecretSpan>& spans, const TMarkedText& in);

class TEchoMask {
public:
    TEchoMask() = default;
    // The forms of the access key (as sent and decoded), of the Basic token,
    // and of the "user:password" and the password it carries.
    explicit TEchoMask(const TSecretValues& values);
    explicit TEchoMask(const TExchange& exchange) : TEchoMask(SecretValuesOf(exchange)) {}

    // Adds the forms of a value in clear; an empty value has none.
    void Add(std::string_view clear, ESecret kind);

    std::string Scrubbed(std::string_view text) const;
    // `text` itself when no form occurs in it, else its scrubbed copy kept in `scratch`.
    std::string_view ScrubbedView(std::string_view text, std::string& scratch) const;
    // Adds the scrubbed text to `out`, read in one pass; whether any form was replaced.
    bool AddScrubbed(TPieces& out, std::string_view text) const;

private:
    struct TNeedle {
        std::string value;
        ESecret kind;
    };
    void AddForm(std::string form, ESecret kind);
    std::vector<TNeedle> FNeedles;
};
