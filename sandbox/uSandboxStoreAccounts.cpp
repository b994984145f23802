// The accounts a test suite makes for itself, their clocks and their scheduled
// faults. The sample account is one of them, but is never removed.
#include "uSandboxStore.h"

#include <openssl/evp.h>

#include <algorithm>
#include <random>

namespace {

// Made accounts store their key as this prefix followed by the key's hash; a stored key without
// it, the sample's, is compared in clear.
constexpr std::string_view kHashPrefix = "sha256:";
// Bound on credits at creation: 0 to 1000000000 are taken, 1000000001 is refused before any lock
// is taken.
constexpr std::int64_t kMaxCredits = 1'000'000'000;
// Days from 1899-12-30 (the day count the credits answer uses) to 1970-01-01.
constexpr std::int64_t kEpochDay = 25569;

// Hashes with OpenSSL's one-shot digest and writes each byte as two lowercase hex digits, high
// nibble first, so SHA-256 gives 64 characters; a failed digest throws instead of yielding an
// empty hash.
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

// Only a length mismatch returns early; otherwise every byte's XOR is ORed into diff, so the loop
// runs the full length wherever the first difference lies.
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
    // The range 0 to size - 1 needs a non-empty alphabet; each character is an independent draw
    // from random_device.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text.push_back(alphabet[pick(source)]);
    return text;
}

// The text kept in the fault table's kind column; KindOf maps it back, so the four kinds survive
// the round trip.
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
    // Reached only for a value outside the enum's four cases.
    return "status";
}

EFaultKind KindOf(const std::string& name) {
    if (name == "error")
        return EFaultKind::Error;
    if (name == "delay")
        return EFaultKind::Delay;
    if (name == "drop")
        return EFaultKind::Drop;
    // Any unrecognised name, "status" included, reads as Status.
    return EFaultKind::Status;
}

// A fault from the columns service, remaining, kind, value, after_call and
// retry_after of `row`, from column `first` on.
TFault FaultOfRow(const TSqliteStatement& row, int first) {
    TFault fault;
    fault.service = row.column_text(first);
    // Faults reads these columns from column 0, TakeFault from column 1 because its column 0 is
    // the fault's id.
    fault.count = row.column_int(first + 1);
    fault.kind = KindOf(row.column_text(first + 2));
    fault.value = row.column_int(first + 3);
    // when is always set on read, even for a fault added with the kind's default, since AddFault
    // stored the resolved moment.
    fault.when = row.column_int(first + 4) != 0 ? EFaultWhen::After : EFaultWhen::Before;
    // A NULL retry_after leaves the optional empty.
    if (!row.column_is_null(first + 5))
        fault.retry_after = row.column_int(first + 5);
    return fault;
}

} // namespace

// For example, a stored "sha256:" plus 64 hex digits matches only a given key whose hash is those
// digits; any other stored value must equal the given key byte for byte.
bool AccessKeyMatches(std::string_view stored, std::string_view given) {
    if (stored.starts_with(kHashPrefix))
        return SameBytes(stored.substr(kHashPrefix.size()), Sha256Hex(given));
    return SameBytes(stored, given);
}

