/*
 * Stores each large history body as its own file in one folder and recycles the files of dropped
 * calls. Every name goes through PathOf, which accepts only the body-file shape that NameOf makes,
 * so spare files and arbitrary names are never opened through it. Retire renames dropped bodies
 * into a bounded pool of spares under FSpareLock. Write takes one spare back, renames it to the
 * new name and rewrites it, or falls back to a fresh file. DropOrphans clears leftover spares and
 * body files that no call names.
 */
#include "shell/uHistoryBodies.h"

#include "tools/uAsciiCase.h"
#include "tools/uPrivateFiles.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>

namespace {

// Body files of dropped calls wait under this prefix to be written over.
constexpr std::string_view kSparePrefix = "spare-";
// At most this many spares are held; Retire removes any dropped file beyond it outright.
constexpr std::size_t kMaxSpares = 32;
// A body file that no call names and is this old is no other run's call in the making.
constexpr auto kOrphanAge = std::chrono::minutes(1);

// The run is zero-padded to 16 hex digits and the seq is written in decimal; run 0x2a, seq 7, kind
// "answer" gives "000000000000002a-7.answer", well within the 64-byte buffer.
std::string NameOf(std::uint64_t run, std::int64_t seq, const char* kind) {
    char name[64];
    std::snprintf(name, sizeof name, "%016llx-%lld.%s", static_cast<unsigned long long>(run),
                  static_cast<long long>(seq), kind);
    return name;
}

// Accepts exactly NameOf's shape for the two body kinds: the first '-' at index 16 and a seq of 1
// to 18 decimal digits. Because the first '.' must be followed by "request" or "answer" and
// nothing else, names with separators or extra suffixes are rejected, and so are spare names,
// which have their dash at index 5.
bool IsBodyFileName(std::string_view name) {
    const std::size_t dash = name.find('-');
    const std::size_t dot = name.find('.');
    if (dash != 16 || dot == std::string_view::npos || dot < dash + 2 || dot - dash > 19)
        return false;
    const std::string_view kind = name.substr(dot + 1);
    if (kind != "request" && kind != "answer")
        return false;
    const auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const std::string_view run = name.substr(0, dash);
    const std::string_view seq = name.substr(dash + 1, dot - dash - 1);
    return std::all_of(run.begin(), run.end(), isHex) &&
           std::all_of(seq.begin(), seq.end(), isDigit);
}

// Writes the pieces to a new file, or over `reused`, a file of the store's that
// has just been given this path.
void WriteFile(const std::string& path, const std::vector<std::string_view>& parts, bool reused) {
    // Rewrite opens the renamed spare in place so that its existing pages are reused.
    std::FILE* file = OpenPrivateFile(path, reused ? EPrivateOpen::Rewrite : EPrivateOpen::Create);
    if (file == nullptr) {
        // errno is saved before remove, which may overwrite it.
        const int error = errno;
        // A spare that cannot be reopened is deleted so that it does not linger under the call's
        // name.
        if (reused)
            std::remove(path.c_str());
        throw std::runtime_error(path + ": " + std::strerror(error));
    }
    bool ok = true;
    std::size_t size = 0;
    for (std::string_view part : parts) {
        size += part.size();
        if (std::fwrite(part.data(), 1, part.size(), file) != part.size()) {
            ok = false;
            break;
        }
    }
    // If a write failed, this keeps the fwrite error; if only fclose fails, its own errno is
    // reported instead.
    const int error = errno;
    if (std::fclose(file) != 0 || !ok) {
        // A partial file is deleted so that Read never returns a truncated body.
        std::remove(path.c_str());
        throw std::runtime_error(path + ": " + std::strerror(ok ? errno : error));
    }
    // A reused spare may be longer than the new body, so it is cut to the bytes just written. For
    // example, a spare of 10 000 bytes rewritten with 300 ends at 300 bytes.
    if (reused) {
        std::error_code cut;
        std::filesystem::resize_file(path, size, cut);
        if (cut) {
            std::remove(path.c_str());
            throw std::runtime_error(path + ": " + cut.message());
        }
    }
}

// A missing or unreadable file gives nullopt, and Read then turns that into an empty string, so an
// empty body and an absent one look the same.
std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::FILE* file = OpenPrivateFile(path, EPrivateOpen::Read);
    if (file == nullptr)
        return std::nullopt;
    std::string bytes;
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // The size is only a reservation hint; the loop reads until EOF whatever the file holds.
    if (!error)
        bytes.reserve(size);
    char chunk[65536];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.append(chunk, got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        return std::nullopt;
    return bytes;
}

} // namespace

