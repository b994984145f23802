#include "records/uTorvane_Class_JSON_Exception.h"

#include "api/uAnswers.h"

#include <string_view>

template <> const records_detail::RecordInfo& records_detail::InfoOf<TErrorsClass>() {
    static const records_detail::FieldInfo fields[] = {
        records_detail::TextField<&TErrorsClass::FCode>(answer_key::kCode),
        records_detail::TextField<&TErrorsClass::FMessage>(answer_key::kMessage),
        records_detail::TextField<&TErrorsClass::FType>(answer_key::kType),
    };
    static const records_detail::RecordInfo info{"TErrorsClass", fields};
    return info;
}

std::unique_ptr<TErrorsClass> TErrorsClass::FromJsonString(const std::string& AJsonString) {
    return records_detail::Read<TErrorsClass>(AJsonString);
}

std::string TErrorsClass::ToJsonString() const {
    return records_detail::Write(records_detail::InfoOf<TErrorsClass>(), this);
}

template <> const records_detail::RecordInfo& records_detail::InfoOf<TRootException>() {
    static const records_detail::FieldInfo fields[] = {
        records_detail::ListField<&TRootException::FErrors>(answer_key::kErrors),
    };
    static const records_detail::RecordInfo info{"TRootException", fields};
    return info;
}

namespace {

// Where the text's last character begins: a whole UTF-8 sequence, or a single
// byte when the end is not one (a stray continuation byte counts alone).
std::size_t LastCharacterStart(std::string_view Text) {
    if (Text.empty())
        return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(Text[i]); };
    const std::size_t last = Text.size() - 1;
    std::size_t lead = last;
    while (lead > 0 && last - lead < 3 && (byte(lead) & 0xC0) == 0x80)
        --lead;
    const unsigned char b = byte(lead);
    const std::size_t length = b < 0x80             ? 1
                               : (b & 0xE0) == 0xC0 ? 2
                               : (b & 0xF0) == 0xE0 ? 3
                               : (b & 0xF8) == 0xF0 ? 4
                                                    : 1;
    return lead + length == Text.size() ? lead : last;
}

} // namespace

std::unique_ptr<TRootException> TRootException::FromJsonString(const std::string& AJsonString) {
    // An envelope whose outer braces came as square brackets: the first character
    // and the last one of the rest (whatever it is) give way to braces, so "[" alone
    // and "[]" both read as an empty envelope.
    if (!AJsonString.empty() && AJsonString.front() == '[') {
        const std::string_view rest = std::string_view(AJsonString).substr(1);
        std::string text = "{";
        text.append(rest.substr(0, LastCharacterStart(rest)));
        text += '}';
        return records_detail::Read<TRootException>(text);
    }
    return records_detail::Read<TRootException>(AJsonString);
}

std::string TRootException::ToJsonString(TDateTimeForm Form) const {
    return records_detail::Write(records_detail::InfoOf<TRootException>(), this, Form);
}
