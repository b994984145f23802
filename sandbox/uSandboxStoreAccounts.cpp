// The accounts a test suite makes for itself, their clocks and their scheduled
// faults. The sample account is one of them, but is never removed.
#include "uSandboxStore.h"

#include <openssl/evp.h>

#include <algorithm>
#include <random>

namespace {

constexpr std::string_view kHashPrefix = "sha256:";
constexpr std::int64_t kMaxCredits = 1'000'000'000;
// Days from 1899-12-30 (the day count the credits answer uses) to 1970-01-01.
constexpr std::int64_t kEpochDay = 25569;

std::string Sha256Hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        throw ESandboxDbError("cannot hash an access key");
    static const char* const kHex = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 15]);
    }
    return hex;
}

bool SameBytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Letters and digits from the system's random source.
std::string RandomText(std::size_t length, std::string_view alphabet) {
    std::random_device source;
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text.push_back(alphabet[pick(source)]);
    return text;
}

const char* KindName(EFaultKind kind) {
    switch (kind) {
    case EFaultKind::Status:
        return "status";
    case EFaultKind::Error:
        return "error";
    case EFaultKind::Delay:
        return "delay";
    case EFaultKind::Drop:
        return "drop";
    }
    return "status";
}

EFaultKind KindOf(const std::string& name) {
    if (name == "error")
        return EFaultKind::Error;
    if (name == "delay")
        return EFaultKind::Delay;
    if (name == "drop")
        return EFaultKind::Drop;
    return EFaultKind::Status;
}

} // namespace

bool AccessKeyMatches(std::string_view stored, std::string_view given) {
    if (stored.starts_with(kHashPrefix))
        return SameBytes(stored.substr(kHashPrefix.size()), Sha256Hex(given));
    return SameBytes(stored, given);
}

std::int64_t TSandboxStore::LineAccountId(const std::string& line) {
    auto query = db_.prepare("SELECT id FROM account WHERE line = ?");
    query.bind(1, line);
    if (!query.step())
        throw ESandboxUnknownAccount("the sandbox has no line " + line);
    return query.column_int(0);
}

