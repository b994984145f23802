#pragma once
// What the service tabs write into the result memos: the short reading of each
// answer kind, the error summary of an error envelope and the text of the
// last-resort dialog. The window runs them inside its result-presentation
// sequence; they know nothing of the window beyond the memo buffer.
#include "shell/uMemo.h"

#include <QString>

#include <stdexcept>
#include <string>

class TRegionalText;

// A reading that cannot stand for the service's answer (no record, no protocol,
// an empty slot, an error envelope read as something else).
class EPresentationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Send tabs: the protocol of the accepted send. An answer without one is not a
// success: it throws, so that the error envelope is read instead.
QString ReadSendResult(const std::string& Answer);

// Status and listing tabs: append the tab's reading to Reading.
void ReadMessageSearch(const std::string& Answer, TMemoBuffer& Reading, const TRegionalText& Text);
void ReadCheckCredits(const std::string& Answer, TMemoBuffer& Reading, const TRegionalText& Text);
void ReadQuestionSearch(const std::string& Answer, TMemoBuffer& Reading, const TRegionalText& Text);
void ReadSearchRequests(const std::string& Answer, TMemoBuffer& Reading, const TRegionalText& Text);
void ReadGroupSearch(const std::string& Answer, TMemoBuffer& Reading);
void ReadBroadcastSearch(const std::string& Answer, TMemoBuffer& Reading);

// The first error of the envelope the answer holds, as three CR-joined lines
// ("Erro: ", "Tipo: ", "Detalhes: "). Throws when the answer is no envelope or
// its first entry is missing.
QString ErrorSummary(const std::string& Answer);

// The text of the dialog that ends a presentation when even the envelope
// cannot be read; Message is that reading's failure.
QString LastResortText(const QString& Message);

// Messages of the readings' own failures (shown after "Detalhes: " when the
// envelope reading fails with them).
namespace PresentationMessages {
inline constexpr const char* NoRecord = "O retorno não contém nenhum registro";
inline constexpr const char* NoProtocol = "O retorno não contém nenhum protocolo";
inline constexpr const char* NoErrorEntry = "O retorno não contém nenhum erro";
inline constexpr const char* EmptyErrorEntry = "O primeiro erro do retorno está vazio";
inline constexpr const char* EmptySlot = "O retorno contém um item vazio";
inline constexpr const char* ErrorEnvelope = "O retorno é um envelope de erro";
} // namespace PresentationMessages