std::string THistoryBodies::FileName(std::int64_t seq, const char* kind) const {
    return NameOf(FRun, seq, kind);
}

std::string THistoryBodies::PathOf(std::string_view name) const {
    // An unset folder or a name without a body file's shape yields an empty path, which every
    // caller treats as no file.
    if (FFolder.empty() || !IsBodyFileName(name))
        return {};
    std::string path = FFolder;
    path += '/';
    path.append(name);
    return path;
}

void THistoryBodies::Write(const std::string& name, const std::vector<std::string_view>& parts) {
    const std::string path = PathOf(name);
    if (path.empty())
        throw std::runtime_error("no folder for the bodies");
    std::string spare;
    {
        // The lock is held only while one spare is taken, so the renaming and writing happen
        // without it.
        std::lock_guard<std::mutex> guard(FSpareLock);
        if (!FSpares.empty()) {
            spare = std::move(FSpares.back());
            FSpares.pop_back();
        }
    }
    if (!spare.empty()) {
        // The spare is moved onto the call's name first; if that rename fails, the spare is
        // deleted and a new file is made.
        if (std::rename(spare.c_str(), path.c_str()) == 0) {
            try {
                WriteFile(path, parts, true);
                // If rewriting fails, WriteFile has already removed the path, so the fresh Create
                // below starts from nothing.
                return;
            } catch (const std::exception&) {
                // Gone; a new file is made below.
            }
        } else {
            std::remove(spare.c_str());
        }
    }
    WriteFile(path, parts, false);
}

std::string THistoryBodies::Read(std::string_view name) const {
    const std::string path = PathOf(name);
    return path.empty() ? std::string() : ReadWholeFile(path).value_or(std::string());
}

bool THistoryBodies::Has(std::string_view name, std::string_view text) const {
    const std::string path = PathOf(name);
    if (path.empty())
        return false;
    const std::optional<std::string> bytes = ReadWholeFile(path);
    // The whole file is read for the search, with ASCII letters matched in either case.
    return bytes && AsciiCaseFind(*bytes, text) != std::string_view::npos;
}

void THistoryBodies::Retire(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const std::string path = PathOf(name);
        if (path.empty())
            continue;
        std::lock_guard<std::mutex> guard(FSpareLock);
        // Names beyond kMaxSpares, and spares whose rename fails, are deleted instead of kept.
        if (FSpares.size() < kMaxSpares) {
            // The spare name is "spare-" followed by NameOf with a counter per run, so it stays
            // unique within the run and never passes IsBodyFileName.
            const std::string spare =
                FFolder + "/" + std::string(kSparePrefix) + NameOf(FRun, ++FSpareCount, "spare");
            if (std::rename(path.c_str(), spare.c_str()) == 0) {
                FSpares.push_back(spare);
                continue;
            }
        }
        std::remove(path.c_str());
    }
}

void THistoryBodies::Remove(const std::vector<std::string>& names) const {
    for (const std::string& name : names) {
        const std::string path = PathOf(name);
        if (!path.empty())
            std::remove(path.c_str());
    }
}

void THistoryBodies::RemoveSpares() {
    std::lock_guard<std::mutex> guard(FSpareLock);
    for (const std::string& spare : FSpares)
        std::remove(spare.c_str());
    FSpares.clear();
}

void THistoryBodies::DropOrphans(
    const std::function<std::optional<std::vector<std::string>>()>& named) {
    if (FFolder.empty())
        return;
    std::error_code error;
    std::filesystem::directory_iterator entries(FFolder, error);
    if (error)
        return;
    // Only files last written before this moment count as orphans, which leaves bodies of calls
    // that may still be committing.
    const auto old = std::filesystem::file_time_type::clock::now() - kOrphanAge;
    std::vector<std::filesystem::path> candidates;
    for (const std::filesystem::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        // Spares outlive no run (another run's, if any, makes new files instead).
        if (name.compare(0, kSparePrefix.size(), kSparePrefix) == 0) {
            // Every file with the spare prefix is removed, whichever run made it.
            std::filesystem::remove(entry.path(), error);
            continue;
        }
        if (IsBodyFileName(name) && entry.is_regular_file(error) &&
            entry.last_write_time(error) < old && !error)
            candidates.push_back(entry.path());
    }
    if (candidates.empty())
        return;
    // The callback runs only when some old body file exists.
    const std::optional<std::vector<std::string>> names = named();
    if (!names)
        return; // a file that cannot say which bodies it names keeps them all
    const std::set<std::string> kept(names->begin(), names->end());
    for (const std::filesystem::path& path : candidates) {
        if (kept.count(path.filename().string()) == 0)
            std::filesystem::remove(path, error);
    }
}
