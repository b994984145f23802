#pragma once
// What a test, or the program it runs, left in files: read back whole, and
// searched for secrets that must never be written down.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

// The file's bytes; empty when it cannot be read.
inline std::string Slurp(const std::filesystem::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
}

// The regular files under Root that hold one of the secrets, once for each
// secret found; folders that cannot be read are passed over.
inline std::vector<std::string> FilesHolding(const std::filesystem::path& Root,
                                             const std::vector<std::string>& Secrets) {
    namespace fs = std::filesystem;
    std::vector<std::string> Found;
    std::error_code Ec;
    for (auto It = fs::recursive_directory_iterator(
             Root, fs::directory_options::skip_permission_denied, Ec);
         It != fs::recursive_directory_iterator(); It.increment(Ec)) {
        if (!It->is_regular_file(Ec))
            continue;
        const std::string Content = Slurp(It->path());
        for (const std::string& Secret : Secrets)
            if (Content.find(Secret) != std::string::npos)
                Found.push_back(It->path().string());
    }
    return Found;
}
