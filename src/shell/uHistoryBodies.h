#pragma once
// The folder of the history's large bodies ("history-bodies" beside the
// database): one file per body, named for its call, each written once in one
// go and dropped whole with its call. A file dropped is kept for a while as a
// spare, to be written over by the next body: the system has its pages at
// hand, where a new file needs them found.
//
// A name is used only when it has a body file's shape, so that a damaged or
// made-up database cannot point the store anywhere else; no file is opened
// through a link.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class THistoryBodies {
public:
    explicit THistoryBodies(std::uint64_t run) : FRun(run) {}

    // Set once, before any other use; empty: the bodies stay in the database.
    void SetFolder(std::string folder) { FFolder = std::move(folder); }
    const std::string& Folder() const { return FFolder; }

    // "<run in hex>-<seq>.request" or ".answer".
    std::string FileName(std::int64_t seq, const char* kind) const;

    // Writes the pieces as body file `name`; throws when it cannot.
    void Write(const std::string& name, const std::vector<std::string_view>& parts);
    // The file's bytes; empty when there is none by that name.
    std::string Read(std::string_view name) const;
    // Whether file `name` holds `text`, ASCII letters matched in either case.
    bool Has(std::string_view name, std::string_view text) const;

    // Body files of dropped calls: kept as spares, or removed.
    void Retire(const std::vector<std::string>& names);
    void Remove(const std::vector<std::string>& names) const;
    void RemoveSpares();
    // Removes the spares of earlier runs, and the body files older than a
    // minute that no call names: those were left by a run that stopped
    // between writing one and committing its call. `named` gives the names
    // the calls hold, or nullopt when it cannot say (then all are kept).
    void DropOrphans(const std::function<std::optional<std::vector<std::string>>()>& named);

private:
    std::string PathOf(std::string_view name) const;

    const std::uint64_t FRun;
    std::string FFolder;
    std::mutex FSpareLock;
    std::vector<std::string> FSpares;
    std::int64_t FSpareCount = 0;
};
