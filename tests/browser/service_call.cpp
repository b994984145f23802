// Calls one service of the sandbox with the project's client and prints the
// answer exactly as it came, for the browser tests to check what the window
// would read. Uses the sandbox's sample line and access key.
//
//   service_call PORT send DESTINY TEXT
//   service_call PORT search PROTOCOL
//   service_call PORT file DESTINY TYPE BASE64 TITLE TEXT
//   service_call PORT credits
//   service_call PORT question DESTINY TEXT OPTIONS
//   service_call PORT question-search PROTOCOL
//   service_call PORT requests
#include "client/uTorvane.h"

#include <iostream>
#include <string>
#include <vector>

namespace {

const std::string kApp = "Brisanto 1.0";
const std::string kLine = "5511940001234";
const std::string kKey = "Kq7mTz2pLw9xRb4nHc6D";

std::string Call(const std::vector<std::string>& a) {
    const std::string& port = a.at(0);
    const std::string& service = a.at(1);
    if (service == "send" && a.size() == 4)
        return TTorvane::Enviar_Mensagem(kApp, kKey, kLine, a[2], "browser", a[3], port);
    if (service == "search" && a.size() == 3)
        return TTorvane::Consultar_Protocolo(kApp, kKey, kLine, a[2], port);
    if (service == "file" && a.size() == 7)
        return TTorvane::Enviar_Arquivo(kApp, kKey, kLine, a[2], "browser", a[3], a[4], a[5], a[6],
                                        port);
    if (service == "credits" && a.size() == 2)
        return TTorvane::Consultar_Creditos(kLine, kKey, port);
    if (service == "question" && a.size() == 5)
        return TTorvane::Enviar_Pergunta(kApp, kKey, kLine, a[2], "browser", a[3], a[4], port);
    if (service == "question-search" && a.size() == 3)
        return TTorvane::Consultar_Resposta(kApp, kKey, kLine, a[2], port);
    if (service == "requests" && a.size() == 2)
        return TTorvane::Consultar_Acionamentos(kApp, kKey, kLine, port);
    throw std::invalid_argument("usage: service_call PORT send|search|file|credits|question|"
                                "question-search|requests ARGUMENTS...");
}

} // namespace

int main(int argc, char** argv) {
    try {
        std::cout << Call(std::vector<std::string>(argv + 1, argv + argc));
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "service_call: " << e.what() << '\n';
        return 1;
    }
}
