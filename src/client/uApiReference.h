#pragma once
// The readable reference of the API (docs/api.md), written from the same tables
// as the OpenAPI document (api/uApiDescription.h), with the client's examples.
#include <string>

std::string ApiReferenceMarkdown();
