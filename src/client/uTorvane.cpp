#include "client/uTorvane.h"

#include "client/uCallControl.h"
#include "client/uTransfer.h"

#include <algorithm>
#include <atomic>
#include <span>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<long long> gConnectMs{20000};
std::atomic<long long> gSilenceMs{60000};

void Notify(const TExchangeObserver& observer, TExchange&& exchange) noexcept {
    try {
        observer(std::move(exchange));
    } catch (...) {
        // Whatever the observer does with the record must not change the call's outcome.
    }
}

TSharedText Perform(const TServiceInfo& service, TServiceRequest& request,
                    const std::string& port) {
    const TTransferBounds bounds{std::chrono::milliseconds{gConnectMs.load()},
                                 std::chrono::milliseconds{gSilenceMs.load()}};
    const TCallScope* scope = TCallScope::Current();
    TCallControl* control = scope != nullptr ? scope->control() : nullptr;
    if (scope == nullptr || !scope->observer())
        return Transfer(request, port, bounds, control, nullptr);

    TExchange exchange;
    exchange.operation.assign(service.operation);
    exchange.service.assign(service.path);
    exchange.started = std::chrono::system_clock::now();
    const auto started = Clock::now();
    auto finish = [&](EExchangeOutcome outcome, const char* failure) {
        exchange.duration = Clock::now() - started;
        exchange.outcome = outcome;
        exchange.failure = failure;
        // The record's last use here: the observer may keep it without a copy.
        Notify(scope->observer(), std::move(exchange));
    };
    try {
        TSharedText answer = Transfer(request, port, bounds, control, &exchange);
        finish(EExchangeOutcome::Answered, "");
        return answer;
    } catch (const ETorvaneCancelled& e) {
        finish(EExchangeOutcome::Cancelled, e.what());
        throw;
    } catch (const ETorvaneHttpError& e) {
        finish(EExchangeOutcome::HttpStatus, e.what());
        throw;
    } catch (const std::exception& e) {
        finish(EExchangeOutcome::Failed, e.what());
        throw;
    }
}

void AddPairs(TFormPairs& pairs, std::span<const TServiceParam> params,
              const TServiceValues& values) {
    // A file's Base64 is the bulk of its body: room for it is made once.
    std::size_t rawBytes = 0;
    for (const TServiceParam& p : params)
        if (p.raw)
            rawBytes += values[p.value].size();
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

TTorvane::TTimeouts TTorvane::timeouts() {
    TTimeouts t;
    t.connect = std::chrono::milliseconds{gConnectMs.load()};
    t.silence = std::chrono::milliseconds{gSilenceMs.load()};
    return t;
}

void TTorvane::set_timeouts(const TTimeouts& value) {
    gConnectMs.store(std::max<long long>(1, value.connect.count()));
    gSilenceMs.store(std::max<long long>(1, value.silence.count()));
}

TSharedText TTorvane::Call(TService Service, const TServiceValues& Values,
                           const std::string& Porta) {
    const TServiceInfo& Info = ServiceInfo(Service);
    TServiceRequest Request;
    Request.path = Info.path;
    Request.post = Info.method == THttpMethod::Post;
    AddPairs(Request.query, Info.query, Values);
    AddPairs(Request.body, Info.body, Values);
    return Perform(Info, Request, Porta);
}

namespace {
using V = TServiceValue;

// What every operation but the credits check sends: the application, the key
// and the line.
TServiceValues Account(const std::string& Nome_App, const std::string& Chave_de_Acesso,
                       const std::string& Linha) {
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
                                      const std::string& Mensagem, const std::string& Porta) {
    return Call(TService::MessageSend,
                Account(Nome_App, Chave_de_Acesso, Linha)
                    .set(V::Destiny, Destino)
                    .set(V::Reference, Referencia_Interna)
                    .set(V::Text, Mensagem),
                Porta);
}

TSharedText TTorvane::Consultar_Protocolo(const std::string& Nome_App,
                                          const std::string& Chave_de_Acesso,
                                          const std::string& Linha, const std::string& Protocolo,
                                          const std::string& Porta) {
    return Call(TService::MessageSearch,
                Account(Nome_App, Chave_de_Acesso, Linha).set(V::Protocol, Protocolo), Porta);
}

TSharedText TTorvane::Consultar_Creditos(const std::string& Linha,
                                         const std::string& Chave_de_Acesso,
                                         const std::string& Porta) {
    return Call(TService::CheckCredits,
                TServiceValues().set(V::AccessKey, Chave_de_Acesso).set(V::Line, Linha), Porta);
}

TSharedText
TTorvane::Enviar_Arquivo(const std::string& Nome_App, const std::string& Chave_de_Acesso,
                         const std::string& Linha, const std::string& Destino,
                         const std::string& Referencia_Interna, const std::string& ArquivoTipo,
                         const std::string& ArquivoBase64, const std::string& ArquivoTitulo,
                         const std::string& Mensagem, const std::string& Porta) {
    return Call(TService::FileSend,
                Account(Nome_App, Chave_de_Acesso, Linha)
                    .set(V::Destiny, Destino)
                    .set(V::Reference, Referencia_Interna)
                    .set(V::FileType, ArquivoTipo)
                    .set(V::FileBase64, ArquivoBase64)
                    .set(V::FileTitle, ArquivoTitulo)
                    .set(V::Text, Mensagem),
                Porta);
}

TSharedText TTorvane::Enviar_Pergunta(const std::string& Nome_App,
                                      const std::string& Chave_de_Acesso, const std::string& Linha,
                                      const std::string& Destino,
                                      const std::string& Referencia_Interna,
                                      const std::string& Pergunta_Mensagem,
                                      const std::string& Pergunta_Opcoes,
                                      const std::string& Porta) {
    return Call(TService::QuestionSend,
                Account(Nome_App, Chave_de_Acesso, Linha)
                    .set(V::Destiny, Destino)
                    .set(V::Reference, Referencia_Interna)
                    .set(V::Text, Pergunta_Mensagem)
                    .set(V::Question, Pergunta_Opcoes),
                Porta);
}

TSharedText TTorvane::Consultar_Resposta(const std::string& Nome_App,
                                         const std::string& Chave_de_Acesso,
                                         const std::string& Linha, const std::string& Protocolo,
                                         const std::string& Porta) {
    return Call(TService::QuestionSearch,
                Account(Nome_App, Chave_de_Acesso, Linha).set(V::Protocol, Protocolo), Porta);
}

TSharedText TTorvane::Consultar_Acionamentos(const std::string& Nome_App,
                                             const std::string& Chave_de_Acesso,
                                             const std::string& Linha, const std::string& Porta) {
    return Call(TService::RequestsStart, Account(Nome_App, Chave_de_Acesso, Linha), Porta);
}

TSharedText TTorvane::Lista_Grupos(const std::string& Nome_App, const std::string& Chave_de_Acesso,
                                   const std::string& Linha, const std::string& Porta) {
    return Call(TService::GroupSearch, Account(Nome_App, Chave_de_Acesso, Linha), Porta);
}

TSharedText TTorvane::Listas_de_Transmissao(const std::string& Nome_App,
                                            const std::string& Chave_de_Acesso,
                                            const std::string& Linha, const std::string& Porta) {
    return Call(TService::BroadcastSearch, Account(Nome_App, Chave_de_Acesso, Linha), Porta);
}
