/*
 * Turns the sandbox's command line into actions. RunSandboxCommand looks at the first word and
 * hands the rest to a command. Each command parses its words with ParseArgs or ParseOptions, opens
 * a TSandboxStore on the database named by --db or the default path, calls one store method and
 * prints one result line on `out`. Serve does more: it builds the server options, chooses the TLS
 * files, sets up the signal handler before the server exists, then binds and runs until stopped.
 * Command-line mistakes are thrown as EUsageError and end with status 2; any other exception ends
 * with status 1.
 */
#include "uSandboxCommand.h"

#include "api/uServices.h"
#include "api/uSettingNames.h"

#include "uSandboxAdmin.h"
#include "uSandboxCert.h"
#include "uSandboxConsole.h"
#include "uSandboxJsonWriter.h"
#include "uSandboxServer.h"
#include "uSandboxSignals.h"
#include "uSandboxStore.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <utility>

namespace {

// Help text. It goes to `out` with status 0 for --help, -h or help, and to `err` with status 2
// when no arguments are given at all.
const char* const kUsage = R"(Usage:
  torvane-sandbox serve [--port 13005] [--listen 127.0.0.1] [--db PATH]
                        [--send-delay SECONDS] [--question-ttl SECONDS]
                        [--tls [--tls-cert FILE --tls-key FILE]] [--allow-host NAME]...
                        [--max-accounts N]
  torvane-sandbox incoming --from PHONE --text TEXT [--line LINE] [--db PATH]
  torvane-sandbox answer --protocol PROTOCOL --text TEXT [--db PATH]
  torvane-sandbox reset [--db PATH]
  torvane-sandbox account new [--credits N] [--json] [--max-accounts N] [--db PATH]
  torvane-sandbox account list [--db PATH]
  torvane-sandbox account delete LINE [--db PATH]
  torvane-sandbox account messages LINE [--limit N] [--db PATH]
  torvane-sandbox clock advance LINE SECONDS [--db PATH]
  torvane-sandbox fault add LINE --service NAME --count N
                  (--status S | --error CODE | --delay-ms MS | --drop)
                  [--when before|after] [--retry-after SECONDS] [--db PATH]
  torvane-sandbox --help | --version

The local messaging service that the window talks to. It serves the nine
services over HTTP with Basic credentials from TORVANE_BASIC_USER and
TORVANE_BASIC_PASSWORD (default user / zqv).

serve         listen for requests (default 127.0.0.1:13005; --port 0 picks a free
              port). The port is printed as "listening on HOST:PORT".
              --send-delay: seconds until a send counts as sent (default 5).
              --question-ttl: seconds a sent question waits for its answer (default 300).
              The operator console is at http://HOST:PORT/console/ (same credentials).
              --tls: HTTPS only, with the certificate and key given, or else
              with a self-signed one for localhost, 127.0.0.1 and ::1 made on
              first start in $XDG_DATA_HOME/torvane-sandbox/ (its path and
              SHA-256 fingerprint are printed; trust it with TORVANE_CA_FILE).
              Requests must name the sandbox as 127.0.0.1, localhost, [::1] or
              the --listen address (with or without the port); any other Host
              gets 421, so that a web page cannot reach it under its own name.
              --allow-host NAME (repeatable): a further name to answer to, such
              as the machine's name for a sandbox shared on the network.
              --max-accounts N: how many accounts test suites may make besides
              the sample (default 10000, at most 1000000); one more is refused.
incoming      a person writes TEXT to the line (the sample's unless --line) from
              PHONE; it shows up once in the new conversations.
answer        the destination of question PROTOCOL answers TEXT.
reset         puts the database back to its first state (the sample account,
              its groups, broadcast lists and three unread conversations).
account new   makes an account of its own for a test suite (1000 credits unless
              --credits) and prints its line and access key (--json: as JSON).
              The key is shown only here. Refused once the database holds
              --max-accounts accounts besides the sample (default 10000).
account list  the accounts with their credits, clocks and pending faults.
account delete  removes an account and everything it sent and received.
account messages  every send of the account, newest first, as JSON (at most
              --limit, default 1000; "more" tells whether older ones were left out).
clock advance moves the account's clock forward: pending sends become sent,
              questions past their time-out expire, answering destinations answer.
fault add     the account's next N calls of service NAME ("*": any) answer with
              status S and an empty body, with the service's error CODE, after
              MS milliseconds, or not at all (the connection is closed).
              --when before: the call is not processed (no credit used, nothing
              stored); --when after: it is processed as usual, then its answer
              is replaced, delayed or dropped. A delay before the call holds it
              that long before it is processed. Default: after for --delay-ms,
              before for the others. --retry-after N (with --status 429 or 503):
              the answer carries Retry-After: N.
These work on the database while the server runs; the server sees them on its
next call. Scripts can do the same over HTTP under /sandbox/ (see README).

--db PATH     the database (default $XDG_DATA_HOME/torvane-sandbox/sandbox.db,
              created and filled on first use); ":memory:" keeps it in memory.

Sample account: line 5511940001234, access key Kq7mTz2pLw9xRb4nHc6D, 1000 credits.
Groups 1001 and 1002 and broadcast lists 2001 and 2002 are valid destinations.
Destinations that answer questions by themselves once the question is sent:
  5511900000001  answers with the first accepted option
  5511900000002  answers with a text that is not an accepted option
  5511900000003  never answers (the question expires)
Destinations that never receive: every message, file or question to
  5511900000004  fails delivery (message search answers "error": "true")
  5511900000005  is never delivered (stays pending, whatever the clock)
Date-times in answers are the machine's local wall-clock time, without a zone.
)";

// Marks mistakes in the command line itself, as opposed to failures of the store or server.
// RunSandboxCommand catches it before std::exception, so only these get status 2 and the pointer
// to --help.
class EUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using TOptions = std::map<std::string, std::string>;

// Returns nullopt only when the option was not given. An option given with an empty value comes
// back as an empty string.
std::optional<std::string> Get(const TOptions& options, const std::string& name) {
    const auto found = options.find(name);
    if (found == options.end())
        return std::nullopt;
    return found->second;
}

// The message names the command and the option, e.g. "incoming needs --text".
std::string Require(const TOptions& options, const std::string& name, const std::string& command) {
    auto value = Get(options, name);
    if (!value)
        throw EUsageError(command + " needs " + name);
    return *value;
}

// Parses with std::from_chars, and the whole text must be consumed. "12x" stops early, "+5" is
// refused because from_chars takes no plus sign, and a value past int64 gives result_out_of_range.
// Any of these, or a value outside [low, high], throws. For example, Number("70000", "--port", 0,
// 65535) says "--port must be a whole number from 0 to 65535, not '70000'".
std::int64_t Number(const std::string& text, const std::string& name, std::int64_t low,
                    std::int64_t high) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low ||
        value > high)
        throw EUsageError(name + " must be a whole number from " + std::to_string(low) + " to " +
                          std::to_string(high) + ", not '" + text + "'");
    return value;
}

