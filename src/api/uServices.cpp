/*
 * Describes the nine services as constant parameter arrays and one row per service in tab order.
 * Several rows share the same arrays: both searches use kSearchQuery, the three list services use
 * kListQuery, and the question send reuses the message send's body. ServiceInfo indexes rows by
 * the enumerator minus one. The Find functions scan for the first row whose chosen string field
 * equals the wanted text. The member functions search a row's query and body lists for the
 * parameter carrying a given value.
 */
#include "api/uServices.h"

#include <array>
#include <cstdlib>

namespace {

using V = TServiceValue;

// The message text travels in the query here, and the credentials go in the form body.
constexpr TServiceParam kMessageSendQuery[] = {
    {"line", V::Line}, {"destiny", V::Destiny}, {"reference", V::Reference}, {"text", V::Text}};
// Keys are spelled "App" and "AccessKey", unlike the file send's "app" and "key"; the question
// send uses this array too.
constexpr TServiceParam kMessageSendBody[] = {{"App", V::App}, {"AccessKey", V::AccessKey}};

constexpr TServiceParam kSearchQuery[] = {
    {"line", V::Line}, {"AccessKey", V::AccessKey}, {"protocol", V::Protocol}};

// The access key travels under "key" here, not "AccessKey".
constexpr TServiceParam kCreditsQuery[] = {{"line", V::Line}, {"key", V::AccessKey}};

constexpr TServiceParam kFileSendQuery[] = {
    {"line", V::Line}, {"destiny", V::Destiny}, {"reference", V::Reference}};
// The stream entry is the only one in the catalog marked raw; here the text travels in the body,
// not in the query.
constexpr TServiceParam kFileSendBody[] = {
    {"app", V::App},       {"key", V::AccessKey},           {"text", V::Text},
    {"type", V::FileType}, {"stream", V::FileBase64, true}, {"filename", V::FileTitle}};

constexpr TServiceParam kQuestionSendQuery[] = {{"line", V::Line},
                                                {"destiny", V::Destiny},
                                                {"reference", V::Reference},
                                                {"text", V::Text},
                                                {"question", V::Question}};

// Shared by the requests, group and broadcast lists, which differ only in name and path.
constexpr TServiceParam kListQuery[] = {{"line", V::Line}, {"AccessKey", V::AccessKey}};

// Rows must stay in TService order: ServiceInfo reads kServices[service - 1], so a moved row
// answers for the wrong service.
const std::array<TServiceInfo, 9> kServices = {{
    {TService::MessageSend, "Enviar_Mensagem", "message_send", "message-send",
     "Service 1 - Send Message", "/services/message_send", THttpMethod::Post, kMessageSendQuery,
     kMessageSendBody, true, TProtocolField::MessageSearch},
    {TService::MessageSearch,
     "Consultar_Protocolo",
     "message_search",
     "message-search",
     "Service 2 - Search Protocol",
     "/services/message_search",
     THttpMethod::Get,
     kSearchQuery,
     {},
     false,
     TProtocolField::None},
    {TService::CheckCredits,
     "Consultar_Creditos",
     "check_credits",
     "check-credits",
     "Service 3 - Check Credits",
     "/services/check_credits",
     THttpMethod::Get,
     kCreditsQuery,
     {},
     false,
     TProtocolField::None},
    {TService::FileSend, "Enviar_Arquivo", "file_send", "file-send", "Service 4 - Send File",
     "/services/file_send", THttpMethod::Post, kFileSendQuery, kFileSendBody, true,
     TProtocolField::MessageSearch},
    {TService::QuestionSend, "Enviar_Pergunta", "question_send", "question-send",
     "Service 5 - Send Question Message", "/services/question_send", THttpMethod::Post,
     kQuestionSendQuery, kMessageSendBody, true, TProtocolField::QuestionSearch},
    {TService::QuestionSearch,
     "Consultar_Resposta",
     "question_search",
     "question-search",
     "Service 6 - Search Question Response",
     "/services/question_search",
     THttpMethod::Get,
     kSearchQuery,
     {},
     false,
     TProtocolField::None},
    {TService::RequestsStart,
     "Consultar_Acionamentos",
     "requests_start",
     "requests-start",
     "Service 7 - Search Requests",
     "/reports/requests_start",
     THttpMethod::Get,
     kListQuery,
     {},
     false,
     TProtocolField::None},
    {TService::GroupSearch,
     "Lista_Grupos",
     "group_search",
     "group-search",
     "Service  8 - Group Search",
     "/services/group_search",
     THttpMethod::Get,
     kListQuery,
     {},
     false,
     TProtocolField::None},
    {TService::BroadcastSearch,
     "Listas_de_Transmissao",
     "broadcast_search",
     "broadcast-search",
     "Service 9 - Broadcast Search",
     "/services/broadcast_search",
     THttpMethod::Get,
     kListQuery,
     {},
     false,
     TProtocolField::None},
}};

// Takes a pointer to a string member, so one scan serves all four lookups; the first equal row
// wins.
template <typename Field> const TServiceInfo* FindBy(Field field, std::string_view wanted) {
    for (const TServiceInfo& info : kServices)
        if (info.*field == wanted)
            return &info;
    return nullptr;
}

} // namespace

// Looks in the body before the query, so a key placed in both is reported from the body.
const TServiceParam& TServiceInfo::accessKey() const {
    for (const TServiceParam& p : body)
        if (p.value == TServiceValue::AccessKey)
            return p;
    for (const TServiceParam& p : query)
        if (p.value == TServiceValue::AccessKey)
            return p;
    std::abort(); // every service carries the key; the catalog's own test holds it
}

// True for the three sends in this catalog, whose body lists carry the key; the GET services carry
// it in the query.
bool TServiceInfo::accessKeyInBody() const {
    for (const TServiceParam& p : body)
        if (p.value == TServiceValue::AccessKey)
            return true;
    return false;
}

// Query first, then body: FileSend's Text resolves to "text" from its body, and a value a service
// lacks, such as MessageSend's Protocol, gives an empty view.
std::string_view TServiceInfo::keyOf(TServiceValue value) const {
    for (const TServiceParam& p : query)
        if (p.value == value)
            return p.key;
    for (const TServiceParam& p : body)
        if (p.value == value)
            return p.key;
    return {};
}

std::span<const TServiceInfo> Services() {
    return kServices;
}

// No range check: MessageSend (1) maps to index 0 and BroadcastSearch (9) to index 8.
const TServiceInfo& ServiceInfo(TService service) {
    return kServices[static_cast<std::size_t>(service) - 1];
}

// Exact, case-sensitive match on the full path, e.g. "/reports/requests_start".
const TServiceInfo* FindServiceByPath(std::string_view path) {
    return FindBy(&TServiceInfo::path, path);
}
const TServiceInfo* FindServiceByOperation(std::string_view operation) {
    return FindBy(&TServiceInfo::operation, operation);
}
const TServiceInfo* FindServiceByName(std::string_view name) {
    return FindBy(&TServiceInfo::name, name);
}
const TServiceInfo* FindServiceByCommand(std::string_view command) {
    // "message-send" finds the first row; "Message-Send" finds nothing.
    return FindBy(&TServiceInfo::command, command);
}
