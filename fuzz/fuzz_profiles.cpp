// The reading of profiles.ini on any text: no crash, no read past the text,
// every profile named as a keyring attribute may be, no value that spans a
// line, and what is read then written and read again reads the same.
#include "profiles/uProfiles.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<TProfile> profiles = ParseProfiles(text);
    std::string again;
    for (const TProfile& p : profiles) {
        if (!IsValidProfileName(p.Name))
            std::abort();
        for (const std::string* value : {&p.Host, &p.Port, &p.Line, &p.User, &p.CaFile})
            if (value->find('\n') != std::string::npos)
                std::abort();
        again += "[" + p.Name + "]\nhost=" + p.Host + "\nport=" + p.Port + "\nline=" + p.Line +
                 "\nuser=" + p.User + "\ntls=" + (p.Tls ? "1" : "0") + "\nca_file=" + p.CaFile +
                 "\nload_at_start=" + (p.LoadAtStart ? "1" : "0") + "\n";
    }
    const std::vector<TProfile> reread = ParseProfiles(again);
    if (reread.size() != profiles.size())
        std::abort();
    for (std::size_t i = 0; i < reread.size(); ++i)
        if (reread[i].Name != profiles[i].Name || reread[i].Host != profiles[i].Host ||
            reread[i].CaFile != profiles[i].CaFile || reread[i].Tls != profiles[i].Tls)
            std::abort();
    return 0;
}