TSandboxAccount TSandboxStore::CreateAccount(std::optional<std::int64_t> credits, bool prepaid) {
    const std::int64_t purchased = credits.value_or(options_.seed_credits);
    if (purchased < 0 || purchased > kMaxCredits)
        throw ESandboxCommandError("credits must be a whole number from 0 to " +
                                   std::to_string(kMaxCredits));
    TSandboxAccount account;
    // Only the hash is kept: the key is shown once, to whoever made the account.
    account.key = RandomText(24, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    account.purchased = purchased;
    account.control = prepaid;
    std::lock_guard lock(mutex_);
    TSqliteTransaction tx(db_);
    auto made = db_.prepare("SELECT COUNT(*) FROM account WHERE line <> ?");
    made.bind(1, kSeedLine);
    if (made.step() && made.column_int(0) >= options_.max_accounts)
        throw ESandboxAccountLimit("the sandbox already holds its limit of " +
                                   std::to_string(options_.max_accounts) +
                                   " accounts besides the sample (--max-accounts);"
                                   " delete one first");
    const std::int64_t now = options_.clock();
    for (;;) {
        // Lines of the sandbox's own range, so that they never name a real phone.
        account.line = "551198" + RandomText(7, "0123456789");
        auto taken = db_.prepare("SELECT 1 FROM account WHERE line = ?");
        taken.bind(1, account.line);
        if (!taken.step())
            break;
    }
    db_.prepare("INSERT INTO account (line, access_key, purchased, used, control,"
                " activation_day) VALUES (?, ?, ?, 0, ?, ?)")
        .bind(1, account.line)
        .bind(2, std::string(kHashPrefix) + Sha256Hex(account.key))
        .bind(3, purchased)
        .bind(4, prepaid ? 1 : 0)
        .bind(5, kEpochDay + now / 86400)
        .run();
    SeedLists(db_.last_insert_rowid());
    tx.commit();
    account.now = now;
    return account;
}

namespace {
const char* const kAccountColumns =
    "SELECT a.line, a.purchased, a.used, a.control, a.clock_offset,"
    " (SELECT COALESCE(SUM(remaining), 0) FROM fault f WHERE f.account_id = a.id)"
    " FROM account a";

// An account from a row of kAccountColumns, its clock read against `now`.
TSandboxAccount AccountOfRow(const TSqliteStatement& row, std::int64_t now) {
    TSandboxAccount account;
    account.line = row.column_text(0);
    account.purchased = row.column_int(1);
    account.used = row.column_int(2);
    account.control = row.column_int(3) != 0;
    account.clock_offset = row.column_int(4);
    account.now = now + account.clock_offset;
    account.pending_faults = row.column_int(5);
    account.sample = account.line == kSeedLine;
    return account;
}
} // namespace

std::vector<TSandboxAccount> TSandboxStore::ListAccounts() {
    std::vector<TSandboxAccount> accounts;
    std::lock_guard lock(mutex_);
    auto query = db_.prepare(std::string(kAccountColumns) + " ORDER BY a.line <> ?, a.id");
    query.bind(1, kSeedLine);
    const std::int64_t now = options_.clock();
    while (query.step())
        accounts.push_back(AccountOfRow(query, now));
    return accounts;
}

TSandboxAccount TSandboxStore::FindAccount(const std::string& line) {
    std::lock_guard lock(mutex_);
    auto query = db_.prepare(std::string(kAccountColumns) + " WHERE a.line = ?");
    query.bind(1, line);
    if (!query.step())
        throw ESandboxUnknownAccount("the sandbox has no line " + line);
    return AccountOfRow(query, options_.clock());
}

void TSandboxStore::DeleteAccount(const std::string& line) {
    std::lock_guard lock(mutex_);
    TSqliteTransaction tx(db_);
    const std::int64_t id = LineAccountId(line);
    if (line == kSeedLine)
        throw ESandboxCommandError("the sample account " + line + " cannot be deleted");
    for (const char* sql :
         {"DELETE FROM send WHERE account_id = ?", "DELETE FROM incoming WHERE account_id = ?",
          "DELETE FROM list_entry WHERE account_id = ?", "DELETE FROM fault WHERE account_id = ?",
          "DELETE FROM account WHERE id = ?"})
        db_.prepare(sql).bind(1, id).run();
    tx.commit();
}

TSandboxAccount TSandboxStore::AdvanceClock(const std::string& line, std::int64_t seconds) {
    // Ten years at most at once; the clock never goes back.
    if (seconds < 0 || seconds > 315'360'000)
        throw ESandboxCommandError("the clock moves forward by 0 to 315360000 seconds");
    {
        std::lock_guard lock(mutex_);
        TSqliteTransaction tx(db_);
        const std::int64_t id = LineAccountId(line);
        // Dates past year 9999 cannot be written in the answers' form.
        const std::int64_t now = AccountNow(id);
        const std::int64_t last = LastClockSecond();
        if (seconds > last - now)
            throw ESandboxCommandError("the clock of " + line + " cannot go past " +
                                       FormatLocalDateTime(last) + ": it is at " +
                                       FormatLocalDateTime(now) + ", " +
                                       std::to_string(std::max<std::int64_t>(last - now, 0)) +
                                       " seconds before it");
        db_.prepare("UPDATE account SET clock_offset = clock_offset + ? WHERE id = ?")
            .bind(1, seconds)
            .bind(2, id)
            .run();
        Settle(AccountNow(id), id);
        tx.commit();
    }
    return FindAccount(line);
}

void TSandboxStore::AddFault(const std::string& line, const TFault& fault) {
    if (fault.count < 1 || fault.count > 1'000'000)
        throw ESandboxCommandError("count must be a whole number from 1 to 1000000");
    std::lock_guard lock(mutex_);
    TSqliteTransaction tx(db_);
    const std::int64_t id = LineAccountId(line);
    db_.prepare("INSERT INTO fault (account_id, service, kind, value, remaining)"
                " VALUES (?, ?, ?, ?, ?)")
        .bind(1, id)
        .bind(2, fault.service)
        .bind(3, KindName(fault.kind))
        .bind(4, fault.value)
        .bind(5, fault.count)
        .run();
    tx.commit();
}

std::vector<TFault> TSandboxStore::Faults(const std::string& line) {
    std::vector<TFault> faults;
    std::lock_guard lock(mutex_);
    const std::int64_t id = LineAccountId(line);
    auto query = db_.prepare(
        "SELECT service, remaining, kind, value FROM fault WHERE account_id = ? ORDER BY id");
    query.bind(1, id);
    while (query.step())
        faults.push_back({query.column_text(0), query.column_int(1), KindOf(query.column_text(2)),
                          query.column_int(3)});
    return faults;
}

void TSandboxStore::ClearFaults(const std::string& line) {
    std::lock_guard lock(mutex_);
    TSqliteTransaction tx(db_);
    db_.prepare("DELETE FROM fault WHERE account_id = ?").bind(1, LineAccountId(line)).run();
    tx.commit();
}

std::optional<TFault> TSandboxStore::TakeFault(const std::string& line, std::string_view service) {
    const char* const kNext =
        "SELECT f.id, f.service, f.remaining, f.kind, f.value FROM fault f"
        " JOIN account a ON a.id = f.account_id"
        " WHERE a.line = ? AND (f.service = ? OR f.service = '*') ORDER BY f.id LIMIT 1";
    std::lock_guard lock(mutex_);
    {
        // Most calls have no fault waiting: they cost one read and no write lock.
        auto& peek = db_.cached(kNext);
        TSqliteUse use(peek);
        peek.bind(1, line).bind(2, service);
        if (!peek.step())
            return std::nullopt;
    }
    TSqliteTransaction tx(db_);
    std::int64_t id = 0;
    TFault fault;
    {
        auto& next = db_.cached(kNext);
        TSqliteUse use(next);
        next.bind(1, line).bind(2, service);
        if (!next.step())
            return std::nullopt;
        id = next.column_int(0);
        fault = {next.column_text(1), next.column_int(2), KindOf(next.column_text(3)),
                 next.column_int(4)};
    }
    if (fault.count <= 1)
        db_.prepare("DELETE FROM fault WHERE id = ?").bind(1, id).run();
    else
        db_.prepare("UPDATE fault SET remaining = remaining - 1 WHERE id = ?").bind(1, id).run();
    tx.commit();
    fault.count = 1;
    return fault;
}
