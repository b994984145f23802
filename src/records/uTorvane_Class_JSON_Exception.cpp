#include "records/uTorvane_Class_JSON_Exception.h"

template <> const records_detail::RecordInfo& records_detail::InfoOf<TErrorsClass>() {
    static const records_detail::FieldInfo fields[] = {
        records_detail::TextField<&TErrorsClass::FCode>("code"),
        records_detail::TextField<&TErrorsClass::FMessage>("message"),
        records_detail::TextField<&TErrorsClass::FType>("type"),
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
        records_detail::ListField<&TRootException::FErrors>("errors"),
    };
    static const records_detail::RecordInfo info{"TRootException", fields};
    return info;
}

std::unique_ptr<TRootException> TRootException::FromJsonString(const std::string& AJsonString) {
    // An envelope whose outer braces came as square brackets: the first character
    // and the last one of the rest (whatever it is) give way to braces, so "[" alone
    // and "[]" both read as an empty envelope.
    if (!AJsonString.empty() && AJsonString.front() == '[') {
        std::string text = "{";
        if (AJsonString.size() > 1)
            text.append(AJsonString, 1, AJsonString.size() - 2);
        text += '}';
        return records_detail::Read<TRootException>(text);
    }
    return records_detail::Read<TRootException>(AJsonString);
}

std::string TRootException::ToJsonString() const {
    return records_detail::Write(records_detail::InfoOf<TRootException>(), this);
}