// A path given with --db is used exactly as written, with no folder made for it, which is how
// ":memory:" passes through. Only the default path gets its parent folder created; a failure there
// throws std::filesystem_error and ends with status 1.
std::string DatabasePath(const TOptions& options) {
    if (auto path = Get(options, "--db"))
        return *path;
    const std::string path = DefaultDatabasePath();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    return path;
}

// Positional arguments after the command words, then options; flags take no value.
struct TArgs {
    // The first `positional` bare words after the command words, in order.
    std::vector<std::string> positional;
    // Option name to value. When an option is repeated, its last value wins.
    TOptions options;
    // Switches that were present, in order and with repeats kept; Flag only asks whether a name
    // occurs.
    std::vector<std::string> flags;
    bool Flag(const std::string& name) const {
        return std::find(flags.begin(), flags.end(), name) != flags.end();
    }
};

// `words` is the number of leading words that name the command, used only in messages.
// `positional` is the exact number of bare arguments required. For
// ["account","delete","L","--db","x"] with words 2 and positional 1, the result is command
// "account delete", positional ["L"], options {--db: x}. A surplus bare word falls into the option
// loop and is reported as an unknown option.
TArgs ParseArgs(const std::vector<std::string>& args, std::size_t words, std::size_t positional,
                const std::vector<std::string>& known, const std::vector<std::string>& flags) {
    std::string command;
    for (std::size_t i = 0; i < words && i < args.size(); ++i)
        command += (i ? " " : "") + args[i];
    TArgs out;
    std::size_t i = words;
    // A word starting with "--" ends the positional part early, so "clock advance L --db x" lacks
    // SECONDS and fails below.
    for (; i < args.size() && out.positional.size() < positional; ++i) {
        if (args[i].starts_with("--"))
            break;
        out.positional.push_back(args[i]);
    }
    if (out.positional.size() < positional)
        throw EUsageError(command + " needs " + std::to_string(positional) + " argument(s)");
    // Every remaining word must be a known flag, or a known option followed by its value.
    for (; i < args.size(); ++i) {
        const std::string& name = args[i];
        if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
            out.flags.push_back(name);
            continue;
        }
        if (std::find(known.begin(), known.end(), name) == known.end())
            throw EUsageError("unknown option '" + name + "' for " + command);
        // An option as the last word has no value to take.
        if (i + 1 >= args.size())
            throw EUsageError("option " + name + " needs a value");
        // The next word becomes the value even when it starts with "--", so "--text --db" stores
        // "--db" as the text.
        out.options[name] = args[++i];
    }
    return out;
}