TSandboxAccount TSandboxAccounts::CreateAccount(std::optional<std::int64_t> credits, bool prepaid) {
    // With no credits given, the options' seed_credits is used, and it is checked against the same
    // range.
    const std::int64_t purchased = credits.value_or(FDatabase.Options().seed_credits);
    if (purchased < 0 || purchased > kMaxCredits)
        throw ESandboxCommandError("credits must be a whole number from 0 to " +
                                   std::to_string(kMaxCredits));
    TSandboxAccount account;
    // Only the hash is kept: the key is shown once, to whoever made the account.
    account.key = RandomText(24, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    account.purchased = purchased;
    account.control = prepaid;
    // The limit check, the search for a free line and the insert share one lock and one
    // transaction, so two creations cannot both pass the limit or take the same line.
    std::lock_guard lock(FDatabase.Mutex());
    TSqliteTransaction tx(FDatabase.Db());
    auto made = FDatabase.Db().prepare("SELECT COUNT(*) FROM account WHERE line <> ?");
    made.bind(1, kSeedLine);
    // The sample is not counted: with max_accounts 3 and three other accounts, the next creation
    // throws ESandboxAccountLimit.
    if (made.step() && made.column_int(0) >= FDatabase.Options().max_accounts)
        throw ESandboxAccountLimit("the sandbox already holds its limit of " +
                                   std::to_string(FDatabase.Options().max_accounts) +
                                   " accounts besides the sample (--max-accounts);"
                                   " delete one first");
    const std::int64_t now = FDatabase.Now();
    // Draws seven digits until a line no account has comes up; each try costs one query.
    for (;;) {
        // Lines of the sandbox's own range, so that they never name a real phone.
        account.line = "551198" + RandomText(7, "0123456789");
        auto taken = FDatabase.Db().prepare("SELECT 1 FROM account WHERE line = ?");
        taken.bind(1, account.line);
        if (!taken.step())
            break;
    }
    FDatabase.Db()
        .prepare("INSERT INTO account (line, access_key, purchased, used, control,"
                 " activation_day) VALUES (?, ?, ?, 0, ?, ?)")
        .bind(1, account.line)
        .bind(2, std::string(kHashPrefix) + Sha256Hex(account.key))
        .bind(3, purchased)
        .bind(4, prepaid ? 1 : 0)
        .bind(5, kEpochDay + now / 86400)
        .run();
    // The new account's lists are seeded inside the same transaction as its row, using the id just
    // inserted.
    FDatabase.SeedLists(FDatabase.Db().last_insert_rowid());
    tx.commit();
    // The returned account carries the machine's time; its clock_offset, used and pending_faults
    // stay at the struct's zero defaults.
    account.now = now;
    return account;
}

namespace {
// The last column sums the remaining counts of the account's faults, 0 when it has none; it
// becomes pending_faults.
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
    // For example, an offset of 3600 makes the account's clock run an hour ahead of the machine's.
    account.now = now + account.clock_offset;
    account.pending_faults = row.column_int(5);
    account.sample = account.line == kSeedLine;
    return account;
}
} // namespace

std::vector<TSandboxAccount> TSandboxAccounts::ListAccounts() {
    std::vector<TSandboxAccount> accounts;
    std::lock_guard lock(FDatabase.Mutex());
    auto query =
        FDatabase.Db().prepare(std::string(kAccountColumns) + " ORDER BY a.line <> ?, a.id");
    query.bind(1, kSeedLine);
    // Read once, so every listed clock is measured against the same machine moment.
    const std::int64_t now = FDatabase.Now();
    while (query.step())
        accounts.push_back(AccountOfRow(query, now));
    return accounts;
}

TSandboxAccount TSandboxAccounts::FindAccount(const std::string& line) {
    std::lock_guard lock(FDatabase.Mutex());
    auto query = FDatabase.Db().prepare(std::string(kAccountColumns) + " WHERE a.line = ?");
    query.bind(1, line);
    if (!query.step())
        throw ESandboxUnknownAccount("the sandbox has no line " + line);
    return AccountOfRow(query, FDatabase.Now());
}

void TSandboxAccounts::DeleteAccount(const std::string& line) {
    std::lock_guard lock(FDatabase.Mutex());
    TSqliteTransaction tx(FDatabase.Db());
    // An unknown line throws here, before the sample check.
    const std::int64_t id = LineAccountId(line);
    if (line == kSeedLine)
        throw ESandboxCommandError("the sample account " + line + " cannot be deleted");
    // Sends, incoming messages, lists and faults go before the account row, all in one
    // transaction.
    for (const char* sql :
         {"DELETE FROM send WHERE account_id = ?", "DELETE FROM incoming WHERE account_id = ?",
          "DELETE FROM list_entry WHERE account_id = ?", "DELETE FROM fault WHERE account_id = ?",
          "DELETE FROM account WHERE id = ?"})
        FDatabase.Db().prepare(sql).bind(1, id).run();
    tx.commit();
}

TSandboxAccount TSandboxAccounts::AdvanceClock(const std::string& line, std::int64_t seconds) {
    // Ten years at most at once; the clock never goes back.
    if (seconds < 0 || seconds > 315'360'000)
        throw ESandboxCommandError("the clock moves forward by 0 to 315360000 seconds");
    {
        std::lock_guard lock(FDatabase.Mutex());
        TSqliteTransaction tx(FDatabase.Db());
        const std::int64_t id = LineAccountId(line);
        // Dates past year 9999 cannot be written in the answers' form.
        const std::int64_t now = AccountNow(id);
        const std::int64_t last = LastClockSecond();
        // Compared as a gap to avoid adding to now: 100 seconds short of last, 100 is taken and
        // 101 refused; the message clamps a negative gap to 0.
        if (seconds > last - now)
            throw ESandboxCommandError(
                "the clock of " + line + " cannot go past " + FormatLocalDateTime(last) +
                ": it is at " + FormatLocalDateTime(now) + ", " +
                std::to_string(std::max<std::int64_t>(last - now, 0)) + " seconds before it");
        // The offset accumulates, so two advances of 60 leave the account 120 seconds ahead.
        FDatabase.Db()
            .prepare("UPDATE account SET clock_offset = clock_offset + ? WHERE id = ?")
            .bind(1, seconds)
            .bind(2, id)
            .run();
        // Settles only this account, at its new clock, so sends that came due during the jump are
        // delivered before the commit.
        Settle(AccountNow(id), id);
        tx.commit();
    }
    // Called after the block has ended, because FindAccount takes the lock itself.
    return FindAccount(line);
}

