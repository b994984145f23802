/*
 * Loads a sample document into the main window's Send File fields. The kind picks a kModels entry,
 * and the file beside the executable must exist and match the expected MD5. Only then are the
 * type, Base64 and title controls written. These failures throw ELoadModelError, while a missing
 * control throws std::logic_error.
 */
#include "shell/uLoadModels.h"

#include "shell/uMain.h"
#include "shell/uMemo.h"
#include "tools/uFile.h"
#include "tools/uPlatformFiles.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <filesystem>
#include <string_view>

namespace {

struct TModel {
    std::uint8_t Kind;
    const char* FileName;
    // MD5 of the file shipped in samples/ (see samples/README.md).
    std::string_view ExpectedMD5;
    // The index set in edtService4_Tipo when the sample is loaded.
    int TypeIndex;
    const char* Title; // UTF-8
};

constexpr TModel kModels[] = {
    {1, "Danfe.pdf", "572212257E225299F4094401FD32A1E5", 0,
     "Danfe-NFe-000000001-35080599999090910270550010000000015180051273"},
    {2, "modelo.png", "3D9D81F3D4D79F45964252E41B161BA4", 1,
     "Imagem PNG de Demonstração da API Torvane"},
    {4, "modelo.jpg", "7A134021787C24E29DE446E4E7FA8B79", 2,
     "Imagem JPG de Demonstração da API Torvane"},
};

const TModel* FindModel(std::uint8_t Kind) {
    for (const TModel& m : kModels)
        if (m.Kind == Kind)
            return &m;
    return nullptr;
}

template <typename T> T* Control(const char* Name) {
    // Looked up by object name on Form1; a null Form1 and a missing child both end in
    // std::logic_error.
    T* control = Form1 != nullptr ? Form1->findChild<T*>(QString::fromLatin1(Name)) : nullptr;
    if (control == nullptr)
        throw std::logic_error(std::string("The main window has no control ") + Name + ".");
    return control;
}

// The executable's own folder as the system names it, never the working
// directory and never a guess: empty when it cannot be told.
std::string ProgramFolder() {
    std::string folder = ExecutableFolder();
    if (folder.empty()) {
        // Qt's application folder is used only when ExecutableFolder gives nothing; encodeName
        // turns it into the local file-system encoding.
        const QString dir = QCoreApplication::applicationDirPath();
        if (!dir.isEmpty())
            folder = QFile::encodeName(dir).toStdString();
    }
    return folder;
}

} // namespace

void LoadModel(std::uint8_t Kind) {
    const TModel* model = FindModel(Kind);
    if (model == nullptr)
        return;

    // The controls are found before the file is checked, so a form that lacks them fails first
    // with a logic error.
    auto* type = Control<QComboBox>("edtService4_Tipo");
    auto* base64 = Control<QPlainTextEdit>("memService4_FileBase64");
    auto* title = Control<QLineEdit>("edtService4_FileTitle");

    const std::string folder = ProgramFolder();
    const std::string path = folder.empty() ? std::string() : folder + '/' + model->FileName;

    std::error_code ec;
    // The error_code form does not throw; a file-system error counts as not found.
    if (path.empty() || !std::filesystem::is_regular_file(path, ec))
        throw ELoadModelError(std::string("Arquivo \"") + model->FileName + "\" não encontrado.");

    TFileAttributes attributes;
    TFile::MD5(path, attributes, true);
    // This is an exact string comparison, so the digest's letter case has to match the uppercase
    // values in kModels.
    if (attributes.MD5() != model->ExpectedMD5)
        throw ELoadModelError(std::string("Arquivo \"") + model->FileName + "\" não reconhecido.");

    // Only now, with both checks passed, are the controls written.
    type->setCurrentIndex(model->TypeIndex);
    SetMemoText(base64, QString::fromLatin1(attributes.Base64().data(),
                                            static_cast<qsizetype>(attributes.Base64().size())));
    title->setText(QString::fromUtf8(model->Title));
}
