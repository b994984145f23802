#pragma once
// What the API description says of the catalog's values, and what it makes of
// the error table: shared by the OpenAPI document and the readable reference.
#include "api/uErrorTable.h"
#include "api/uServices.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace api_description {

using V = TServiceValue;

struct TValueText {
    V value;
    const char* description;
    const char* example;
};

inline const TValueText kValues[] = {
    {V::App, "Name of the integrating application.", "Brisanto 1.0"},
    {V::AccessKey, "The line's access key (a secret).", "Kq7mTz2pLw9xRb4nHc6D"},
    {V::Line, "The sending line, digits with country and area code.", "5511999990000"},
    {V::Destiny, "The destination number, digits with country and area code.", "5511988887777"},
    {V::Reference, "Your own reference for the message; may be empty.", "pedido-42"},
    {V::Text, "The message text (UTF-8).", "Olá! Seu pedido saiu para entrega."},
    {V::Question, "The accepted answers, written [option1;option2;...].", "[1;2]"},
    {V::Protocol, "The protocol a send answered with.", "100001"},
    {V::FileType, "The file's type: PDF, PNG, JPG or JPEG.", "PDF"},
    {V::FileBase64,
     "The file's bytes in Base64, in lines of 76 characters each ended by CR LF, sent "
     "without URL encoding (the service reads it so).",
     "JVBERi0xLjQK"},
    {V::FileTitle, "The file's name as the recipient sees it.", "Danfe.pdf"},
};

inline const TValueText& TextOf(V value) {
    for (const TValueText& t : kValues)
        if (t.value == value)
            return t;
    return kValues[0];
}

// Whether the client may send the value empty: it sends every value as the
// operator typed it, empty too, but for the application's name, which it fixes.
inline bool MayBeEmpty(V value) {
    return value != V::App;
}

// The codes of the service's own refusals (answered with HTTP 200), runs of
// three or more written as a range: "100, 200, 202–205, 207, 300".
inline std::string ServiceCodesText(TService service) {
    std::vector<int> codes;
    for (const TErrorInfo* e : ErrorsOf(service))
        if (e->status == 200)
            codes.push_back(std::stoi(std::string(e->code)));
    std::string text;
    for (std::size_t i = 0; i < codes.size();) {
        std::size_t end = i + 1;
        while (end < codes.size() && codes[end] == codes[end - 1] + 1)
            ++end;
        const bool range = end - i >= 3;
        for (std::size_t j = i; j < end; j = range ? end : j + 1) {
            text += (text.empty() ? "" : ", ") + std::to_string(codes[j]);
            if (range)
                text += "–" + std::to_string(codes[end - 1]);
        }
        i = end;
    }
    return text;
}

inline const char* Method(const TServiceInfo& s) {
    return s.method == THttpMethod::Get ? "get" : "post";
}

inline std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return out;
}

} // namespace api_description