void TSandboxAccounts::AddFault(const std::string& line, const TFault& fault) {
    // Other fields are stored as given; only count is bounded here.
    if (fault.count < 1 || fault.count > 1'000'000)
        throw ESandboxCommandError("count must be a whole number from 1 to 1000000");
    std::lock_guard lock(FDatabase.Mutex());
    TSqliteTransaction tx(FDatabase.Db());
    const std::int64_t id = LineAccountId(line);
    auto insert = FDatabase.Db().prepare(
        "INSERT INTO fault (account_id, service, kind, value, remaining, after_call,"
        " retry_after) VALUES (?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, id)
        .bind(2, fault.service)
        .bind(3, KindName(fault.kind))
        .bind(4, fault.value)
        .bind(5, fault.count)
        .bind(6, fault.When() == EFaultWhen::After ? 1 : 0);
    // A missing retry_after is stored as NULL, which FaultOfRow reads back as none.
    if (fault.retry_after)
        insert.bind(7, *fault.retry_after);
    else
        insert.bind_null(7);
    insert.run();
    tx.commit();
}

std::vector<TFault> TSandboxAccounts::Faults(const std::string& line) {
    std::vector<TFault> faults;
    std::lock_guard lock(FDatabase.Mutex());
    const std::int64_t id = LineAccountId(line);
    auto query = FDatabase.Db().prepare("SELECT service, remaining, kind, value, after_call,"
                                        " retry_after FROM fault WHERE account_id = ? ORDER BY id");
    query.bind(1, id);
    while (query.step())
        faults.push_back(FaultOfRow(query, 0));
    return faults;
}

void TSandboxAccounts::ClearFaults(const std::string& line) {
    std::lock_guard lock(FDatabase.Mutex());
    TSqliteTransaction tx(FDatabase.Db());
    FDatabase.Db()
        .prepare("DELETE FROM fault WHERE account_id = ?")
        .bind(1, LineAccountId(line))
        .run();
    tx.commit();
}

std::optional<TFault> TSandboxAccounts::TakeFault(const std::string& line,
                                                  std::string_view service) {
    // The oldest fault of the line that names this service or "*"; a specific fault and a wildcard
    // one compete only by age.
    const char* const kNext =
        "SELECT f.id, f.service, f.remaining, f.kind, f.value, f.after_call, f.retry_after"
        " FROM fault f"
        " JOIN account a ON a.id = f.account_id"
        " WHERE a.line = ? AND (f.service = ? OR f.service = '*') ORDER BY f.id LIMIT 1";
    std::lock_guard lock(FDatabase.Mutex());
    {
        // Most calls have no fault waiting: they cost one read and no write lock.
        auto& peek = FDatabase.Db().cached(kNext);
        TSqliteUse use(peek);
        peek.bind(1, line).bind(2, service);
        if (!peek.step())
            return std::nullopt;
    }
    TSqliteTransaction tx(FDatabase.Db());
    std::int64_t id = 0;
    TFault fault;
    {
        auto& next = FDatabase.Db().cached(kNext);
        TSqliteUse use(next);
        next.bind(1, line).bind(2, service);
        // The same query runs again inside the transaction, and the id and values used come from
        // this read.
        if (!next.step())
            return std::nullopt;
        id = next.column_int(0);
        fault = FaultOfRow(next, 1);
    }
    // The last remaining use deletes the row, earlier ones decrement it; a fault added with count
    // 3 answers three calls and is then gone.
    if (fault.count <= 1)
        FDatabase.Db().prepare("DELETE FROM fault WHERE id = ?").bind(1, id).run();
    else
        FDatabase.Db()
            .prepare("UPDATE fault SET remaining = remaining - 1 WHERE id = ?")
            .bind(1, id)
            .run();
    tx.commit();
    // The returned count is the single call this fault acts on, not what remains.
    fault.count = 1;
    return fault;
}
