#pragma once
// Client of the messaging service: one class-level operation per service, each
// sending exactly one HTTP request and returning the answer's body as UTF-8,
// held once: the record an observer keeps of the exchange shares it, so a
// caller that keeps the result as it came holds no second copy of an answer.
// Each call runs with a TCallContext (client/uCallControl.h): its settings,
// bounds, cancel control and observers. Each operation takes one as its last
// argument; without it, it makes the default one (DefaultContext()).
#include "api/uServices.h"
#include "client/uCallControl.h"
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

    // Any service of the catalog (api/uServices.h) with the values it takes,
    // under the given context: the one path every operation goes through.
    static TSharedText Call(TService Service, const TServiceValues& Values,
                            const std::string& Porta, const TCallContext& Context);
    // The same under the default context (see DefaultContext()).
    static TSharedText Call(TService Service, const TServiceValues& Values,
                            const std::string& Porta);
    // The environment's settings under the connection override in effect,
    // the default bounds, no cancel control and no observer.
    static TCallContext DefaultContext();

    static TSharedText Enviar_Mensagem(const std::string& Nome_App,
                                       const std::string& Chave_de_Acesso, const std::string& Linha,
                                       const std::string& Destino,
                                       const std::string& Referencia_Interna,
                                       const std::string& Mensagem, const std::string& Porta);
    static TSharedText Enviar_Mensagem(const std::string& Nome_App,
                                       const std::string& Chave_de_Acesso, const std::string& Linha,
                                       const std::string& Destino,
                                       const std::string& Referencia_Interna,
                                       const std::string& Mensagem, const std::string& Porta,
                                       const TCallContext& Context);

    static TSharedText Consultar_Protocolo(const std::string& Nome_App,
                                           const std::string& Chave_de_Acesso,
                                           const std::string& Linha, const std::string& Protocolo,
                                           const std::string& Porta);
    static TSharedText Consultar_Protocolo(const std::string& Nome_App,
                                           const std::string& Chave_de_Acesso,
                                           const std::string& Linha, const std::string& Protocolo,
                                           const std::string& Porta, const TCallContext& Context);

    static TSharedText Consultar_Creditos(const std::string& Linha,
                                          const std::string& Chave_de_Acesso,
                                          const std::string& Porta);
    static TSharedText Consultar_Creditos(const std::string& Linha,
                                          const std::string& Chave_de_Acesso,
                                          const std::string& Porta, const TCallContext& Context);

    static TSharedText
    Enviar_Arquivo(const std::string& Nome_App, const std::string& Chave_de_Acesso,
                   const std::string& Linha, const std::string& Destino,
                   const std::string& Referencia_Interna, const std::string& ArquivoTipo,
                   const std::string& ArquivoBase64, const std::string& ArquivoTitulo,
                   const std::string& Mensagem, const std::string& Porta);
    static TSharedText Enviar_Arquivo(const std::string& Nome_App,
                                      const std::string& Chave_de_Acesso, const std::string& Linha,
                                      const std::string& Destino,
                                      const std::string& Referencia_Interna,
                                      const std::string& ArquivoTipo,
                                      const std::string& ArquivoBase64,
                                      const std::string& ArquivoTitulo, const std::string& Mensagem,
                                      const std::string& Porta, const TCallContext& Context);

    static TSharedText
    Enviar_Pergunta(const std::string& Nome_App, const std::string& Chave_de_Acesso,
                    const std::string& Linha, const std::string& Destino,
                    const std::string& Referencia_Interna, const std::string& Pergunta_Mensagem,
                    const std::string& Pergunta_Opcoes, const std::string& Porta);
    static TSharedText Enviar_Pergunta(const std::string& Nome_App,
                                       const std::string& Chave_de_Acesso, const std::string& Linha,
                                       const std::string& Destino,
                                       const std::string& Referencia_Interna,
                                       const std::string& Pergunta_Mensagem,
                                       const std::string& Pergunta_Opcoes, const std::string& Porta,
                                       const TCallContext& Context);

    static TSharedText Consultar_Resposta(const std::string& Nome_App,
                                          const std::string& Chave_de_Acesso,
                                          const std::string& Linha, const std::string& Protocolo,
                                          const std::string& Porta);
    static TSharedText Consultar_Resposta(const std::string& Nome_App,
                                          const std::string& Chave_de_Acesso,
                                          const std::string& Linha, const std::string& Protocolo,
                                          const std::string& Porta, const TCallContext& Context);

    static TSharedText Consultar_Acionamentos(const std::string& Nome_App,
                                              const std::string& Chave_de_Acesso,
                                              const std::string& Linha, const std::string& Porta);
    static TSharedText Consultar_Acionamentos(const std::string& Nome_App,
                                              const std::string& Chave_de_Acesso,
                                              const std::string& Linha, const std::string& Porta,
                                              const TCallContext& Context);

    static TSharedText Lista_Grupos(const std::string& Nome_App, const std::string& Chave_de_Acesso,
                                    const std::string& Linha, const std::string& Porta);
    static TSharedText Lista_Grupos(const std::string& Nome_App, const std::string& Chave_de_Acesso,
                                    const std::string& Linha, const std::string& Porta,
                                    const TCallContext& Context);

    static TSharedText Listas_de_Transmissao(const std::string& Nome_App,
                                             const std::string& Chave_de_Acesso,
                                             const std::string& Linha, const std::string& Porta);
    static TSharedText Listas_de_Transmissao(const std::string& Nome_App,
                                             const std::string& Chave_de_Acesso,
                                             const std::string& Linha, const std::string& Porta,
                                             const TCallContext& Context);
};
