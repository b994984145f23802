// The sandbox's reading of a request's form text and of the values in it, and
// of the admin calls' JSON bodies, takes any bytes: it either yields fields or
// names a problem, and never crashes.
#include "api/uServices.h"
#include "uSandboxAdmin.h"
#include "uSandboxForm.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const TFormParse form = ParseForm(text, {"stream"});
    std::size_t pairs = 0;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            ++pairs;
        start = end + 1;
    }
    // The field cap holds whatever the text, and only a text over it is refused for it.
    if (form.fields.size() > kMaxFormFields)
        std::abort();
    if (form.problem == EFormProblem::TooManyFields && pairs <= kMaxFormFields)
        std::abort();
    if (form.problem == EFormProblem::None && form.fields.size() != pairs)
        std::abort();
    if (form.problem == EFormProblem::None) {
        for (const TFormField& f : form.fields) {
            if (f.key != "stream" && !IsValidUtf8(f.value))
                std::abort();
            if (f.key == "stream") {
                if (f.value.find_first_of("\r\n") != std::string::npos)
                    std::abort();
                if (const auto bytes = DecodeBase64(f.value)) {
                    // Whatever decodes must survive a round trip (the decoder
                    // may take non-zero padding bits, the encoder never writes them).
                    if (DecodeBase64(EncodeBase64(*bytes)) != bytes)
                        std::abort();
                    (void)ContentMatchesType(*bytes, "PDF");
                }
            }
            if (const auto options = ParseQuestionOptions(f.value))
                for (const std::string& o : *options)
                    if (o.empty() || !AnswerMatchesOptions(o, *options))
                        std::abort();
        }
    }

    for (const EAdminBody kind :
         {EAdminBody::Account, EAdminBody::Clock, EAdminBody::Fault, EAdminBody::Incoming}) {
        try {
            const TAdminBody body = ReadAdminBody(kind, text);
            if (kind == EAdminBody::Fault &&
                ((body.fault.service != "*" && !FindServiceByName(body.fault.service)) ||
                 body.fault.count < 1 ||
                 (body.fault.kind == EFaultKind::Error && !ServiceErrorByCode(body.fault.value)) ||
                 RefuseFault(body.fault) ||
                 (body.fault.retry_after &&
                  (*body.fault.retry_after < 0 || *body.fault.retry_after > 86'400))))
                std::abort();
            if (kind == EAdminBody::Clock && body.advance < 0)
                std::abort();
            if (body.credits && *body.credits < 0)
                std::abort();
        } catch (const EAdminBodyError&) {
        }
    }
    return 0;
}
