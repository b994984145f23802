// What the history keeps private: the secrets a service echoes back, in any
// form, never reach its folder; the folder and its files are the user's alone,
// and a folder planted as a link or owned by someone else is not used.
#include "CaptureServer.h"
#include "EchoService.h"
#include "HistoryFixture.h"

#include "client/uCallControl.h"
#include "client/uTorvane.h"
#include "shell/uHistoryStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;
using client_test::EchoAnswer;
using client_test::EchoCases;
using client_test::TCaptureServer;
using client_test::TEchoCase;

// Real calls through the client, each answered by the echo, into `store`: a
// check of the credits (key in the query, short answer) and a message send
// (key in the form body, an answer long enough for a file of its own).
void CallsEchoed(THistoryStore& Store, const TEchoCase& Echo) {
    for (const std::size_t BodySize : {std::size_t{0}, THistoryStore::kExternalBody + 1024}) {
        TCaptureServer Server(client_test::Answer(EchoAnswer(Echo, BodySize)));
        setenv("TORVANE_BASIC_PASSWORD", Echo.password.c_str(), 1);
        TCallContext Context;
        Context.observer = [&Store](TExchange&& X) { Store.Record(std::move(X)); };
        if (BodySize == 0)
            TTorvane::Consultar_Creditos("5511940001234", Echo.key, Server.portText(), Context);
        else
            TTorvane::Enviar_Mensagem(NomeApp, Echo.key, "5511940001234", "5511930004321", "ref",
                                      "Olá", Server.portText(), Context);
        unsetenv("TORVANE_BASIC_PASSWORD");
    }
    Store.Flush();
}

TEST(HistoryPrivacy, EchoedSecretsInEveryFormNeverReachTheFolder) {
    for (const TEchoCase& Echo : EchoCases()) {
        SCOPED_TRACE(Echo.name);
        QTemporaryDir Dir;
        const std::string Folder = Dir.path().toStdString() + "/torvane-demo";
        std::string Open;
        {
            THistoryStore Store(Folder + "/history.db");
            ASSERT_EQ(Store.Warning(), "");
            CallsEchoed(Store, Echo);
            ASSERT_EQ(Store.List().size(), 2u);
            ASSERT_FALSE(fs::is_empty(Store.BodiesFolder())) << "the long answer stayed inline";
            // While the store is open its recent writes live in the WAL file.
            Open = FolderBytes(Folder);
        }
        for (const std::string& Bytes : {Open, FolderBytes(Folder)}) {
            ASSERT_NE(Bytes.find("{{TORVANE_ACCESS_KEY}}"), std::string::npos);
            ASSERT_NE(Bytes.find("X-Echo-"), std::string::npos) << "no answer header stored";
            for (const std::string& Form : Echo.forms)
                EXPECT_EQ(Bytes.find(Form), std::string::npos) << Form;
        }
    }
}

mode_t ModeOf(const fs::path& Path) {
    struct stat St {};
    EXPECT_EQ(lstat(Path.c_str(), &St), 0) << Path;
    return St.st_mode & 07777;
}

TEST(HistoryPrivacy, FolderAndFilesAreTheUsersAloneWhateverTheUmask) {
    QTemporaryDir Dir;
    const fs::path Folder = Dir.path().toStdString() + "/torvane-demo";
    const mode_t Before = umask(022);
    {
        THistoryStore Store((Folder / "history.db").string());
        ASSERT_EQ(Store.Warning(), "");
        CallsEchoed(Store, EchoCases().front());
        EXPECT_EQ(ModeOf(Folder), 0700u);
        EXPECT_EQ(ModeOf(Store.BodiesFolder()), 0700u);
        std::vector<std::string> Files;
        for (const auto& Entry : fs::recursive_directory_iterator(Folder)) {
            if (Entry.is_regular_file()) {
                Files.push_back(Entry.path().filename().string());
                EXPECT_EQ(ModeOf(Entry.path()), 0600u) << Entry.path();
            }
        }
        // The database, its WAL and shared memory, and a body file.
        EXPECT_GE(Files.size(), 4u);
    }
    umask(Before);
}

// Makes `Path` belong to nobody; false when this process cannot (not root).
bool GiveAway(const fs::path& Path) {
    const passwd* Nobody = getpwnam("nobody");
    return Nobody != nullptr && lchown(Path.c_str(), Nobody->pw_uid, Nobody->pw_gid) == 0;
}

TEST(HistoryPrivacy, AFolderThatIsALinkOrAnotherUsersIsRefused) {
    struct TCase {
        const char* name;
        // Sets the folder up; false to skip the case on this machine.
        std::function<bool(const fs::path& Folder, const fs::path& Elsewhere)> plant;
    };
    const TCase Cases[] = {
        {"the folder is a link",
         [](const fs::path& Folder, const fs::path& Elsewhere) {
             fs::create_directory_symlink(Elsewhere, Folder);
             return true;
         }},
        {"the bodies' folder is a link",
         [](const fs::path& Folder, const fs::path& Elsewhere) {
             fs::create_directories(Folder);
             fs::create_directory_symlink(Elsewhere, Folder / "history-bodies");
             return true;
         }},
        {"the database is a link",
         [](const fs::path& Folder, const fs::path& Elsewhere) {
             fs::create_directories(Folder);
             fs::create_symlink(Elsewhere / "history.db", Folder / "history.db");
             return true;
         }},
        {"the folder is another user's",
         [](const fs::path& Folder, const fs::path&) {
             fs::create_directories(Folder);
             return GiveAway(Folder);
         }},
        {"the bodies' folder is another user's",
         [](const fs::path& Folder, const fs::path&) {
             fs::create_directories(Folder / "history-bodies");
             return GiveAway(Folder / "history-bodies");
         }},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.name);
        QTemporaryDir Dir;
        const fs::path Base = Dir.path().toStdString();
        const fs::path Folder = Base / "torvane-demo", Elsewhere = Base / "elsewhere";
        fs::create_directories(Elsewhere);
        if (!Case.plant(Folder, Elsewhere)) {
            ADD_FAILURE() << "cannot give a folder away here (the tests run as root)";
            continue;
        }
        {
            THistoryStore Store((Folder / "history.db").string());
            EXPECT_NE(Store.Warning().find("ficam só na memória"), std::string::npos)
                << Store.Warning();
            Store.Record(SampleExchange());
            Store.Flush();
            EXPECT_EQ(Store.List().size(), 1u);
        }
        // Nothing went through the link.
        EXPECT_TRUE(fs::is_empty(Elsewhere));
    }
}

} // namespace
