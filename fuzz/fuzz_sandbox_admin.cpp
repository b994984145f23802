// The admin API's handling of a JSON body, with a store in memory behind it:
// whatever the bytes, the call is answered (never a crash, however deep the
// nesting), refused only with 400, 404 or 409, and the answer is a JSON object
// in valid UTF-8 that names its error when it refuses.
#include "api/uUtf8.h"
#include "uSandboxAdmin.h"
#include "uSandboxStore.h"

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

TSandboxStore& Store() {
    static TSandboxStore store([] {
        TSandboxStoreOptions options;
        options.max_accounts = 20;
        return options;
    }());
    return store;
}

// The first byte picks the call the rest is the body of.
const char* PathOf(std::uint8_t pick) {
    static const std::string line = std::string("/sandbox/accounts/") + kSeedLine;
    static const std::string paths[] = {"/sandbox/accounts", line + "/clock", line + "/faults",
                                        line + "/incoming", "/sandbox/accounts/5511000000000/clock"};
    return paths[pick % 5].c_str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    static unsigned runs = 0;
    // The store would otherwise only grow: accounts, faults and messages.
    if (++runs % 512 == 0)
        Store().Reset();
    THttpRequest request;
    request.method = "POST";
    request.path = PathOf(data[0]);
    request.headers = {{"Content-Type", "application/json"}};
    request.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    const THttpResponse response = HandleSandboxAdmin(Store(), request);

    const int status = response.status;
    if (status != 200 && status != 201 && status != 400 && status != 404 && status != 409)
        std::abort();
    if (!IsValidUtf8(response.body))
        std::abort();
    rapidjson::Document answer;
    answer.Parse(response.body.c_str(), response.body.size());
    if (answer.HasParseError() || !answer.IsObject())
        std::abort();
    if (status >= 400 && !(answer.HasMember("error") && answer["error"].IsString()))
        std::abort();
    return 0;
}
