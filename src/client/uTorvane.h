#pragma once
// Client of the messaging service: one class-level operation per service, each
// sending exactly one HTTP request and returning the answer's body as UTF-8,
// held once: the record an observer keeps of the exchange shares it, so a
// caller that keeps the result as it came holds no second copy of an answer.
// A TCallScope (client/uCallControl.h) on the calling thread lets another
// thread cancel the call and hands an observer the record of its exchange.
#include "api/uServices.h"
#include "client/uErrors.h"
#include "tools/uSharedText.h"

#include <chrono>
#include <string>

// The application name the program's sends identify themselves with (the
// window's and the command-line client's alike).
inline const std::string NomeApp = "Brisanto 1.0";

class TTorvane {
public:
    TTorvane() = delete;

    // Bounds of one call. Production uses the defaults; tests shorten them so
    // that hostile peers need not be waited out.
    //  - connect: establishing the connection takes at most this long.
    //  - silence: the call fails with ETorvaneTimeoutError ("Nenhuma resposta do
    //    serviço em ...") once this long has passed since the transfer began and
    //    since the last traffic on its connection. Traffic is any byte that
    //    arrives (one byte of a status line or header counts), the peer closing,
    //    or the socket taking more of the request; nothing else resets it.
    // Answers whose body exceeds TORVANE_MAX_ANSWER_MB MiB are refused as they
    // arrive (see TConnectionSettings).
    struct TTimeouts {
        std::chrono::milliseconds connect{20000};
        std::chrono::milliseconds silence{60000};
    };
    static TTimeouts timeouts();
    static void set_timeouts(const TTimeouts& value);

    // Any service of the catalog (client/uServices.h) with the values it takes:
    // the one path every operation below goes through.
    static TSharedText Call(TService Service, const TServiceValues& Values,
                            const std::string& Porta);

    static TSharedText Enviar_Mensagem(const std::string& Nome_App,
                                       const std::string& Chave_de_Acesso, const std::string& Linha,
                                       const std::string& Destino,
                                       const std::string& Referencia_Interna,
                                       const std::string& Mensagem, const std::string& Porta);

    static TSharedText Consultar_Protocolo(const std::string& Nome_App,
                                           const std::string& Chave_de_Acesso,
                                           const std::string& Linha, const std::string& Protocolo,
                                           const std::string& Porta);

    static TSharedText Consultar_Creditos(const std::string& Linha,
                                          const std::string& Chave_de_Acesso,
                                          const std::string& Porta);

    static TSharedText
    Enviar_Arquivo(const std::string& Nome_App, const std::string& Chave_de_Acesso,
                   const std::string& Linha, const std::string& Destino,
                   const std::string& Referencia_Interna, const std::string& ArquivoTipo,
                   const std::string& ArquivoBase64, const std::string& ArquivoTitulo,
                   const std::string& Mensagem, const std::string& Porta);

    static TSharedText
    Enviar_Pergunta(const std::string& Nome_App, const std::string& Chave_de_Acesso,
                    const std::string& Linha, const std::string& Destino,
                    const std::string& Referencia_Interna, const std::string& Pergunta_Mensagem,
                    const std::string& Pergunta_Opcoes, const std::string& Porta);

    static TSharedText Consultar_Resposta(const std::string& Nome_App,
                                          const std::string& Chave_de_Acesso,
                                          const std::string& Linha, const std::string& Protocolo,
                                          const std::string& Porta);

    static TSharedText Consultar_Acionamentos(const std::string& Nome_App,
                                              const std::string& Chave_de_Acesso,
                                              const std::string& Linha, const std::string& Porta);

    static TSharedText Lista_Grupos(const std::string& Nome_App, const std::string& Chave_de_Acesso,
                                    const std::string& Linha, const std::string& Porta);

    static TSharedText Listas_de_Transmissao(const std::string& Nome_App,
                                             const std::string& Chave_de_Acesso,
                                             const std::string& Linha, const std::string& Porta);
};
