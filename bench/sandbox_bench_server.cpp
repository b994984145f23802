// The sandbox's server as bench/sandbox.sh compares it with itself: in memory,
// no log, with or without the Host check (--no-host-check), on 127.0.0.1 and a
// free port. Prints "listening on 127.0.0.1:PORT" and serves until SIGINT/SIGTERM.
// Usage: sandbox_bench_server [--no-host-check]
#include "uSandboxServer.h"
#include "uSandboxSignals.h"

#include <iostream>
#include <memory>
#include <string>

int main(int argc, char** argv) {
    TSandboxServerOptions options;
    options.store.path = ":memory:";
    options.check_host = !(argc == 2 && std::string(argv[1]) == "--no-host-check");
    std::unique_ptr<TSandboxServer> server;
    TStopOnSignal stop_on_signal([&server] {
        if (server)
            server->Stop();
    });
    server = std::make_unique<TSandboxServer>(options);
    const int port = server->Bind("127.0.0.1", 0);
    std::cout << "listening on 127.0.0.1:" << port << std::endl;
    server->Run();
    return 0;
}
