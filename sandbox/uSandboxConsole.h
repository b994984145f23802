#pragma once
// The operator console in the browser: a page, its style and its script built
// into the program, the state they show (JSON) and the actions they post.
#include "uSandboxHttp.h"

#include <cstddef>

struct TConsoleAsset {
    const char* name; // file name under sandbox/console/
    const unsigned char* data;
    std::size_t size;
};

// The files of sandbox/console/, written into the program at build time.
extern const TConsoleAsset kConsoleAssets[];
extern const std::size_t kConsoleAssetCount;

// Serves "/console", "/console/" and everything below it; the server has
// already checked the Basic credentials.
THttpResponse HandleConsole(TSandboxStore& store, const THttpRequest& request);

// Whether a request comes from a page of the console's own origin: its Origin,
// or its Referer when it has no Origin, names the request's Host over the
// connection's own scheme (https when it came over TLS, http otherwise).
bool IsSameOrigin(const THttpRequest& request);
