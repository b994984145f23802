#include "uSandboxAdminDescription.h"

#include "uSandboxJsonWriter.h"

THttpResponse AdminDescription(const THttpRequest& request) {
    // Like every admin answer, never kept by a cache: it changes with the program.
    const sandbox_json::THeaders headers = {{"Cache-Control", "no-store"}};
    if (request.method != "GET")
        return sandbox_json::MethodNotAllowed("GET, HEAD", headers);
    const TConsoleAsset& document = kAdminDescriptionAssets[0];
    return sandbox_json::Answer(
        200, std::string(reinterpret_cast<const char*>(document.data), document.size), headers);
}
