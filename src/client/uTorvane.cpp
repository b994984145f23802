/*
 * Implements TTorvane's operations. Each named operation puts its arguments into a TServiceValues
 * under the service's value slots and goes through Call. Call looks up the service's catalog
 * entry, builds a TServiceRequest from it (the path, POST or not, and the query and body pairs
 * taken from the entry's parameters), and hands it to Perform. Perform runs Transfer, and when the
 * context has an observer it also keeps a TExchange record, times the call and hands the record
 * over once with its outcome, whether the call answered or threw. Every overload without a context
 * builds one with DefaultContext() at the time of the call.
 */
#include "client/uTorvane.h"

#include "client/uCallControl.h"
#include "client/uTransfer.h"

#include <span>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// The function is noexcept and catches everything, so a throwing observer can neither replace the
// failure being rethrown in Perform nor end the program from inside a catch handler.
void Notify(const TExchangeObserver& observer, TExchange&& exchange) noexcept {
    try {
        observer(std::move(exchange));
    } catch (...) {
        // Whatever the observer does with the record must not change the call's outcome.
    }
}

TSharedText Perform(const TServiceInfo& service, TServiceRequest& request, const std::string& port,
                    const TCallContext& context) {
    // Without an observer no record exists. Transfer gets nullptr and skips capturing the sent
    // head, the answer's headers and the phase timings.
    if (!context.observer)
        return Transfer(request, port, context, nullptr);

    // Perform fills only the identity and start of the record here; Transfer fills in the request,
    // the answer and the timings as the exchange happens.
    TExchange exchange;
    exchange.operation.assign(service.operation);
    exchange.service.assign(service.path);
    exchange.started = std::chrono::system_clock::now();
    // The wall-clock time stamps when the call began. The steady clock measures how long it took,
    // so a change to the system clock cannot distort the duration.
    const auto started = Clock::now();
    // Each path below calls finish exactly once. It moves the record away, so a second call would
    // hand the observer an emptied record.
    auto finish = [&](EExchangeOutcome outcome, const char* failure) {
        exchange.duration = Clock::now() - started;
        exchange.outcome = outcome;
        exchange.failure = failure;
        // The record's last use here: the observer may keep it without a copy.
        Notify(context.observer, std::move(exchange));
    };
    // The handlers go from the narrower outcomes to the general one. An exception that is not a
    // std::exception reaches the caller with no record given to the observer.
    try {
        TSharedText answer = Transfer(request, port, context, &exchange);
        // The observer is told before the answer is returned. It may keep the record, whose answer
        // body shares its bytes with the returned text.
        finish(EExchangeOutcome::Answered, "");
        return answer;
    } catch (const ETorvaneCancelled& e) {
        finish(EExchangeOutcome::Cancelled, e.what());
        throw;
    } catch (const ETorvaneHttpError& e) {
        // A status outside 2xx still counts as an answer from the service, and the record says so
        // apart from other failures.
        finish(EExchangeOutcome::HttpStatus, e.what());
        throw;
    } catch (const std::exception& e) {
        finish(EExchangeOutcome::Failed, e.what());
        throw;
    }
}

// Appends one pair per parameter, in the catalog's order. The access key is tested first, so it
// always goes through addAccessKey even when marked raw. addAccessKey marks it as a secret span,
// which the transfer later finds to mask it in failures and records.
void AddPairs(TFormPairs& pairs, std::span<const TServiceParam> params,
              const TServiceValues& values) {
    // A file's Base64 is the bulk of its body: room for it is made once.
    std::size_t rawBytes = 0;
    for (const TServiceParam& p : params)
        if (p.raw)
            rawBytes += values[p.value].size();
    // For example, a raw value of 3,000,000 bytes reserves 3,000,256. The 256 leaves room for the
    // keys and the other, short values, so the text is not regrown while they are appended.
    if (rawBytes > 0)
        pairs.text().reserve(rawBytes + 256);
    for (const TServiceParam& p : params) {
        if (p.value == TServiceValue::AccessKey)
            pairs.addAccessKey(p.key, values[p.value]);
        else if (p.raw)
            pairs.addRaw(p.key, values[p.value]);
        else
            pairs.add(p.key, values[p.value]);
    }
}

} // namespace

// A new context is made on every call, so a change to the connection override is taken up by the
// next call that uses the default.
TCallContext TTorvane::DefaultContext() {
    return TCallContext(ConnectionOverride());
}

TSharedText TTorvane::Call(TService Service, const TServiceValues& Values,
                           const std::string& Porta) {
    return Call(Service, Values, Porta, DefaultContext());
}

