#include "client/uExchange.h"

const char* SecretPlaceholder(ESecret kind) {
    switch (kind) {
    case ESecret::AccessKey:
        return "{{TORVANE_ACCESS_KEY}}";
    case ESecret::BasicAuthorization:
        return "{{TORVANE_BASIC_AUTH}}";
    }
    return "{{TORVANE_SECRET}}";
}

std::string TMarkedText::Masked() const {
    std::string out;
    out.reserve(text.size());
    // Copies the text between spans and puts a placeholder in place of each span. This depends on
    // the spans being sorted and not overlapping. For example, "k=abc&x" with the span {2,3}
    // becomes "k={{TORVANE_ACCESS_KEY}}&x".
    std::size_t at = 0;
    for (const TSecretSpan& span : secrets) {
        out.append(text, at, span.offset - at);
        out += SecretPlaceholder(span.kind);
        at = span.offset + span.length;
    }
    out.append(text, at, std::string::npos);
    return out;
}
