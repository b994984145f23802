/*
 * Keeps one constant table of 32 error rows in the enumeration's order, and each row ties a code
 * to its HTTP status, envelope kind, Portuguese text, English meaning and the bitmask of services
 * that can answer it. ErrorInfo reaches a row by the enumerator's ordinal, and FindErrorByCode and
 * ErrorsOf scan the rows from first to last. ErrorText fills the row's "{}" marks with caller
 * details. The service sets are ORs of ServiceBit, so a row's reach is tested with Contains.
 */
#include "api/uErrorTable.h"

#include <array>
#include <cstdlib>

namespace {

using E = EApiError;

// Envelope "type" values shared by the rows; the internal row spells its own kind inline.
constexpr std::string_view kAuth = "autenticacao";
constexpr std::string_view kValidation = "validacao";
constexpr std::string_view kCredits = "creditos";
constexpr std::string_view kLookup = "consulta";
constexpr std::string_view kRequest = "requisicao";

// The three POST sends: destination, credits, content-type and field-length errors reach only
// these.
constexpr TServiceSet kSends = ServiceBit(TService::MessageSend) | ServiceBit(TService::FileSend) |
                               ServiceBit(TService::QuestionSend);
// Besides marking the file-only rows, this is removed from kSends for 201, so only the message and
// question sends can report missing text.
constexpr TServiceSet kFile = ServiceBit(TService::FileSend);
constexpr TServiceSet kQuestion = ServiceBit(TService::QuestionSend);
constexpr TServiceSet kSearches =
    ServiceBit(TService::MessageSearch) | ServiceBit(TService::QuestionSearch);
// Every bit from 1 to 9: TService starts at 1, so bit 0 is never set (MessageSend is 1u << 1 = 2).
// A new service needs its bit added here, or it inherits none of the general errors.
constexpr TServiceSet kAll =
    ServiceBit(TService::MessageSend) | ServiceBit(TService::MessageSearch) |
    ServiceBit(TService::CheckCredits) | ServiceBit(TService::FileSend) |
    ServiceBit(TService::QuestionSend) | ServiceBit(TService::QuestionSearch) |
    ServiceBit(TService::RequestsStart) | ServiceBit(TService::GroupSearch) |
    ServiceBit(TService::BroadcastSearch);
// Answered before any service is chosen: no service's call gets it.
constexpr TServiceSet kNone = 0;

// Only a POST has a content type to refuse and a body that may hold a value
// too long (a lookup's target is refused at 8 KiB, with 514); only the file
// send has a file that may be too large.
// The file's text is optional (the document is the message): no 201 for it.
constexpr std::array<TErrorInfo, 32> kErrors = {{
    {E::InvalidAccount, "100", 200, kAuth, "Linha ou chave de acesso inválida.",
     "invalid line or access key", kAll},
    {E::InvalidDestination, "200", 200, kValidation,
     "Destino inválido: informe um telefone (somente dígitos, de 8 a 15) ou o id de um "
     "grupo ou lista de transmissão da linha.",
     "invalid destination", kSends},
    {E::MissingText, "201", 200, kValidation, "O texto da mensagem é obrigatório.",
     "the message text is missing", kSends & ~kFile},
    {E::InvalidFileType, "202", 200, kValidation,
     "Tipo de arquivo inválido: use PDF, PNG, JPG ou JPEG.", "invalid file type", kFile},
    {E::InvalidBase64, "203", 200, kValidation, "O conteúdo do arquivo não é um Base64 válido.",
     "the file content is not valid Base64", kFile},
    {E::ContentDoesNotMatchType, "204", 200, kValidation, "O conteúdo do arquivo não é do tipo {}.",
     "the file content does not match its type", kFile},
    {E::MissingFileName, "205", 200, kValidation, "O nome do arquivo é obrigatório.",
     "the file name is missing", kFile},
    {E::InvalidQuestionOptions, "206", 200, kValidation,
     "Opções da pergunta inválidas: use o formato [opção1;opção2;...].", "invalid question options",
     kQuestion},
    {E::MissingFileContent, "207", 200, kValidation, "O conteúdo do arquivo é obrigatório.",
     "the file content is missing", kFile},
    {E::NoCredits, "300", 200, kCredits, "Créditos insuficientes para o envio.",
     "not enough credits", kSends},
    {E::ProtocolNotFound, "400", 200, kLookup, "Protocolo não encontrado.", "protocol not found",
     kSearches},
    {E::NotAQuestion, "401", 200, kLookup, "O protocolo informado não é de uma pergunta.",
     "the protocol is not a question's", ServiceBit(TService::QuestionSearch)},
    {E::MissingParameter, "500", 400, kRequest, "Parâmetro obrigatório ausente: {}.",
     "a required parameter is missing", kAll},
    {E::BadEscape, "501", 400, kRequest, "Codificação inválida no parâmetro {}.",
     "bad percent-encoding in a parameter", kAll},
    {E::InvalidUtf8, "502", 400, kRequest, "Texto UTF-8 inválido no parâmetro {}.",
     "a parameter is not valid UTF-8", kAll},
    {E::RepeatedParameter, "503", 400, kRequest, "Parâmetro repetido: {}.",
     "a parameter is repeated", kAll},
    {E::UnsupportedContentType, "504", 415, kRequest,
     "Tipo de conteúdo não suportado: use application/x-www-form-urlencoded.",
     "unsupported content type", kSends},
    {E::PayloadTooLarge, "505", 413, kRequest, "Requisição grande demais.", "request too large",
     kAll},
    {E::FieldTooLong, "506", 400, kRequest, "Parâmetro longo demais: {} (no máximo 65536 bytes).",
     "a parameter is too long (at most 65536 bytes)", kSends},
    {E::StreamTooLarge, "507", 413, kRequest, "Arquivo grande demais (no máximo 16 MiB).",
     "file too large (at most 16 MiB)", kFile},
    {E::UnknownService, "510", 404, kRequest, "Serviço não encontrado: {}.",
     "no service at this path", kNone},
    {E::MethodNotAllowed, "511", 405, kRequest, "Método {} não permitido para {}.",
     "method not allowed for this path", kAll},
    {E::BadCredentials, "512", 401, kAuth, "Credenciais inválidas.", "bad Basic credentials", kAll},
    {E::BadRequest, "513", 400, kRequest, "Requisição inválida.", "malformed request", kAll},
    {E::TargetTooLong, "514", 414, kRequest, "Endereço da requisição longo demais.",
     "request target too long", kAll},
    {E::HeadersTooLarge, "515", 431, kRequest, "Cabeçalhos demais ou grandes demais.",
     "too many or too large headers", kAll},
    {E::RequestTimeout, "516", 408, kRequest, "A requisição não chegou completa a tempo.",
     "the request did not arrive in time", kAll},
    {E::ContentEncodingRefused, "517", 415, kRequest,
     "Corpo codificado não suportado: envie sem Content-Encoding.", "a Content-Encoding was sent",
     kAll},
    {E::MisdirectedHost, "518", 421, kRequest,
     "Nome de servidor não atendido: use o endereço local ou --allow-host.",
     "a Host the sandbox does not answer to", kAll},
    {E::TooManyFields, "519", 400, kRequest, "Parâmetros demais (no máximo 256).",
     "more than 256 form fields", kAll},
    {E::Busy, "520", 503, kRequest, "Serviço ocupado: tente de novo em instantes.",
     "too many connections or body bytes held at once", kAll},
    {E::Internal, "900", 500, "interno", "Erro interno do serviço.", "internal error", kAll},
}};

} // namespace

