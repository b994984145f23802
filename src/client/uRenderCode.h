#pragma once
// A recorded exchange written out as a short program in an integrator's
// language that makes the same call: same method, address, query and form
// pairs in the same order, same content type and Basic user. The access key
// and the Basic password are read from TORVANE_ACCESS_KEY and
// TORVANE_BASIC_PASSWORD (see uRender.h) and encoded by the program the way
// the client encodes them, unless the options ask for secrets in clear. A file
// send reads its file when it runs and builds the Base64 field itself.
#include "client/uExchange.h"
#include "client/uRender.h"

#include <span>
#include <string>
#include <string_view>

enum class ECodeLanguage { Curl, Python, JavaScript, Php, CSharp, Java, Go };

struct TCodeLanguageInfo {
    ECodeLanguage language;
    std::string_view name;      // as `--code` takes it: "python"
    std::string_view title;     // as menus show it: "Python"
    std::string_view extension; // the program's file name ends so: ".py"
    std::string_view run;       // how a user runs FILE: "python3 FILE.py"
};

// curl first, then the programs in the order menus list them.
std::span<const TCodeLanguageInfo> CodeLanguages();
const TCodeLanguageInfo& CodeLanguageInfo(ECodeLanguage language);
// nullptr when no language has that name.
const TCodeLanguageInfo* FindCodeLanguage(std::string_view name);
// "curl, python, javascript, php, csharp, java, go".
std::string CodeLanguageNames();

// The program (for curl, the command of RenderCurl). `options.filePath` names
// the file a file send's program reads; empty, the title recorded in the call.
std::string RenderCode(ECodeLanguage language, const TExchange& exchange,
                       const TRenderOptions& options = {});
