/*
 * Holds the canned data for the GUI tab tests: for each of the nine service buttons, a well-formed
 * JSON answer for the loopback server to return, the lines the simple reading must then show, the
 * field that receives a protocol, and whether the service is a listing. Two error envelopes share
 * one expected summary, because the reading shows only the first entry.
 */
#include "TabCases.h"

// The second entry differs in every field, so a summary taken from it instead of the first would
// fail the comparison.
const std::string TwoErrorEnvelope =
    R"({"errors":[{"code":"401","message":"Chave de acesso inválida","type":"Autenticação"},)"
    R"({"code":"500","message":"segunda","type":"outra"}]})";
// Its only entry is the first entry above, so both envelopes expect the same EnvelopeSummary.
const std::string OneErrorEnvelope =
    R"({"errors":[{"code":"401","message":"Chave de acesso inválida","type":"Autenticação"}]})";

QStringList EnvelopeSummary() {
    return {QStringLiteral("Erro: 401"), QStringLiteral("Tipo: Autenticação"),
            QStringLiteral("Detalhes: Chave de acesso inválida")};
}

const std::vector<TTabCase>& TabCases() {
    // Built once, on the first call. Fields follow TTabCase: button, answer, reading, protocol
    // field, listing flag. Dates such as 2019-08-08T19:09:52 read day first as 08/08/2019
    // 19:09:52. "sent" is "True" in service 2 and "true" in service 6, and both read as sent.
    // Service 8 gives a numeric id and service 9 a text id, and both are shown as they are.
    static const std::vector<TTabCase> Cases = {
        {"btnExecute", R"({"result":"PROTO-1"})", {"PROTO-1"}, "edtService2_Protocol", false},
        {"btnExecuteService2",
         R"({"destiny":"5511930004321","sent":"True","sent_datehour":"2019-08-08T19:09:52"})",
         {"Status: Enviado", "Enviado às 08/08/2019 19:09:52"},
         nullptr,
         false},
        {"btnExecuteService3",
         R"({"control":"1","remaining":250})",
         {"Créditos restantes: 250"},
         nullptr,
         false},
        {"btnExecuteService4",
         R"({"result":"PROTO-4"})",
         {"PROTO-4"},
         "edtService2_Protocol",
         false},
        {"btnExecuteService5",
         R"({"result":"PROTO-5"})",
         {"PROTO-5"},
         "edtService6_Protocol",
         false},
        {"btnExecuteService6",
         R"({"sent":"true","sent_datehour":"2019-08-08T19:09:52","question_expired":"false",)"
         R"("question_answer":"true","question_answer_correct":"true","question_response":"1"})",
         {"Pergunta enviada em 08/08/2019 19:09:52. ", "Pergunta respondida.",
          "A resposta foi \"1\" e ela está correta!"},
         nullptr,
         false},
        {"btnExecuteService7",
         R"({"root":[{"phone":"5511940001234","message_datehour_first":"2019-08-08T19:09:52",)"
         R"("message_datehour_last":"2019-08-08T19:09:52","messages":[{"id":"21",)"
         R"("datehour":"2019-08-08T19:09:52","message":"Oi"}],"messages_count":1}]})",
         {"=============================", "Telefone: 5511940001234",
          "Data/Hora da Mensagem: 08/08/2019 19:09:52",
          "[ Lista de Mensagens ]:", "Oi (08/08/2019 19:09:52)"},
         nullptr,
         true},
        {"btnExecuteService8",
         R"({"root":[{"id":120,"descricao":"Equipe de vendas"}]})",
         {"=============================", "Id: 120", "Descrição: Equipe de vendas"},
         nullptr,
         true},
        {"btnExecuteService9",
         R"({"root":[{"id":"L-7","descricao":"Clientes VIP"}]})",
         {"=============================", "Id: L-7", "Descrição: Clientes VIP"},
         nullptr,
         true},
    };
    return Cases;
}
