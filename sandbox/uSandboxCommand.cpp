#include "uSandboxCommand.h"

#include "client/uSettings.h"

#include "uSandboxConsole.h"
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

namespace {

const char* const kUsage = R"(Usage:
  torvane-sandbox serve [--port 13005] [--listen 127.0.0.1] [--db PATH]
                        [--send-delay SECONDS] [--question-ttl SECONDS]
                        [--allow-host NAME]...
  torvane-sandbox incoming --from PHONE --text TEXT [--db PATH]
  torvane-sandbox answer --protocol PROTOCOL --text TEXT [--db PATH]
  torvane-sandbox reset [--db PATH]
  torvane-sandbox --help

The local messaging service that the window talks to. It serves the nine
services over HTTP with Basic credentials from TORVANE_BASIC_USER and
TORVANE_BASIC_PASSWORD (default user / zqv).

serve         listen for requests (default 127.0.0.1:13005; --port 0 picks a free
              port). The port is printed as "listening on HOST:PORT".
              --send-delay: seconds until a send counts as sent (default 5).
              --question-ttl: seconds a sent question waits for its answer (default 300).
              The operator console is at http://HOST:PORT/console/ (same credentials).
              Requests must name the sandbox as 127.0.0.1, localhost, [::1] or
              the --listen address (with or without the port); any other Host
              gets 421, so that a web page cannot reach it under its own name.
              --allow-host NAME (repeatable): a further name to answer to, such
              as the machine's name for a sandbox shared on the network.
incoming      a person writes TEXT to the line from PHONE; it shows up once in
              the new conversations.
answer        the destination of question PROTOCOL answers TEXT.
reset         puts the database back to its first state (the sample account,
              its groups, broadcast lists and three unread conversations).

--db PATH     the database (default $XDG_DATA_HOME/torvane-sandbox/sandbox.db,
              created and filled on first use); ":memory:" keeps it in memory.

Sample account: line 5511940001234, access key Kq7mTz2pLw9xRb4nHc6D, 1000 credits.
Groups 1001 and 1002 and broadcast lists 2001 and 2002 are valid destinations.
Destinations that answer questions by themselves once the question is sent:
  5511900000001  answers with the first accepted option
  5511900000002  answers with a text that is not an accepted option
  5511900000003  never answers (the question expires)
Date-times in answers are the machine's local wall-clock time, without a zone.
)";

class EUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using TOptions = std::map<std::string, std::string>;

TOptions ParseOptions(const std::vector<std::string>& args, const std::vector<std::string>& known) {
    TOptions options;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& name = args[i];
        if (std::find(known.begin(), known.end(), name) == known.end())
            throw EUsageError("unknown option '" + name + "' for " + args[0]);
        if (i + 1 >= args.size())
            throw EUsageError("option " + name + " needs a value");
        options[name] = args[++i];
    }
    return options;
}

std::optional<std::string> Get(const TOptions& options, const std::string& name) {
    const auto found = options.find(name);
    if (found == options.end())
        return std::nullopt;
    return found->second;
}

std::string Require(const TOptions& options, const std::string& name, const std::string& command) {
    auto value = Get(options, name);
    if (!value)
        throw EUsageError(command + " needs " + name);
    return *value;
}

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

std::string DatabasePath(const TOptions& options) {
    if (auto path = Get(options, "--db"))
        return *path;
    const std::string path = DefaultDatabasePath();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    return path;
}

// Takes the repeatable --allow-host out of the arguments, checking each name.
std::vector<std::string> TakeAllowedHosts(std::vector<std::string>& args) {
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
        const bool bracketed = name.size() > 2 && name.front() == '[' && name.back() == ']';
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

int Serve(std::vector<std::string> args, std::ostream& out, std::ostream& err) {
    TSandboxServerOptions server_options;
    server_options.allow_hosts = TakeAllowedHosts(args);
    const auto options =
        ParseOptions(args, {"--port", "--listen", "--db", "--send-delay", "--question-ttl"});
    server_options.store.path = DatabasePath(options);
    if (auto delay = Get(options, "--send-delay"))
        server_options.store.send_delay_seconds = Number(*delay, "--send-delay", 0, 31536000);
    if (auto ttl = Get(options, "--question-ttl"))
        server_options.store.question_ttl_seconds = Number(*ttl, "--question-ttl", 0, 31536000);
    const int port =
        static_cast<int>(Number(Get(options, "--port").value_or("13005"), "--port", 0, 65535));
    const std::string host = Get(options, "--listen").value_or("127.0.0.1");
    // The credentials the window sends are the ones the sandbox takes.
    const TConnectionSettings settings = TConnectionSettings::FromEnvironment();
    server_options.user = settings.User;
    server_options.password = settings.Password;
    server_options.log = &err;
    server_options.console = HandleConsole;

    // Before the server's threads exist, so that they all leave the signals to the waiter.
    std::unique_ptr<TSandboxServer> server;
    TStopOnSignal stop_on_signal([&server] {
        if (server)
            server->Stop();
    });
    server = std::make_unique<TSandboxServer>(server_options);
    const int bound = server->Bind(host, port);
    err << "torvane-sandbox: database " << server_options.store.path << ", send delay "
        << server_options.store.send_delay_seconds << " s, question time-out "
        << server_options.store.question_ttl_seconds << " s" << std::endl;
    const std::string address = (host.find(':') == std::string::npos ? host : "[" + host + "]") +
                                ":" + std::to_string(bound);
    err << "torvane-sandbox: operator console at http://" << address << "/console/" << std::endl;
    out << "listening on " << host << ":" << bound << std::endl;
    server->Run();
    err << "torvane-sandbox: stopped" << std::endl;
    return 0;
}

} // namespace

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
        if (command == "serve")
            return Serve(args, out, err);
        if (command == "incoming") {
            const auto options = ParseOptions(args, {"--from", "--text", "--db"});
            const std::string from = Require(options, "--from", command);
            const std::string text = Require(options, "--text", command);
            TSandboxStoreOptions store_options;
            store_options.path = DatabasePath(options);
            TSandboxStore store(store_options);
            // Stored first: a refused message must not leave half a success line behind.
            const std::string id = store.AddIncoming(from, text);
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
            store.AnswerQuestion(protocol, text);
            out << "question " << protocol << " answered\n";
            return 0;
        }
        if (command == "reset") {
            const auto options = ParseOptions(args, {"--db"});
            TSandboxStoreOptions store_options;
            store_options.path = DatabasePath(options);
            TSandboxStore store(store_options);
            store.Reset();
            out << "database " << store_options.path << " is back to its first state\n";
            return 0;
        }
        throw EUsageError("unknown command '" + command + "'");
    } catch (const EUsageError& e) {
        err << "torvane-sandbox: " << e.what() << "\n(see torvane-sandbox --help)\n";
        return 2;
    } catch (const std::exception& e) {
        err << "torvane-sandbox: " << e.what() << '\n';
        return 1;
    }
}