TSharedText TTorvane::Call(TService Service, const TServiceValues& Values, const std::string& Porta,
                           const TCallContext& Context) {
    // The catalog entry decides everything about the request; the caller only supplies values.
    const TServiceInfo& Info = ServiceInfo(Service);
    TServiceRequest Request;
    Request.path = Info.path;
    // Any method other than Post is sent as a GET. For a GET the body pairs are still built, but
    // the transfer neither sends nor records them.
    Request.post = Info.method == THttpMethod::Post;
    // Query pairs end up after the address's '?' and body pairs in the POST body. Each takes from
    // Values only the slots its own parameter list names.
    AddPairs(Request.query, Info.query, Values);
    AddPairs(Request.body, Info.body, Values);
    return Perform(Info, Request, Porta, Context);
}

namespace {
using V = TServiceValue;

// What every operation but the credits check sends: the application, the key
// and the line.
TServiceValues Account(const std::string& Nome_App, const std::string& Chave_de_Acesso,
                       const std::string& Linha) {
    // The key goes in under V::AccessKey, which AddPairs sends through addAccessKey so that it is
    // treated as a secret.
    return TServiceValues()
        .set(V::App, Nome_App)
        .set(V::AccessKey, Chave_de_Acesso)
        .set(V::Line, Linha);
}
} // namespace

TSharedText TTorvane::Enviar_Mensagem(const std::string& Nome_App,
                                      const std::string& Chave_de_Acesso, const std::string& Linha,
                                      const std::string& Destino,
                                      const std::string& Referencia_Interna,
                                      const std::string& Mensagem, const std::string& Porta,
                                      const TCallContext& Context) {
    // A message is the account values plus destination, internal reference and text.
    return Call(TService::MessageSend,
                Account(Nome_App, Chave_de_Acesso, Linha)
                    .set(V::Destiny, Destino)
                    .set(V::Reference, Referencia_Interna)
                    .set(V::Text, Mensagem),
                Porta, Context);
}

TSharedText TTorvane::Enviar_Mensagem(const std::string& Nome_App,
                                      const std::string& Chave_de_Acesso, const std::string& Linha,
                                      const std::string& Destino,
                                      const std::string& Referencia_Interna,
                                      const std::string& Mensagem, const std::string& Porta) {
    return Enviar_Mensagem(Nome_App, Chave_de_Acesso, Linha, Destino, Referencia_Interna, Mensagem,
                           Porta, DefaultContext());
}

// A protocol search takes the account values and the protocol, under TService::MessageSearch.
TSharedText TTorvane::Consultar_Protocolo(const std::string& Nome_App,
                                          const std::string& Chave_de_Acesso,
                                          const std::string& Linha, const std::string& Protocolo,
                                          const std::string& Porta, const TCallContext& Context) {
    return Call(TService::MessageSearch,
                Account(Nome_App, Chave_de_Acesso, Linha).set(V::Protocol, Protocolo), Porta,
                Context);
}

TSharedText TTorvane::Consultar_Protocolo(const std::string& Nome_App,
                                          const std::string& Chave_de_Acesso,
                                          const std::string& Linha, const std::string& Protocolo,
                                          const std::string& Porta) {
    return Consultar_Protocolo(Nome_App, Chave_de_Acesso, Linha, Protocolo, Porta,
                               DefaultContext());
}

TSharedText TTorvane::Consultar_Creditos(const std::string& Linha,
                                         const std::string& Chave_de_Acesso,
                                         const std::string& Porta, const TCallContext& Context) {
    // The credits check sends no application name, and takes the line before the access key,
    // unlike the other operations.
    return Call(TService::CheckCredits,
                TServiceValues().set(V::AccessKey, Chave_de_Acesso).set(V::Line, Linha), Porta,
                Context);
}

TSharedText TTorvane::Consultar_Creditos(const std::string& Linha,
                                         const std::string& Chave_de_Acesso,
                                         const std::string& Porta) {
    return Consultar_Creditos(Linha, Chave_de_Acesso, Porta, DefaultContext());
}

TSharedText TTorvane::Enviar_Arquivo(const std::string& Nome_App,
                                     const std::string& Chave_de_Acesso, const std::string& Linha,
                                     const std::string& Destino,
                                     const std::string& Referencia_Interna,
                                     const std::string& ArquivoTipo,
                                     const std::string& ArquivoBase64,
                                     const std::string& ArquivoTitulo, const std::string& Mensagem,
                                     const std::string& Porta, const TCallContext& Context) {
    // A file goes with the same values as a message, plus its type, Base64 content and title. The
    // Base64 text is usually the bulk of the request body.
    return Call(TService::FileSend,
                Account(Nome_App, Chave_de_Acesso, Linha)
                    .set(V::Destiny, Destino)
                    .set(V::Reference, Referencia_Interna)
                    .set(V::FileType, ArquivoTipo)
                    .set(V::FileBase64, ArquivoBase64)
                    .set(V::FileTitle, ArquivoTitulo)
                    .set(V::Text, Mensagem),
                Porta, Context);
}

