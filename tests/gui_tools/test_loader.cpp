#include "shell/uLoadModels.h"
#include "shell/uMain.h"
#include "shell/uMemo.h"
#include "tools/uFile.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What the operator had in the Send File tab before a sample label was clicked.
const char* const kEarlierBase64 = "earlier Base64";
const char* const kEarlierTitle = "earlier title";
const char* const kTypedMessage = "typed by the operator";
constexpr int kEarlierType = 3; // "JPEG"

template <typename T> T* Control(const char* Name) {
    return Form1->findChild<T*>(QString::fromLatin1(Name));
}

void FillEarlierValues() {
    Control<QComboBox>("edtService4_Tipo")->setCurrentIndex(kEarlierType);
    SetMemoText(Control<QPlainTextEdit>("memService4_FileBase64"), kEarlierBase64);
    Control<QLineEdit>("edtService4_FileTitle")->setText(kEarlierTitle);
    SetMemoText(Control<QPlainTextEdit>("memService4_Message"), kTypedMessage);
}

QJsonObject TabState() {
    QJsonObject state;
    state["type"] = Control<QComboBox>("edtService4_Tipo")->currentIndex();
    state["typeText"] = Control<QComboBox>("edtService4_Tipo")->currentText();
    state["base64"] = MemoText(Control<QPlainTextEdit>("memService4_FileBase64"));
    state["title"] = Control<QLineEdit>("edtService4_FileTitle")->text();
    state["message"] = MemoText(Control<QPlainTextEdit>("memService4_Message"));
    return state;
}

} // namespace

