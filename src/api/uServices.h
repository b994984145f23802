#pragma once
// The service catalog: one description per service of the messaging API, read
// by the client, the sandbox, the history, the readings, the command-line
// client and the window. Adding a service means a row here and its reading.
// The client's wire tests keep their own literal bytes, so a slip here shows
// as a failing test rather than as the two sides agreeing on a wrong key.
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

// The nine services, numbered as their tabs.
enum class TService {
    MessageSend = 1,
    MessageSearch = 2,
    CheckCredits = 3,
    FileSend = 4,
    QuestionSend = 5,
    QuestionSearch = 6,
    RequestsStart = 7,
    GroupSearch = 8,
    BroadcastSearch = 9,
};

enum class THttpMethod { Get, Post };

// What a parameter carries: the operation's argument it is made of.
enum class TServiceValue {
    App,        // Nome_App, the client application's name
    AccessKey,  // Chave_de_Acesso (a secret)
    Line,       // Linha
    Destiny,    // Destino
    Reference,  // Referencia_Interna
    Text,       // Mensagem or Pergunta_Mensagem
    Question,   // Pergunta_Opcoes, the accepted answers
    Protocol,   // Protocolo
    FileType,   // ArquivoTipo
    FileBase64, // ArquivoBase64, sent as it is (not URL-encoded)
    FileTitle,  // ArquivoTitulo
};
inline constexpr std::size_t kServiceValueCount =
    static_cast<std::size_t>(TServiceValue::FileTitle) + 1;

// The texts of one call by what they carry; a service takes those its
// parameters name and ignores the rest. Views: the texts outlive the call.
class TServiceValues {
public:
    TServiceValues& set(TServiceValue value, std::string_view text) {
        FTexts[static_cast<std::size_t>(value)] = text;
        return *this;
    }
    std::string_view operator[](TServiceValue value) const {
        return FTexts[static_cast<std::size_t>(value)];
    }

private:
    std::array<std::string_view, kServiceValueCount> FTexts{};
};

// One key=value pair of the query or of the form body, as the API spells it.
struct TServiceParam {
    std::string_view key;
    TServiceValue value;
    // Sent without URL encoding (the file's Base64: the service expects it so).
    bool raw = false;
};

// The query tab whose protocol field a successful send fills.
enum class TProtocolField {
    None,
    MessageSearch,  // edtService2_Protocol (message and file sends)
    QuestionSearch, // edtService6_Protocol (question send)
};

struct TServiceInfo {
    TService service;
    std::string_view operation; // the client's operation: "Enviar_Mensagem"
    std::string_view name;      // the API's own name, the path's last segment: "message_send"
    std::string_view command;   // the command-line subcommand: "message-send"
    std::string_view tab;       // the window's tab caption
    std::string_view path;      // "/services/message_send"
    THttpMethod method;
    std::span<const TServiceParam> query; // in the order sent
    std::span<const TServiceParam> body;  // in the order sent; empty for a GET
    bool send;                            // a send, answered with the new protocol
    TProtocolField protocolField;

    // The parameter that carries the access key, and whether it goes in the body.
    const TServiceParam& accessKey() const;
    bool accessKeyInBody() const;
    // The key a value travels under in this service; empty when it does not.
    std::string_view keyOf(TServiceValue value) const;
};

// Every service, in tab order.
std::span<const TServiceInfo> Services();
const TServiceInfo& ServiceInfo(TService service);
// nullptr when no service has that path, operation, name or subcommand.
const TServiceInfo* FindServiceByPath(std::string_view path);
const TServiceInfo* FindServiceByOperation(std::string_view operation);
const TServiceInfo* FindServiceByName(std::string_view name);
const TServiceInfo* FindServiceByCommand(std::string_view command);
