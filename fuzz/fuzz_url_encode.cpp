// Any value the client encodes holds only unreserved marks, "+" and %XX, and
// the sandbox's form decoding gives the value back byte for byte.
#include "api/uUrlEncode.h"
#include "uSandboxForm.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string value(reinterpret_cast<const char*>(data), size);
    const std::string encoded = UrlEncodeValue(value);
    for (char c : encoded) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           std::strchr("!$'()*-.@_+%", c) != nullptr;
        if (!plain || c == '\0')
            std::abort();
    }
    const auto decoded = DecodeFormValue(encoded);
    if (!decoded || *decoded != value)
        std::abort();

    const auto form = ParseForm("a=" + encoded + "&b=1");
    const std::string* a = FindField(form, "a");
    if (form.problem == EFormProblem::None && (a == nullptr || *a != value))
        std::abort();
    return 0;
}