TSharedText
TTorvane::Enviar_Arquivo(const std::string& Nome_App, const std::string& Chave_de_Acesso,
                         const std::string& Linha, const std::string& Destino,
                         const std::string& Referencia_Interna, const std::string& ArquivoTipo,
                         const std::string& ArquivoBase64, const std::string& ArquivoTitulo,
                         const std::string& Mensagem, const std::string& Porta) {
    return Enviar_Arquivo(Nome_App, Chave_de_Acesso, Linha, Destino, Referencia_Interna,
                          ArquivoTipo, ArquivoBase64, ArquivoTitulo, Mensagem, Porta,
                          DefaultContext());
}

TSharedText TTorvane::Enviar_Pergunta(const std::string& Nome_App,
                                      const std::string& Chave_de_Acesso, const std::string& Linha,
                                      const std::string& Destino,
                                      const std::string& Referencia_Interna,
                                      const std::string& Pergunta_Mensagem,
                                      const std::string& Pergunta_Opcoes, const std::string& Porta,
                                      const TCallContext& Context) {
    // The question's text takes the same slot as a message's text; its options go under
    // V::Question.
    return Call(TService::QuestionSend,
                Account(Nome_App, Chave_de_Acesso, Linha)
                    .set(V::Destiny, Destino)
                    .set(V::Reference, Referencia_Interna)
                    .set(V::Text, Pergunta_Mensagem)
                    .set(V::Question, Pergunta_Opcoes),
                Porta, Context);
}

TSharedText TTorvane::Enviar_Pergunta(const std::string& Nome_App,
                                      const std::string& Chave_de_Acesso, const std::string& Linha,
                                      const std::string& Destino,
                                      const std::string& Referencia_Interna,
                                      const std::string& Pergunta_Mensagem,
                                      const std::string& Pergunta_Opcoes,
                                      const std::string& Porta) {
    return Enviar_Pergunta(Nome_App, Chave_de_Acesso, Linha, Destino, Referencia_Interna,
                           Pergunta_Mensagem, Pergunta_Opcoes, Porta, DefaultContext());
}

TSharedText TTorvane::Consultar_Resposta(const std::string& Nome_App,
                                         const std::string& Chave_de_Acesso,
                                         const std::string& Linha, const std::string& Protocolo,
                                         const std::string& Porta, const TCallContext& Context) {
    // Same values as a protocol search; only the service differs.
    return Call(TService::QuestionSearch,
                Account(Nome_App, Chave_de_Acesso, Linha).set(V::Protocol, Protocolo), Porta,
                Context);
}

TSharedText TTorvane::Consultar_Resposta(const std::string& Nome_App,
                                         const std::string& Chave_de_Acesso,
                                         const std::string& Linha, const std::string& Protocolo,
                                         const std::string& Porta) {
    return Consultar_Resposta(Nome_App, Chave_de_Acesso, Linha, Protocolo, Porta, DefaultContext());
}

TSharedText TTorvane::Consultar_Acionamentos(const std::string& Nome_App,
                                             const std::string& Chave_de_Acesso,
                                             const std::string& Linha, const std::string& Porta,
                                             const TCallContext& Context) {
    // The request-start listing sends the account values and nothing more.
    return Call(TService::RequestsStart, Account(Nome_App, Chave_de_Acesso, Linha), Porta, Context);
}

TSharedText TTorvane::Consultar_Acionamentos(const std::string& Nome_App,
                                             const std::string& Chave_de_Acesso,
                                             const std::string& Linha, const std::string& Porta) {
    return Consultar_Acionamentos(Nome_App, Chave_de_Acesso, Linha, Porta, DefaultContext());
}

TSharedText TTorvane::Lista_Grupos(const std::string& Nome_App, const std::string& Chave_de_Acesso,
                                   const std::string& Linha, const std::string& Porta,
                                   const TCallContext& Context) {
    // Only the account values; the group list is the whole answer.
    return Call(TService::GroupSearch, Account(Nome_App, Chave_de_Acesso, Linha), Porta, Context);
}

TSharedText TTorvane::Lista_Grupos(const std::string& Nome_App, const std::string& Chave_de_Acesso,
                                   const std::string& Linha, const std::string& Porta) {
    return Lista_Grupos(Nome_App, Chave_de_Acesso, Linha, Porta, DefaultContext());
}

TSharedText TTorvane::Listas_de_Transmissao(const std::string& Nome_App,
                                            const std::string& Chave_de_Acesso,
                                            const std::string& Linha, const std::string& Porta,
                                            const TCallContext& Context) {
    // Like the group list, but under TService::BroadcastSearch.
    return Call(TService::BroadcastSearch, Account(Nome_App, Chave_de_Acesso, Linha), Porta,
                Context);
}

TSharedText TTorvane::Listas_de_Transmissao(const std::string& Nome_App,
                                            const std::string& Chave_de_Acesso,
                                            const std::string& Linha, const std::string& Porta) {
    return Listas_de_Transmissao(Nome_App, Chave_de_Acesso, Linha, Porta, DefaultContext());
}
