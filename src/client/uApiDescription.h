#pragma once
// The API description for integrators, written from the service catalog: an
// OpenAPI 3.1 document (docs/openapi.json, served by the sandbox at
// /openapi.json) and a readable reference (docs/api.md). Both files in the
// repository are these functions' output; a test keeps them so.
#include <string>

std::string OpenApiJson();
std::string ApiReferenceMarkdown();
