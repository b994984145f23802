#include "uSandboxErrors.h"

namespace sandbox_errors {

namespace {
const char* const kAuth = "autenticacao";
const char* const kValidation = "validacao";
const char* const kCredits = "creditos";
const char* const kLookup = "consulta";
const char* const kRequest = "requisicao";
} // namespace

TSandboxError InvalidAccount() {
    return {"100", "Linha ou chave de acesso inválida.", kAuth};
}
TSandboxError InvalidDestination() {
    return {"200",
            "Destino inválido: informe um telefone (somente dígitos, de 8 a 15) ou o id de um "
            "grupo ou lista de transmissão da linha.",
            kValidation};
}
TSandboxError MissingText() {
    return {"201", "O texto da mensagem é obrigatório.", kValidation};
}
TSandboxError InvalidFileType() {
    return {"202", "Tipo de arquivo inválido: use PDF, PNG, JPG ou JPEG.", kValidation};
}
TSandboxError InvalidBase64() {
    return {"203", "O conteúdo do arquivo não é um Base64 válido.", kValidation};
}
TSandboxError ContentDoesNotMatchType(const std::string& type) {
    return {"204", "O conteúdo do arquivo não é do tipo " + type + ".", kValidation};
}
TSandboxError MissingFileName() {
    return {"205", "O nome do arquivo é obrigatório.", kValidation};
}
TSandboxError InvalidQuestionOptions() {
    return {"206", "Opções da pergunta inválidas: use o formato [opção1;opção2;...].", kValidation};
}
TSandboxError MissingFileContent() {
    return {"207", "O conteúdo do arquivo é obrigatório.", kValidation};
}
TSandboxError NoCredits() {
    return {"300", "Créditos insuficientes para o envio.", kCredits};
}
TSandboxError ProtocolNotFound() {
    return {"400", "Protocolo não encontrado.", kLookup};
}
TSandboxError NotAQuestion() {
    return {"401", "O protocolo informado não é de uma pergunta.", kLookup};
}
TSandboxError MissingParameter(const std::string& key) {
    return {"500", "Parâmetro obrigatório ausente: " + key + ".", kRequest};
}
TSandboxError BadEscape(const std::string& key) {
    return {"501", "Codificação inválida no parâmetro " + key + ".", kRequest};
}
TSandboxError InvalidUtf8(const std::string& key) {
    return {"502", "Texto UTF-8 inválido no parâmetro " + key + ".", kRequest};
}
TSandboxError RepeatedParameter(const std::string& key) {
    return {"503", "Parâmetro repetido: " + key + ".", kRequest};
}
TSandboxError UnsupportedContentType() {
    return {"504", "Tipo de conteúdo não suportado: use application/x-www-form-urlencoded.",
            kRequest};
}
TSandboxError PayloadTooLarge() {
    return {"505", "Requisição grande demais.", kRequest};
}
TSandboxError FieldTooLong(const std::string& key) {
    return {"506", "Parâmetro longo demais: " + key + " (no máximo 65536 bytes).", kRequest};
}
TSandboxError StreamTooLarge() {
    return {"507", "Arquivo grande demais (no máximo 16 MiB).", kRequest};
}
TSandboxError HeadersTooLarge() {
    return {"515", "Cabeçalhos demais ou grandes demais.", kRequest};
}
TSandboxError RequestTimeout() {
    return {"516", "A requisição não chegou completa a tempo.", kRequest};
}
TSandboxError ContentEncodingRefused() {
    return {"517", "Corpo codificado não suportado: envie sem Content-Encoding.", kRequest};
}
TSandboxError TargetTooLong() {
    return {"514", "Endereço da requisição longo demais.", kRequest};
}
TSandboxError UnknownService(const std::string& path) {
    return {"510", "Serviço não encontrado: " + path + ".", kRequest};
}
TSandboxError MethodNotAllowed(const std::string& method, const std::string& path) {
    return {"511", "Método " + method + " não permitido para " + path + ".", kRequest};
}
TSandboxError BadCredentials() {
    return {"512", "Credenciais inválidas.", kAuth};
}
TSandboxError BadRequest() {
    return {"513", "Requisição inválida.", kRequest};
}
TSandboxError MisdirectedHost() {
    return {"518", "Nome de servidor não atendido: use o endereço local ou --allow-host.",
            kRequest};
}
TSandboxError TooManyFields() {
    return {"519", "Parâmetros demais (no máximo 256).", kRequest};
}
TSandboxError Busy() {
    return {"520", "Serviço ocupado: tente de novo em instantes.", kRequest};
}
TSandboxError Internal() {
    return {"900", "Erro interno do serviço.", "interno"};
}

} // namespace sandbox_errors
