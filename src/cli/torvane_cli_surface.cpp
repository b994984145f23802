// torvane-cli-surface: writes, at build time, what the package ships beside
// `torvane` from its option table: the bash completion, and the man page from
// its template (src/cli/torvane.1.in).
//   torvane-cli-surface completion OUT
//   torvane-cli-surface man TEMPLATE OUT
#include "cli/uCliOptions.h"
#include "tools/uFile.h"

#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
    const std::vector<std::string> Args(argv + 1, argv + argc);
    try {
        std::string Text;
        if (Args.size() == 2 && Args[0] == "completion")
            Text = CompletionScript();
        else if (Args.size() == 3 && Args[0] == "man")
            Text = ManualPage(TFile::ReadRegular(Args[1], 1024 * 1024, "1 MiB"));
        else {
            std::cerr << "usage: torvane-cli-surface completion OUT | man TEMPLATE OUT\n";
            return 64;
        }
        std::ofstream Out(Args.back(), std::ios::binary | std::ios::trunc);
        Out << Text;
        if (!Out.flush()) {
            std::cerr << "torvane-cli-surface: cannot write " << Args.back() << "\n";
            return 1;
        }
        return 0;
    } catch (const std::exception& E) {
        std::cerr << "torvane-cli-surface: " << E.what() << "\n";
        return 1;
    }
}