// Options after the command's one word, each with a value.
TOptions ParseOptions(const std::vector<std::string>& args, const std::vector<std::string>& known) {
    // With no positional arguments expected, any bare word after the command is reported as an
    // unknown option.
    return ParseArgs(args, 1, 0, known, {}).options;
}

// Range 1 to 1,000,000. When absent, kDefaultMaxAccounts is used unchanged.
std::int64_t MaxAccounts(const TOptions& options) {
    const auto value = Get(options, "--max-accounts");
    return value ? Number(*value, "--max-accounts", 1, 1'000'000) : kDefaultMaxAccounts;
}

// The sub-command is args[1], or empty when missing, and an empty one reaches the final error.
// Each branch parses and checks its arguments before opening the store.
int AccountCommand(const std::vector<std::string>& args, std::ostream& out) {
    const std::string sub = args.size() > 1 ? args[1] : "";
    if (sub == "new") {
        const TArgs parsed =
            ParseArgs(args, 2, 0, {"--credits", "--max-accounts", "--db"}, {"--json"});
        // Left empty when --credits is absent, so CreateAccount decides the starting credits.
        std::optional<std::int64_t> credits;
        if (auto value = Get(parsed.options, "--credits"))
            credits = Number(*value, "--credits", 0, 1'000'000'000);
        TSandboxStoreOptions store_options;
        store_options.path = DatabasePath(parsed.options);
        store_options.max_accounts = MaxAccounts(parsed.options);
        TSandboxStore store(store_options);
        const TSandboxAccount account = store.CreateAccount(credits);
        // Both forms give the line, the access key and the remaining credits. The key is printed
        // only here, once.
        if (parsed.Flag("--json"))
            out << sandbox_json::Write([&](sandbox_json::TWriter& w) {
                w.StartObject();
                sandbox_json::Member(w, "line", account.line);
                sandbox_json::Member(w, "key", account.key);
                sandbox_json::Count(w, "credits", account.remaining());
                w.EndObject();
            }) << '\n';
        else
            out << "line " << account.line << "\nkey " << account.key << "\ncredits "
                << account.remaining() << '\n';
        return 0;
    }
    if (sub == "list") {
        const TArgs parsed = ParseArgs(args, 2, 0, {"--db"}, {});
        TSandboxStoreOptions store_options;
        store_options.path = DatabasePath(parsed.options);
        TSandboxStore store(store_options);
        // One line per account: line, remaining credits, the account's own clock as local time,
        // pending faults, and a mark on the sample account.
        for (const auto& account : store.ListAccounts())
            out << account.line << "  credits " << account.remaining() << "  clock "
                << FormatLocalDateTime(account.now) << "  pending faults " << account.pending_faults
                << (account.sample ? "  (sample)" : "") << '\n';
        return 0;
    }
    if (sub == "delete") {
        const TArgs parsed = ParseArgs(args, 2, 1, {"--db"}, {});
        TSandboxStoreOptions store_options;
        store_options.path = DatabasePath(parsed.options);
        TSandboxStore store(store_options);
        store.DeleteAccount(parsed.positional[0]);
        out << "account " << parsed.positional[0] << " deleted\n";
        return 0;
    }
    if (sub == "messages") {
        const TArgs parsed = ParseArgs(args, 2, 1, {"--limit", "--db"}, {});
        const auto limit = Get(parsed.options, "--limit");
        TSandboxStoreOptions store_options;
        store_options.path = DatabasePath(parsed.options);
        TSandboxStore store(store_options);
        // The limit defaults to 1000 and accepts 1 to 10,000. The JSON is built by
        // AccountMessagesJson from the store.
        out << AccountMessagesJson(store, parsed.positional[0],
                                   limit ? Number(*limit, "--limit", 1, 10'000) : 1000)
            << '\n';
        return 0;
    }
    throw EUsageError("account takes new, list, delete or messages");
}

// SECONDS may be 0 to 315,360,000, which is 3650 days of 86,400 s. The store moves the clock and
// returns the account, and its new time is printed as local wall-clock text.
int ClockCommand(const std::vector<std::string>& args, std::ostream& out) {
    if (args.size() < 2 || args[1] != "advance")
        throw EUsageError("clock takes advance LINE SECONDS");
    const TArgs parsed = ParseArgs(args, 2, 2, {"--db"}, {});
    const std::int64_t seconds = Number(parsed.positional[1], "SECONDS", 0, 315'360'000);
    TSandboxStoreOptions store_options;
    store_options.path = DatabasePath(parsed.options);
    TSandboxStore store(store_options);
    const TSandboxAccount account = store.AdvanceClock(parsed.positional[0], seconds);
    out << "clock of " << account.line << " is at " << FormatLocalDateTime(account.now) << '\n';
    return 0;
}

// Every option is checked before the store is opened, so a refused fault leaves the database
// untouched.
int FaultCommand(const std::vector<std::string>& args, std::ostream& out) {
    if (args.size() < 2 || args[1] != "add")
        throw EUsageError("fault takes add LINE --service NAME --count N (--status S | --error "
                          "CODE | --delay-ms MS | --drop)");
    const TArgs parsed = ParseArgs(args, 2, 1,
                                   {"--service", "--count", "--status", "--error", "--delay-ms",
                                    "--when", "--retry-after", "--db"},
                                   {"--drop"});
    TFault fault;
    fault.service = Require(parsed.options, "--service", "fault add");
    // "*" stands for every service. Any other name must be one FindServiceByName knows.
    if (fault.service != "*" && !FindServiceByName(fault.service))
        throw EUsageError("--service names no service: '" + fault.service + "'");
    fault.count = Number(Require(parsed.options, "--count", "fault add"), "--count", 1, 1'000'000);
    // `kinds` counts how many fault kinds were given. Each kind found overwrites `kind` and
    // `value`, and since exactly one is allowed, the single one given is what remains. For
    // example, "--status 503 --drop" counts 2 and is refused; "--drop" alone keeps the preset
    // Drop.
    int kinds = parsed.Flag("--drop") ? 1 : 0;
    fault.kind = EFaultKind::Drop;
    if (auto status = Get(parsed.options, "--status")) {
        ++kinds;
        fault.kind = EFaultKind::Status;
        fault.value = Number(*status, "--status", 400, 599);
    }
    if (auto code = Get(parsed.options, "--error")) {
        ++kinds;
        fault.kind = EFaultKind::Error;
        fault.value = Number(*code, "--error", 0, 999);
        // A code in range must also be one that ServiceErrorByCode knows.
        if (!ServiceErrorByCode(fault.value))
            throw EUsageError("--error " + *code + " is no error code a service answers");
    }
    if (auto delay = Get(parsed.options, "--delay-ms")) {
        ++kinds;
        fault.kind = EFaultKind::Delay;
        fault.value = Number(*delay, "--delay-ms", 1, 600'000);
    }
    if (kinds != 1)
        throw EUsageError("fault add takes exactly one of --status, --error, --delay-ms, --drop");
    // When --when is absent, `fault.when` keeps whatever default TFault has.
    if (auto when = Get(parsed.options, "--when")) {
        const auto read = FaultWhenOf(*when);
        if (!read)
            throw EUsageError("--when takes before or after, not '" + *when + "'");
        fault.when = *read;
    }
    if (auto seconds = Get(parsed.options, "--retry-after"))
        fault.retry_after = Number(*seconds, "--retry-after", 0, 86'400);
    // RefuseFault judges the combination of status and retry_after. Its refusal is reported as a
    // usage error.
    if (RefuseFault(fault))
        throw EUsageError("--retry-after goes only with --status 429 or 503");
    TSandboxStoreOptions store_options;
    store_options.path = DatabasePath(parsed.options);
    TSandboxStore store(store_options);
    store.AddFault(parsed.positional[0], fault);
    out << "fault added for the next " << fault.count << " call(s) of " << fault.service << " by "
        << parsed.positional[0] << '\n';
    return 0;
}

// "--tls" is the one option without a value: taken out before the others are read.
bool TakeTlsSwitch(std::vector<std::string>& args) {
    // Removes every "--tls" from index 1 on, so a repeated switch is accepted and the command word
    // stays in place. This must run before ParseOptions, which would otherwise demand a value for
    // it. "--tls-cert" and "--tls-key" are different strings and stay in the arguments.
    const auto end = std::remove(args.begin() + 1, args.end(), std::string("--tls"));
    const bool given = end != args.end();
    args.erase(end, args.end());
    return given;
}

// Takes the repeatable --allow-host out of the arguments, checking each name.
std::vector<std::string> TakeAllowedHosts(std::vector<std::string>& args) {
    // Index 0 is the command word and is always kept. The checked names are kept as given,
    // brackets included, and the other words go on to ParseOptions.
    std::vector<std::string> names;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--allow-host" || i == 0) {
            rest.push_back(args[i]);
            continue;
        }
        if (i + 1 >= args.size())
            throw EUsageError("option --allow-host needs a value");
        const std::string& name = args[++i];
        // A name counts as bracketed only with something between the brackets. "[]" is not
        // bracketed, so its '[' fails the character check.
        const bool bracketed = name.size() > 2 && name.front() == '[' && name.back() == ']';
        // The cast to unsigned char keeps std::isalnum defined for bytes above 127. ':' is allowed
        // only inside brackets, so "[fe80::1]" passes while "host:8080" is refused as carrying a
        // port.
        const auto allowed = [bracketed](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ||
                   c == '_' || (bracketed && c == ':');
        };
        const std::string_view inner =
            bracketed ? std::string_view(name).substr(1, name.size() - 2) : std::string_view(name);
        if (inner.empty() || !std::all_of(inner.begin(), inner.end(), allowed))
            throw EUsageError("--allow-host takes a host name without a port, not '" + name + "'");
        names.push_back(name);
    }
    args = std::move(rest);
    return names;
}

// Arguments are consumed in order: --allow-host words first, then --tls switches, then the valued
// options. Settings not given keep the defaults of TSandboxServerOptions and its store options.
int Serve(std::vector<std::string> args, std::ostream& out, std::ostream& err) {
    TSandboxServerOptions server_options;
    server_options.allow_hosts = TakeAllowedHosts(args);
    const bool tls = TakeTlsSwitch(args);
    const auto options = ParseOptions(args, {"--port", "--listen", "--db", "--send-delay",
                                             "--question-ttl", "--tls-cert", "--tls-key",
                                             "--max-accounts"});
    server_options.store.path = DatabasePath(options);
    server_options.store.max_accounts = MaxAccounts(options);
    if (auto delay = Get(options, "--send-delay"))
        server_options.store.send_delay_seconds = Number(*delay, "--send-delay", 0, 31536000);
    if (auto ttl = Get(options, "--question-ttl"))
        server_options.store.question_ttl_seconds = Number(*ttl, "--question-ttl", 0, 31536000);
    // Port 0 is accepted and passed to Bind. The port actually bound is what Bind returns, and
    // that is what gets printed.
    const int port =
        static_cast<int>(Number(Get(options, "--port").value_or("13005"), "--port", 0, 65535));
    const std::string host = Get(options, "--listen").value_or("127.0.0.1");
    // The credentials the window sends are the ones the sandbox takes.
    TBasicCredentials basic = BasicCredentialsFromEnvironment();
    server_options.user = std::move(basic.user);
    server_options.password = std::move(basic.password);
    server_options.log = &err;
    server_options.console = HandleConsole;
    const auto tls_cert = Get(options, "--tls-cert");
    const auto tls_key = Get(options, "--tls-key");
    // The certificate and key come as a pair, and only together with --tls. "--tls" alone leaves
    // both absent.
    if ((tls_cert || tls_key) && !(tls && tls_cert && tls_key))
        throw EUsageError("--tls-cert and --tls-key go together, with --tls");
    if (tls) {
        bool made = false;
        // Without given files, the self-signed pair lives in the folder of the default database
        // path, even when --db names another database.
        const TTlsFiles files =
            tls_cert ? TTlsFiles{*tls_cert, *tls_key}
                     : EnsureSandboxCertificate(
                           std::filesystem::path(DefaultDatabasePath()).parent_path(), &made);
        server_options.tls_cert = files.cert;
        server_options.tls_key = files.key;
        // The path and fingerprint go to `err`, so `out` carries only the "listening on" line.
        err << "torvane-sandbox: TLS certificate " << files.cert << (made ? " (made now)" : "")
            << ", SHA-256 fingerprint " << CertificateFingerprint(files.cert) << std::endl;
    }

    // Before the server's threads exist, so that they all leave the signals to the waiter.
    std::unique_ptr<TSandboxServer> server;
    // `server` is captured by reference and is still null until make_unique below. A signal
    // arriving before then finds nothing to stop.
    TStopOnSignal stop_on_signal([&server] {
        if (server)
            server->Stop();
    });
    server = std::make_unique<TSandboxServer>(server_options);
    // Bind receives the host as written. The port it returns is printed, which is the real one
    // even when 0 was asked for.
    const int bound = server->Bind(host, port);
    err << "torvane-sandbox: database " << server_options.store.path << ", send delay "
        << server_options.store.send_delay_seconds << " s, question time-out "
        << server_options.store.question_ttl_seconds << " s" << std::endl;
    // A host containing ':' is put in brackets for the console URL. For example, "::1" with port
    // 13005 gives "[::1]:13005".
    const std::string address = (host.find(':') == std::string::npos ? host : "[" + host + "]") +
                                ":" + std::to_string(bound);
    err << "torvane-sandbox: operator console at " << (tls ? "https://" : "http://") << address
        << "/console/" << std::endl;
    // The only line on `out`, carrying the host as given and the bound port.
    out << "listening on " << host << ":" << bound << std::endl;
    // Blocks until Stop, whether that is called by the signal handler or otherwise.
    server->Run();
    err << "torvane-sandbox: stopped" << std::endl;
    return 0;
}

} // namespace

// Uses XDG_DATA_HOME when it is set and not empty, otherwise $HOME/.local/share, otherwise the
// current directory. A folder torvane-sandbox holding sandbox.db is then added. Serve also uses
// this path's folder for the self-signed certificate.
std::string DefaultDatabasePath() {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".local" / "share";
    else
        base = std::filesystem::current_path();
    return (base / "torvane-sandbox" / "sandbox.db").string();
}

// args[0] is the command, not the program name. Returns 0 on success, 2 for usage mistakes and 1
// for any other exception, and writes the error text to `err`.
int RunSandboxCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        if (args.empty()) {
            err << kUsage;
            return 2;
        }
        const std::string& command = args[0];
        if (command == "--help" || command == "-h" || command == "help") {
            out << kUsage;
            return 0;
        }
        if (command == "--version") {
            // TORVANE_VERSION must be a string literal macro, since it is joined to the
            // neighbouring literals at compile time.
            out << "torvane-sandbox " TORVANE_VERSION "\n";
            return 0;
        }
        if (command == "serve")
            return Serve(args, out, err);
        // Without --line, the message goes to kSeedLine, the sample account's line. The store
        // returns the new message's id, which is printed.
        if (command == "incoming") {
            const auto options = ParseOptions(args, {"--from", "--text", "--line", "--db"});
            const std::string from = Require(options, "--from", command);
            const std::string text = Require(options, "--text", command);
            TSandboxStoreOptions store_options;
            store_options.path = DatabasePath(options);
            TSandboxStore store(store_options);
            // Stored first: a refused message must not leave half a success line behind.
            const std::string id =
                store.AddIncoming(from, text, Get(options, "--line").value_or(kSeedLine));
            out << "incoming message " << id << " from " << from << '\n';
            return 0;
        }
        if (command == "answer") {
            const auto options = ParseOptions(args, {"--protocol", "--text", "--db"});
            const std::string protocol = Require(options, "--protocol", command);
            const std::string text = Require(options, "--text", command);
            TSandboxStoreOptions store_options;
            store_options.path = DatabasePath(options);
            TSandboxStore store(store_options);
            // Nothing is printed unless AnswerQuestion returns without throwing.
            store.AnswerQuestion(protocol, text);
            out << "question " << protocol << " answered\n";
            return 0;
        }
        if (command == "reset") {
            const auto options = ParseOptions(args, {"--db"});
            TSandboxStoreOptions store_options;
            store_options.path = DatabasePath(options);
            TSandboxStore store(store_options);
            // The confirmation names the database path that was reset.
            store.Reset();
            out << "database " << store_options.path << " is back to its first state\n";
            return 0;
        }
        if (command == "account")
            return AccountCommand(args, out);
        if (command == "clock")
            return ClockCommand(args, out);
        if (command == "fault")
            return FaultCommand(args, out);
        // Unknown first words share the usage-error path, so they also get status 2 and the --help
        // hint.
        throw EUsageError("unknown command '" + command + "'");
    } catch (const EUsageError& e) {
        err << "torvane-sandbox: " << e.what() << "\n(see torvane-sandbox --help)\n";
        return 2;
    } catch (const std::exception& e) {
        err << "torvane-sandbox: " << e.what() << '\n';
        return 1;
    }
}
