#pragma once
// The sandbox's database: one SQLite connection behind one mutex, its schema and
// the migrations of older files, and the first state (the sample account). The
// parts of the store (uSandboxStore.h) share it; each takes the lock for what it does.
#include "uSandboxClock.h"
#include "uSandboxDb.h"

#include <cstdint>
#include <mutex>
#include <string>

// The seeded account (the window's sample settings).
inline constexpr const char* kSeedLine = "5511940001234";
inline constexpr const char* kSeedAccessKey = "Kq7mTz2pLw9xRb4nHc6D";
inline constexpr std::int64_t kSeedPurchasedCredits = 1000;

// How many accounts a test suite may make (the sample is not counted).
inline constexpr std::int64_t kDefaultMaxAccounts = 10'000;

struct TSandboxStoreOptions {
    std::string path = ":memory:";
    std::int64_t max_accounts = kDefaultMaxAccounts;
    std::int64_t send_delay_seconds = 5;
    std::int64_t question_ttl_seconds = 300;
    std::int64_t seed_credits = kSeedPurchasedCredits;
    TSandboxClock clock = SystemClockSeconds;
};

class TSandboxDatabase {
public:
    // Opens the file (or memory), refuses one that cannot be written, and makes,
    // fills or brings up to date its schema. Throws ESandboxDbError.
    explicit TSandboxDatabase(TSandboxStoreOptions options);

    const TSandboxStoreOptions& Options() const { return FOptions; }
    // The machine's clock, as the options give it.
    std::int64_t Now() const { return FOptions.clock(); }
    std::mutex& Mutex() { return FMutex; }
    // Used with Mutex() held.
    TSqliteConnection& Db() { return FDb; }

    // The sample account with its lists and unread conversations; the caller
    // holds the lock and a transaction.
    void Seed();
    // The groups and broadcast lists every account starts with; as Seed().
    void SeedLists(std::int64_t accountId);

private:
    void RefuseReadOnly();
    void CreateSchema();
    void Migrate(std::int64_t fromVersion);

    TSandboxStoreOptions FOptions;
    std::mutex FMutex;
    TSqliteConnection FDb;
};
