// The anchor of the sandbox figure: the least a cpp-httplib server can do for
// the same request, answering one constant JSON text. Prints
// "listening on 127.0.0.1:PORT" and serves until SIGINT/SIGTERM.
#include <httplib.h>

#include <csignal>
#include <iostream>
#include <thread>

#include <pthread.h>

int main() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    httplib::Server server;
    // Same transport setting as the sandbox, so the figure compares the work per request.
    server.set_tcp_nodelay(true);
    server.Get("/services/check_credits", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{\"activation_date\":43678,\"control\":\"true\",\"limit_reached\":"
                        "\"false\",\"purchased_credits\":1000,\"remaining\":1000,\"used\":0}",
                        "application/json; charset=utf-8");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::cerr << "anchor_httplib_server: cannot bind 127.0.0.1\n";
        return 1;
    }
    std::thread stopper([&server, &set] {
        int signal_number = 0;
        sigwait(&set, &signal_number);
        server.stop();
    });
    std::cout << "listening on 127.0.0.1:" << port << std::endl;
    server.listen_after_bind();
    stopper.join();
    return 0;
}
