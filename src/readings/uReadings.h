#pragma once
// What the service tabs write under "Tratamento Simples:": the short reading of
// each answer kind, the error summary of an error envelope and the text of the
// last-resort dialog. They need no widget: the lines go into a TReadingLines,
// which the window puts into its memo and the command-line client prints.
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <string>
#include <string_view>

class TRegionalText;

// The lines of one reading, held as the one text the memo takes: the lines
// joined by LF. A text added or set is split at every CR, LF and CR LF, as the
// memo would split it, so Lines() is what the memo then shows. A long reading
// is written here piece by piece, without a string of its own for each line.
class TReadingLines {
public:
    // Adds Line (more than one line when it holds breaks).
    void Add(QStringView Line);
    // Starts a line that Append and AppendUtf8 then write piece by piece; the
    // pieces are split as the whole line would be by Add.
    void NewLine();
    void Append(QStringView Piece);
    // A piece that holds no line break, such as a label of the reading's own.
    void AppendUnbroken(QStringView Piece) {
        if (!Piece.isEmpty()) {
            FText.append(Piece);
            FAfterCR = false;
        }
    }
    void AppendUtf8(std::string_view Piece); // each piece as QString::fromUtf8 reads it
    // Replaces everything collected so far.
    void SetText(const QString& Text);
    void Clear();

    qsizetype Count() const { return FCount; }
    // The lines joined by LF.
    const QString& Text() const { return FText; }
    QStringList Lines() const;

private:
    QString FText;
    qsizetype FCount = 0;
    // The current line's text so far ends with a CR, whose LF is part of its break.
    bool FAfterCR = false;
};

// A reading that cannot stand for the service's answer (no record, no protocol,
// an empty slot, a field that is no Boolean, an error envelope read as
// something else).
class EPresentationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Send tabs: the protocol of the accepted send, empty when the result holds
// none (the query tab's field is then emptied: no earlier protocol stays as if
// it were this send's). An error envelope with a first error to show throws,
// so that the envelope is read instead.
QString ReadSendResult(const std::string& Answer);

// Status and listing tabs: add the tab's reading to Reading. A failure part-way
// leaves the lines added before it.
void ReadMessageSearch(const std::string& Answer, TReadingLines& Reading,
                       const TRegionalText& Text);
void ReadCheckCredits(const std::string& Answer, TReadingLines& Reading, const TRegionalText& Text);
void ReadQuestionSearch(const std::string& Answer, TReadingLines& Reading,
                        const TRegionalText& Text);
void ReadSearchRequests(const std::string& Answer, TReadingLines& Reading,
                        const TRegionalText& Text);
void ReadGroupSearch(const std::string& Answer, TReadingLines& Reading);
void ReadBroadcastSearch(const std::string& Answer, TReadingLines& Reading);

// The first error of the envelope the answer holds, as three CR-joined lines
// ("Erro: ", "Tipo: ", "Detalhes: "). Throws when the answer is no envelope or
// its first entry is missing.
QString ErrorSummary(const std::string& Answer);

// Whether the answer is an object with a member named "errors" (in any letter
// case, of any value). False for anything that is no object.
bool NamesErrors(const std::string& Answer);

// The text of the dialog that ends a presentation when even the envelope
// cannot be read; Message says what is wrong with the answer.
QString LastResortText(const QString& Message);

// Messages of the readings' own failures (shown after "Detalhes: " in the
// last-resort dialog).
namespace PresentationMessages {
inline constexpr const char* NoRecord = "O retorno não contém nenhum registro";
inline constexpr const char* NoErrorEntry = "O retorno não contém nenhum erro";
inline constexpr const char* EmptyErrorEntry = "O primeiro erro do retorno está vazio";
inline constexpr const char* EmptySlot = "O retorno contém um item vazio";
inline constexpr const char* ErrorEnvelope = "O retorno é um envelope de erro";
// Followed by the field's key, then ": " and the text it holds.
inline constexpr const char* NotABoolean = "O campo %1 não é um valor lógico: %2";
} // namespace PresentationMessages
