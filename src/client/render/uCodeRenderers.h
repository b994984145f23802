#pragma once
// One function per language, each in its own file, spelling a decoded request.
#include "client/render/uCodeRequest.h"

#include <string>
#include <string_view>

namespace code_render {

std::string RenderPython(const TCodeRequest& request, std::string_view run);
std::string RenderJavaScript(const TCodeRequest& request, std::string_view run);
std::string RenderPhp(const TCodeRequest& request, std::string_view run);
std::string RenderCSharp(const TCodeRequest& request, std::string_view run);
std::string RenderJava(const TCodeRequest& request, std::string_view run);
std::string RenderGo(const TCodeRequest& request, std::string_view run);

} // namespace code_render