// Child side: argv[2] lists the kinds to load in order ("2,1"). Prints the Send
// File tab afterwards, and the message of the first failure, as one JSON object.
int RunLoaderChild(int argc, char** argv) {
    QApplication app(argc, argv);
    TForm1 form;
    Form1 = &form;
    FillEarlierValues();
    QJsonObject result;
    try {
        for (const QString& kind : QString::fromLatin1(argv[2]).split(u','))
            LoadModel(static_cast<std::uint8_t>(kind.toUInt()));
    } catch (const std::runtime_error& e) {
        result["error"] = QString::fromUtf8(e.what());
    } catch (...) {
        result["error"] = "(not a std::runtime_error)";
    }
    result["tab"] = TabState();
    Form1 = nullptr;
    std::fputs(QJsonDocument(result).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}

namespace {

QString ExeDir() {
    return QCoreApplication::applicationDirPath();
}

std::string Base64Of(const std::string& Path) {
    TFileAttributes attributes;
    TFile::MD5(Path, attributes, true);
    return attributes.Base64();
}

std::string Base64Of(const QString& Path) {
    return Base64Of(QFile::encodeName(Path).toStdString());
}

QJsonObject EarlierTab() {
    QJsonObject tab;
    tab["type"] = kEarlierType;
    tab["typeText"] = "JPEG";
    tab["base64"] = kEarlierBase64;
    tab["title"] = kEarlierTitle;
    tab["message"] = kTypedMessage;
    return tab;
}

// A folder beside this program's own, holding a copy of the program and the
// samples as a case arranges them, plus a working folder with decoys of the same
// names. The program's folder is named by bytes, which need not be valid UTF-8;
// the copy is then started through a link of a plain name.
class LoaderCase {
public:
    explicit LoaderCase(std::string BinName = "bin")
        : dir_(ExeDir() + "/loader-case-XXXXXX"), bin_(std::move(BinName)) {
        root_ = dir_.path();
        const fs::path root = QFile::encodeName(root_).toStdString();
        fs::create_directory(root / bin_);
        fs::create_directory(root / "cwd");
        const fs::path exe =
            QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
        const fs::path copy = Bin("gui_tools_tests");
        std::error_code ec;
        fs::create_hard_link(exe, copy, ec);
        if (ec)
            fs::copy_file(exe, copy);
        launcher_ = copy;
        if (QString::fromUtf8(bin_).toUtf8().toStdString() != bin_) {
            launcher_ = root / "launch";
            fs::create_symlink(copy, launcher_);
        }
        const fs::path exeDir = QFile::encodeName(ExeDir()).toStdString();
        for (const char* sample : {"Danfe.pdf", "modelo.png", "modelo.jpg"}) {
            fs::copy_file(exeDir / sample, Bin(sample));
            QFile decoy(root_ + "/cwd/" + sample);
            decoy.open(QIODevice::WriteOnly);
            decoy.write("a decoy in the working folder");
        }
    }

    // QTemporaryDir removes by decoded names, which miss a folder named by
    // bytes that are not text; the bytes are removed first.
    ~LoaderCase() {
        std::error_code ec;
        fs::remove_all(fs::path(QFile::encodeName(root_).toStdString()) / bin_, ec);
    }
    LoaderCase(const LoaderCase&) = delete;
    LoaderCase& operator=(const LoaderCase&) = delete;

    std::string Bin(const char* Name) const {
        return (fs::path(QFile::encodeName(root_).toStdString()) / bin_ / Name).string();
    }

    QJsonObject Run(const QString& Kinds) const {
        QProcess child;
        child.setWorkingDirectory(root_ + "/cwd");
        child.start(QFile::decodeName(launcher_.c_str()), {"--load-models", Kinds});
        EXPECT_TRUE(child.waitForFinished(60000));
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        return QJsonDocument::fromJson(child.readAllStandardOutput()).object();
    }

private:
    QTemporaryDir dir_;
    QString root_;
    std::string bin_;
    fs::path launcher_;
};

struct LoadedSample {
    const char* kinds;
    const char* file;
    int type;
    const char* typeText;
    const char* title;
};

TEST(LoaderTest, LoadsEachSampleFromTheProgramsFolderWhateverTheWorkingFolder) {
    const std::vector<LoadedSample> cases = {
        {"1", "Danfe.pdf", 0, "PDF",
         "Danfe-NFe-000000001-35080599999090910270550010000000015180051273"},
        {"2", "modelo.png", 1, "PNG", "Imagem PNG de Demonstração da API Torvane"},
        {"4", "modelo.jpg", 2, "JPG", "Imagem JPG de Demonstração da API Torvane"},
        // A later sample replaces all three values of an earlier one.
        {"2,1", "Danfe.pdf", 0, "PDF",
         "Danfe-NFe-000000001-35080599999090910270550010000000015180051273"},
        {"1,4", "modelo.jpg", 2, "JPG", "Imagem JPG de Demonstração da API Torvane"},
    };
    const LoaderCase folder;
    for (const LoadedSample& c : cases) {
        SCOPED_TRACE(c.kinds);
        const QJsonObject result = folder.Run(c.kinds);
        ASSERT_FALSE(result.isEmpty());
        EXPECT_FALSE(result.contains("error")) << result["error"].toString().toStdString();
        const QJsonObject tab = result["tab"].toObject();
        EXPECT_EQ(tab["type"].toInt(), c.type);
        EXPECT_EQ(tab["typeText"].toString(), QString::fromLatin1(c.typeText));
        EXPECT_EQ(tab["title"].toString(), QString::fromUtf8(c.title));
        EXPECT_EQ(tab["message"].toString(), kTypedMessage);
        const std::string base64 = tab["base64"].toString().toStdString();
        EXPECT_EQ(base64, Base64Of(folder.Bin(c.file)));
        // Lines of 76 characters, each full line ended by CR LF.
        EXPECT_GT(base64.size(), 78u);
        EXPECT_EQ(base64.substr(76, 2), "\r\n");
    }
}

// The program's folder is found from the system's own path of the executable,
// byte for byte, whatever its name; it is never taken to be the root.
TEST(LoaderTest, FindsTheSamplesInAFolderOfAnyName) {
    const char* const names[] = {
        "pasta com espa\xC3\xA7os",
        "n\xE3o-utf8",         // Latin-1 "não": not valid UTF-8
        "bytes-\xFF\xFE-\x80", // no text encoding at all
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const LoaderCase folder(name);
        const QJsonObject result = folder.Run("4");
        ASSERT_FALSE(result.isEmpty());
        EXPECT_FALSE(result.contains("error")) << result["error"].toString().toStdString();
        EXPECT_EQ(result["tab"].toObject()["typeText"].toString(), QStringLiteral("JPG"));
        EXPECT_EQ(result["tab"].toObject()["base64"].toString().toStdString(),
                  Base64Of(folder.Bin("modelo.jpg")));
    }
}

TEST(LoaderTest, FailuresReportTheirMessageAndChangeNothing) {
    struct Case {
        const char* what;
        const char* sample; // the sample the case spoils
        int spoil; // 0 remove, 1 change one byte, 2 replace by a folder, 3 no read right, 4 empty
        const char* kinds;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"PNG missing", "modelo.png", 0, "2", "Arquivo \"modelo.png\" não encontrado."},
        {"PDF missing", "Danfe.pdf", 0, "1", "Arquivo \"Danfe.pdf\" não encontrado."},
        {"JPEG missing", "modelo.jpg", 0, "4", "Arquivo \"modelo.jpg\" não encontrado."},
        {"PDF changed in one byte", "Danfe.pdf", 1, "1", "Arquivo \"Danfe.pdf\" não reconhecido."},
        {"PNG changed in one byte", "modelo.png", 1, "2",
         "Arquivo \"modelo.png\" não reconhecido."},
        {"JPEG changed in one byte", "modelo.jpg", 1, "4",
         "Arquivo \"modelo.jpg\" não reconhecido."},
        {"a folder named as the PDF", "Danfe.pdf", 2, "1", "Arquivo \"Danfe.pdf\" não encontrado."},
        {"PDF without read right", "Danfe.pdf", 3, "1", nullptr},
        {"empty PNG", "modelo.png", 4, "2", "Arquivo \"modelo.png\" não reconhecido."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LoaderCase folder;
        const std::string path = folder.Bin(c.sample);
        std::string message = c.message ? c.message : "";
        switch (c.spoil) {
        case 0:
            fs::remove(path);
            break;
        case 1: {
            std::FILE* f = std::fopen(path.c_str(), "r+b");
            ASSERT_NE(f, nullptr);
            std::fseek(f, 100, SEEK_SET);
            const int byte = std::fgetc(f);
            std::fseek(f, 100, SEEK_SET);
            std::fputc(byte ^ 0x01, f);
            std::fclose(f);
            break;
        }
        case 2:
            fs::remove(path);
            fs::create_directory(path);
            break;
        case 3:
            if (geteuid() == 0)
                continue; // root reads any file
            fs::permissions(path, fs::perms::none);
            message = "Cannot open file \"" + path + "\". Permission denied";
            break;
        case 4:
            fs::resize_file(path, 0);
            break;
        }
        const QJsonObject result = folder.Run(c.kinds);
        EXPECT_EQ(result["error"].toString().toStdString(), message);
        EXPECT_EQ(result["tab"].toObject(), EarlierTab());
    }
}

TEST(LoaderTest, KindsOtherThanTheSamplesDoNothing) {
    const LoaderCase folder;
    for (const char* kind : {"0", "3", "5", "8", "255"}) {
        SCOPED_TRACE(kind);
        const QJsonObject result = folder.Run(kind);
        EXPECT_FALSE(result.contains("error"));
        EXPECT_EQ(result["tab"].toObject(), EarlierTab());
    }
}

// In this process too: the samples copied beside the test program are the ones
// whose digests the loader expects, and the memo shows one line per 76 characters.
TEST(LoaderTest, ShippedSamplesAreAcceptedInProcess) {
    TForm1 form;
    Form1 = &form;
    FillEarlierValues();
    LoadModel(4);
    auto* memo = Control<QPlainTextEdit>("memService4_FileBase64");
    const std::string expected = Base64Of(ExeDir() + "/modelo.jpg");
    EXPECT_EQ(MemoText(memo).toStdString(), expected);
    const QStringList lines = memo->toPlainText().split(u'\n');
    EXPECT_EQ(static_cast<std::size_t>(lines.size()), expected.size() / 78 + 1);
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i].size(), 76);
    EXPECT_EQ(Control<QComboBox>("edtService4_Tipo")->currentText(), "JPG");
    Form1 = nullptr;
}

} // namespace
