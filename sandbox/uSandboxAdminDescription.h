#pragma once
// The admin API's OpenAPI document (docs/sandbox-admin.openapi.json), built into
// the program and served at /sandbox/openapi.json with the admin calls' guards
// and credentials.
#include "uSandboxConsole.h"
#include "uSandboxHttp.h"

#include <string_view>

// docs/sandbox-admin.openapi.json, written into the program at build time.
extern const TConsoleAsset kAdminDescriptionAssets[];
extern const std::size_t kAdminDescriptionAssetCount;

inline constexpr std::string_view kAdminDescriptionPath = "/sandbox/openapi.json";

// The document for GET (HEAD is answered as GET); 405 for any other method.
THttpResponse AdminDescription(const THttpRequest& request);
