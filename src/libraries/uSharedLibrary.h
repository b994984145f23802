#pragma once
// Libraries the programs open on first use rather than at start: libcurl,
// OpenSSL and SQLite cost every start of the window tens of milliseconds of
// loading and relocation, and many starts never make a call or open the
// history. Each one is a table of private function pointers (uCurlApi.h,
// uCryptoApi.h, uSqliteApi.h) filled at once, under a lock, the first time it
// is asked for; the libraries' own names are never defined here.
#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

// A library, or one of its functions, is missing: what() names both, and the
// caller reports it as any other failure of what it was doing.
class ELibraryUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An opened library. Resolve() fills a function pointer from it; a missing
// library or function throws ELibraryUnavailable naming it. The library stays
// loaded for the rest of the program once every function was found.
class TSharedLibrary {
public:
    explicit TSharedLibrary(const char* soname);
    ~TSharedLibrary();
    TSharedLibrary(const TSharedLibrary&) = delete;
    TSharedLibrary& operator=(const TSharedLibrary&) = delete;

    template <class T> void Resolve(const char* name, T& into) {
        into = reinterpret_cast<T>(Symbol(name));
    }
    // The function prefix + name (the tables list libcurl's and SQLite's
    // functions without their prefix).
    template <class T> void Resolve(const char* prefix, const char* name, T& into) {
        Resolve((std::string(prefix) + name).c_str(), into);
    }
    // Every function was found: the library stays open when this goes.
    void Keep() { FHandle = nullptr; }

private:
    void* Symbol(const char* name) const;

    std::string FSoname;
    void* FHandle;
};

// A table of TApi's functions filled from soname by fill, every one of them
// or an ELibraryUnavailable.
template <class TApi> struct TTableOf : TApi {
    TTableOf(const char* soname, void (*fill)(TSharedLibrary&, TApi&)) {
        TSharedLibrary library(soname);
        fill(library, *this);
        library.Keep();
    }
};

// A table built on first use by TTable's constructor, from Get's arguments
// (it may throw; the next use then tries again), and kept until the program ends.
template <class TTable> class TLazyTable {
public:
    template <class... TArgs> const TTable& Get(TArgs&&... args) {
        if (const TTable* table = FTable.load(std::memory_order_acquire))
            return *table;
        std::lock_guard lock(FLock);
        if (!FStorage) {
            FStorage.emplace(std::forward<TArgs>(args)...);
            FTable.store(&*FStorage, std::memory_order_release);
        }
        return *FStorage;
    }

private:
    std::atomic<const TTable*> FTable{nullptr};
    std::mutex FLock;
    std::optional<TTable> FStorage;
};

// Defines Accessor(), the table TApi filled on first use from soname: each
// function X(name) of LIST (the table's TORVANE_..._FUNCTIONS) found as
// prefix + name.
#define TORVANE_RESOLVE_IN_TABLE(name) library.Resolve(prefix, #name, api.name);
#define TORVANE_DEFINE_TABLE(TApi, Accessor, soname, namePrefix, LIST)                             \
    const TApi& Accessor() {                                                                       \
        static TLazyTable<TTableOf<TApi>> table;                                                   \
        return table.Get(                                                                          \
            soname, +[](TSharedLibrary& library, TApi& api) {                                      \
                const char* prefix = namePrefix;                                                   \
                LIST(TORVANE_RESOLVE_IN_TABLE)                                                     \
            });                                                                                    \
    }