// A plain mask test: kSearches is 2 | 64, so QuestionSearch (bit 6) is in it and CheckCredits (bit
// 3, 8) is not.
bool Contains(TServiceSet set, TService service) {
    return (set & ServiceBit(service)) != 0;
}

// A view over the static array, valid for the whole program; its order is the enumeration's, which
// matches ascending code.
std::span<const TErrorInfo> ErrorTable() {
    return kErrors;
}

const TErrorInfo& ErrorInfo(EApiError error) {
    // Indexes by the enumerator's ordinal: Internal is the 32nd enumerator, index 31, the row with
    // code "900".
    const TErrorInfo& info = kErrors[static_cast<std::size_t>(error)];
    if (info.error != error)
        std::abort(); // the table is in the enumeration's order; its own test holds it
    return info;
}

// Exact comparison of the whole code text, so "0100" or "100 " finds nothing.
const TErrorInfo* FindErrorByCode(std::string_view code) {
    for (const TErrorInfo& info : kErrors)
        if (info.code == code)
            return &info;
    return nullptr;
}

// Fills placeholders strictly left to right, one detail per "{}", without looking at what the
// detail holds.
std::string ErrorText(const TErrorInfo& info, std::initializer_list<std::string_view> details) {
    std::string text;
    std::string_view rest = info.text;
    const std::string_view* detail = details.begin();
    // Each pass copies the text before the next "{}" and then drops that text and the mark from
    // rest, so the search restarts past it.
    for (std::size_t at = rest.find("{}"); at != std::string_view::npos; at = rest.find("{}")) {
        text.append(rest.substr(0, at));
        // A mark with no detail left becomes nothing: MethodNotAllowed with only {"GET"} yields
        // "Método GET não permitido para ." Details beyond the last mark are ignored.
        if (detail != details.end())
            text.append(*detail++);
        // Skips the two characters of "{}" after the copied prefix.
        rest.remove_prefix(at + 2);
    }
    // Appends whatever follows the last mark, or the whole text when it has none.
    return text.append(rest);
}

// The UnknownService row has an empty set, so it never appears for any service; the pointers refer
// to the static table.
std::vector<const TErrorInfo*> ErrorsOf(TService service) {
    std::vector<const TErrorInfo*> errors;
    for (const TErrorInfo& info : kErrors)
        if (Contains(info.services, service))
            errors.push_back(&info);
    return errors;
}
