#pragma once
// The API description for integrators, written from the service catalog, the
// answers and the error table: an OpenAPI 3.1 document (docs/openapi.json,
// served by the sandbox at /openapi.json). The readable reference (docs/api.md)
// is written in client/uApiReference.h, whose examples need the client's
// renderers. Both files in the repository are these functions' output; a test
// keeps them so.
#include <string>
#include <string_view>

// The document as docs/openapi.json holds it: its server is the sandbox on its
// default port.
std::string OpenApiJson();
// The same document naming ServerUrl as its server, for the sandbox that
// serves it.
std::string OpenApiJson(std::string_view ServerUrl);
// The URL by which a sandbox serving over TLS or not was reached, from the Host
// header it was asked with; empty when that Host cannot stand in a URL.
std::string ServedUrl(bool Tls, std::string_view Host);
