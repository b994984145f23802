// The history store on records built by hand: what reaches the disk, what
// comes back, how much is kept, the filter, and files it cannot use.
#include "HistoryFixture.h"

#include "shell/uHistoryStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// Each test gets its own temporary directory. The store is given a path whose folder does not
// exist yet, so creating the folder is part of what is tested.
class HistoryStore : public ::testing::Test {
protected:
    std::string Folder() const { return Dir.path().toStdString() + "/torvane-demo"; }
    std::string DbPath() const { return Folder() + "/history.db"; }
    QTemporaryDir Dir;
};

// Keeps the order List returns, newest first, so every expectation built from it reads newest
// first.
std::vector<std::string> Operations(const std::vector<THistoryEntry>& Entries) {
    std::vector<std::string> Result;
    for (const THistoryEntry& E : Entries)
        Result.push_back(E.operation);
    return Result;
}

// Records three calls: a POST send, a GET credits check, and a 401 whose body echoes the key and
// password. The checked forms are the raw key, the raw password, the Basic token, and
// user:password.
TEST_F(HistoryStore, SecretsNeverReachTheFolder) {
    TSampleCall Post;
    TSampleCall Get = CreditsCall();
    // A service that echoes what it was sent puts the secrets in the answer too.
    TSampleCall Echo = Get;
    Echo.status = 401;
    Echo.outcome = EExchangeOutcome::HttpStatus;
    Echo.answerBody = "{\"errors\":[{\"code\":\"100\",\"message\":\"key " + Echo.key +
                      " or password " + Echo.password + " is wrong\",\"type\":\"auth\"}]}";
    Echo.failure = "HTTP/1.1 401 Unauthorized";

    const std::vector<std::string> Secrets = {Post.key, Post.password,
                                              BasicToken(Post.user, Post.password),
                                              Post.user + ":" + Post.password};
    {
        THistoryStore Store(DbPath());
        ASSERT_EQ(Store.Warning(), "");
        for (const TSampleCall& Call : {Post, Get, Echo})
            Store.Record(SampleExchange(Call));
        Store.Flush();
        // While the store is open its recent writes live in the WAL file.
        const std::string Open = FolderBytes(Folder());
        ASSERT_NE(Open.find("{{TORVANE_ACCESS_KEY}}"), std::string::npos) << "nothing written";
        // Finding "is wrong" proves the echoing answer was written. The missing secrets are
        // therefore masked, not the whole answer dropped.
        ASSERT_NE(Open.find("is wrong"), std::string::npos);
        for (const std::string& Secret : Secrets)
            EXPECT_EQ(Open.find(Secret), std::string::npos) << Secret;
    }
    const std::string Closed = FolderBytes(Folder());
    ASSERT_NE(Closed.find("{{TORVANE_BASIC_AUTH}}"), std::string::npos);
    for (const std::string& Secret : Secrets)
        EXPECT_EQ(Closed.find(Secret), std::string::npos) << Secret;
}

TEST_F(HistoryStore, ReadsBackMaskedAndRestoresTheCallsOwnSecrets) {
    TSampleCall Post;
    Post.formAfter = "&text=" + std::string("caf\xc3\xa9");
    // The length argument keeps the embedded NUL. These 10 bytes are b, i, n, 0xff, 0x00, CR, LF,
    // a, r, y.
    Post.answerBody = std::string("bin\xff\x00\r\nary", 10);
    TSampleCall Get = Post;
    Get.method = "GET";
    const TExchange Originals[] = {SampleExchange(Post), SampleExchange(Get)};

    THistoryStore Store(DbPath());
    for (const TExchange& X : Originals)
        Store.Record(X);
    Store.Flush();
    const std::vector<THistoryEntry> Entries = Store.List();
    ASSERT_EQ(Entries.size(), 2u);

    for (size_t I = 0; I < 2; ++I) {
        const TExchange& Original = Originals[I];
        // List is newest first, so Originals[I] is stored at index 1 - I.
        const std::optional<TExchange> Loaded = Store.Load(Entries[1 - I].id);
        ASSERT_TRUE(Loaded);
        // Masked: placeholders stand where the secrets were, still marked.
        EXPECT_EQ(Loaded->request.headers[1].value.text, "Basic {{TORVANE_BASIC_AUTH}}");
        EXPECT_EQ(Loaded->request.headers[1].value.Masked(), "Basic {{TORVANE_BASIC_AUTH}}");
        // The POST carries the key in its form body and the GET carries it in its URL. Each holds
        // exactly one span, and it covers the placeholder.
        const TMarkedText& KeyPart = I == 0 ? Loaded->request.body : Loaded->request.url;
        ASSERT_EQ(KeyPart.secrets.size(), 1u);
        EXPECT_EQ(KeyPart.text.substr(KeyPart.secrets[0].offset, KeyPart.secrets[0].length),
                  "{{TORVANE_ACCESS_KEY}}");
        EXPECT_EQ(Loaded->request.target.find(Post.key), std::string::npos);
        ASSERT_TRUE(Loaded->answer);
        EXPECT_EQ(Loaded->answer->body, Original.answer->body);
        EXPECT_EQ(Loaded->answer->headers, Original.answer->headers);
        EXPECT_EQ(Loaded->operation, Original.operation);
        EXPECT_EQ(Loaded->basicUser, Original.basicUser);

        // With the values this run kept, the request is the one that was sent.
        const TExchange Restored = RestoredExchange(*Loaded, SecretValuesOf(Original));
        EXPECT_EQ(Restored.request.url.text, Original.request.url.text);
        EXPECT_EQ(Restored.request.url.secrets, Original.request.url.secrets);
        EXPECT_EQ(Restored.request.target, Original.request.target);
        EXPECT_EQ(Restored.request.body.text, Original.request.body.text);
        EXPECT_EQ(Restored.request.body.secrets, Original.request.body.secrets);
        ASSERT_EQ(Restored.request.headers.size(), Original.request.headers.size());
        for (size_t H = 0; H < Original.request.headers.size(); ++H) {
            EXPECT_EQ(Restored.request.headers[H].name, Original.request.headers[H].name);
            EXPECT_EQ(Restored.request.headers[H].value.text,
                      Original.request.headers[H].value.text);
            EXPECT_EQ(Restored.request.headers[H].value.secrets,
                      Original.request.headers[H].value.secrets);
        }
    }
}

// Records kKeep + 5 identical calls numbered 1 to Total. The oldest five (seq 1 to 5) are dropped,
// so the list runs from Total down to 6.
TEST_F(HistoryStore, KeepsTheLastTenThousandCalls) {
    THistoryStore Store(DbPath());
    const TExchange X = SampleExchange();
    const std::int64_t Total = THistoryStore::kKeep + 5;
    for (std::int64_t I = 0; I < Total; ++I)
        Store.Record(X);
    Store.Flush();
    const std::vector<THistoryEntry> Entries = Store.List();
    ASSERT_EQ(Entries.size(), THistoryStore::kKeep);
    EXPECT_EQ(Entries.front().seq, Total);
    EXPECT_EQ(Entries.back().seq, 6);
    EXPECT_EQ(Entries.front().protocol, "100001");
}

// Filters match the service, the status, the answer text, and the form text as it is stored (still
// URL-encoded, so "50%25"). Matching ignores case: "CHECK_credits" finds both credit calls.
TEST_F(HistoryStore, FiltersByServiceStatusAndText) {
    TSampleCall Send;
    Send.formAfter = "&text=50%25+off";
    TSampleCall Credits = CreditsCall();
    Credits.answerBody = "{\"credits\":\"42\"}";
    TSampleCall Denied = Credits;
    Denied.status = 401;
    Denied.outcome = EExchangeOutcome::HttpStatus;
    Denied.answerBody = "{\"errors\":[{\"code\":\"100\",\"message\":\"Chave inválida\"}]}";

    THistoryStore Store(DbPath());
    for (const TSampleCall& Call : {Send, Credits, Denied})
        Store.Record(SampleExchange(Call));
    Store.Flush();

    const struct {
        std::string filter;
        std::vector<std::string> expected;
    } Cases[] = {
        {"", {"Consultar_Creditos", "Consultar_Creditos", "Enviar_Mensagem"}},
        {"message_send", {"Enviar_Mensagem"}},
        {"CHECK_credits", {"Consultar_Creditos", "Consultar_Creditos"}},
        {"401", {"Consultar_Creditos"}},
        {"Chave inválida", {"Consultar_Creditos"}},
        {"\"credits\":\"42", {"Consultar_Creditos"}},
        {"50%25", {"Enviar_Mensagem"}},
        {"5_%", {}}, // wildcards are plain characters
        {"{{TORVANE_ACCESS_KEY}}", {"Consultar_Creditos", "Consultar_Creditos", "Enviar_Mensagem"}},
        {Send.key, {}}, // the key is not on the disk to be found
    };
    // "5_%" matches nothing, because _ and % are taken literally. The placeholder matches all
    // three calls because each one stores it.
    for (const auto& Case : Cases)
        EXPECT_EQ(Operations(Store.List(Case.filter)), Case.expected) << Case.filter;
}

// Sorted so that whole listings can be compared as vectors.
std::vector<std::string> FileNames(const std::string& Folder) {
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder))
        Names.push_back(Entry.path().filename().string());
    std::sort(Names.begin(), Names.end());
    return Names;
}

// The request is about 100 KiB with a needle 90 KiB in, and the answer is over 70 KiB. Keep = 20
// caps the store so that pruning can be tested below.
TEST_F(HistoryStore, LargeBodiesLiveInFilesOfTheirOwnAndGoWithTheirCall) {
    // A file send and an answer that echoes the secrets, both over the size
    // kept in the database, the request with a word deep inside.
    TSampleCall Big;
    Big.operation = "Enviar_Arquivo";
    Big.service = "/services/file_send";
    Big.formAfter =
        "&file=" + std::string(90 * 1024, 'Q') + "needle-in-the-file" + std::string(10 * 1024, 'Q');
    Big.answerBody = std::string(70 * 1024, ' ') + "{\"echo\":\"" + Big.key + " " + Big.password +
                     " " + Big.key + Big.key + "\"}";
    const TExchange Original = SampleExchange(Big);
    const std::size_t Keep = 20;
    std::string Bodies;
    {
        THistoryStore Store(DbPath(), Keep);
        Bodies = Store.BodiesFolder();
        ASSERT_EQ(Bodies, Folder() + "/history-bodies");
        Store.Record(Original);
        Store.Flush();
        const std::vector<std::string> Written = FileNames(Bodies);
        // One file for the request body and one for the answer.
        ASSERT_EQ(Written.size(), 2u);
        const std::string Bytes = FolderBytes(Folder());
        // The needle is readable in the folder while the secrets are not, so body files are masked
        // just like rows.
        ASSERT_NE(Bytes.find("needle-in-the-file"), std::string::npos);
        for (const std::string& Secret : {Big.key, Big.password})
            EXPECT_EQ(Bytes.find(Secret), std::string::npos) << Secret;

        // Read back as if it had been kept in the database.
        const std::string MaskedBody = Original.request.body.Masked();
        // The key sits right after formBefore in the form body, so its span starts at that offset
        // and is as long as the placeholder.
        const std::size_t KeyAt = Big.formBefore.size();
        const std::string MaskedAnswer =
            std::string(70 * 1024, ' ') +
            "{\"echo\":\"{{TORVANE_ACCESS_KEY}} {{TORVANE_BASIC_AUTH}} "
            "{{TORVANE_ACCESS_KEY}}{{TORVANE_ACCESS_KEY}}\"}";
        std::vector<THistoryEntry> Entries = Store.List();
        ASSERT_EQ(Entries.size(), 1u);
        // answerSize is the length of the masked answer, not of the original answer.
        EXPECT_EQ(Entries[0].answerSize, static_cast<std::int64_t>(MaskedAnswer.size()));
        const std::optional<TExchange> Loaded = Store.Load(Entries[0].id);
        ASSERT_TRUE(Loaded);
        EXPECT_EQ(Loaded->request.body.text, MaskedBody);
        EXPECT_EQ(Loaded->request.body.secrets,
                  (std::vector<TSecretSpan>{
                      {KeyAt, std::strlen("{{TORVANE_ACCESS_KEY}}"), ESecret::AccessKey}}));
        EXPECT_EQ(Loaded->answer->body, MaskedAnswer);
        EXPECT_EQ(RestoredExchange(*Loaded, SecretValuesOf(Original)).request.body.text,
                  Original.request.body.text);
        // The filter also searches bodies kept in files, and ignores case there too.
        EXPECT_EQ(Operations(Store.List("NEEDLE-in-THE")),
                  std::vector<std::string>{"Enviar_Arquivo"});
        EXPECT_TRUE(Store.List("needle-not-there").empty());

        // The oldest calls go with their files.
        for (std::size_t I = 0; I < Keep + 20; ++I)
            Store.Record(SampleExchange());
        Store.Flush();
        Entries = Store.List();
        ASSERT_EQ(Entries.size(), Keep);
        EXPECT_EQ(Entries.back().seq, 22);
        for (const std::string& Name : Written)
            EXPECT_FALSE(std::filesystem::exists(Bodies + "/" + Name)) << Name;

        // Recording the big call again writes two fresh files. Clear must remove those files along
        // with every entry.
        Store.Record(Original);
        Store.Flush();
        EXPECT_EQ(FileNames(Bodies).size(), 2u);
        Store.Clear();
        EXPECT_TRUE(Store.List().empty());
        EXPECT_TRUE(FileNames(Bodies).empty());
    }
}

// Prepares a restart with several leftovers. Two files an hour old that no call names are expected
// to go, and a fresh file is expected to stay. A row points outside the bodies folder, and loading
// it must give an empty body rather than follow the path.
TEST_F(HistoryStore, AtTheNextStartDropsBodiesNoCallNamesAndIgnoresNamesThatLeaveTheFolder) {
    TSampleCall Big;
    Big.formAfter = "&text=" + std::string(80 * 1024, 'x');
    std::string Bodies;
    std::int64_t Id = 0;
    {
        THistoryStore Store(DbPath());
        Bodies = Store.BodiesFolder();
        Store.Record(SampleExchange(Big));
        Store.Flush();
        Id = Store.List().at(0).id;
    }
    const std::vector<std::string> Kept = FileNames(Bodies);
    ASSERT_EQ(Kept.size(), 1u);
    // Left by a run that stopped between writing a body and storing its call.
    const auto Old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (const char* Name : {"00000000000000ab-7.request", "spare-00000000000000ab-1.spare"}) {
        std::ofstream(Bodies + "/" + Name) << "left over";
        std::filesystem::last_write_time(Bodies + "/" + Name, Old);
    }
    // One written a moment ago may be another running program's call.
    std::ofstream(Bodies + "/00000000000000ab-8.request") << "in the making";
    // A database that names a file elsewhere is not followed there.
    {
        sqlite3* Db = nullptr;
        ASSERT_EQ(sqlite3_open(DbPath().c_str(), &Db), SQLITE_OK);
        // Every row now names '../history.db', which is the database itself, outside the bodies
        // folder.
        ASSERT_EQ(sqlite3_exec(Db, "UPDATE calls SET request_body_file = '../history.db'", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(Db);
    }
    THistoryStore Store(DbPath());
    Store.Flush(); // the store's thread looks at the folder first thing
    const std::optional<TExchange> Loaded = Store.Load(Id);
    ASSERT_TRUE(Loaded);
    // The name that leaves the folder is refused, so the request body loads empty.
    EXPECT_EQ(Loaded->request.body.text, "");
    // Kept[0] is expected to remain even though the row no longer names it. It was written moments
    // ago, like the -8 file.
    std::vector<std::string> Expected = {Kept[0], "00000000000000ab-8.request"};
    std::sort(Expected.begin(), Expected.end());
    // The cleanup runs on the store's thread, so this polls for up to 3000 × 10 ms, which is 30
    // seconds.
    for (int Try = 0; Try < 3000 && FileNames(Bodies) != Expected; ++Try)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(FileNames(Bodies), Expected);
}

// Makes a file unwritable even for root (immutable flag); false when the file
// system cannot do it.
bool SetImmutable(const std::string& Path, bool On) {
    // A non-root process is bound by permission bits, so chmod 0444 is enough there. Root ignores
    // those bits, so root needs the immutable flag instead.
    if (geteuid() != 0)
        return chmod(Path.c_str(), On ? 0444 : 0644) == 0;
    const int Fd = open(Path.c_str(), O_RDONLY);
    if (Fd < 0)
        return false;
    int Flags = 0;
    // Reads the current flags and changes only the immutable bit, so the file's other flags are
    // kept.
    bool Ok = ioctl(Fd, FS_IOC_GETFLAGS, &Flags) == 0;
    Flags = On ? (Flags | FS_IMMUTABLE_FL) : (Flags & ~FS_IMMUTABLE_FL);
    Ok = Ok && ioctl(Fd, FS_IOC_SETFLAGS, &Flags) == 0;
    close(Fd);
    return Ok;
}

// The file is made unusable in three ways. In each case the store must warn, naming the path and
// the in-memory notice, and still record and load a call in memory.
TEST_F(HistoryStore, GoesOnInMemoryWhenTheFileCannotBeUsed) {
    enum class EBreak { Corrupt, ReadOnly, FolderIsAFile };
    for (const EBreak Break : {EBreak::Corrupt, EBreak::ReadOnly, EBreak::FolderIsAFile}) {
        SCOPED_TRACE(static_cast<int>(Break));
        QTemporaryDir Base;
        const std::string Folder = Base.path().toStdString() + "/torvane-demo";
        const std::string Path = Folder + "/history.db";
        std::string Before;
        bool Undo = false;
        switch (Break) {
        case EBreak::Corrupt: {
            std::filesystem::create_directories(Folder);
            // 8192 bytes of filler, which SQLite will not accept as a database.
            std::ofstream(Path, std::ios::binary) << std::string(8192, '\x5a');
            break;
        }
        case EBreak::ReadOnly: {
            {
                // A valid store is opened and closed first, so the file exists with its schema
                // before it is made unwritable.
                THistoryStore Valid(Path);
            }
            ASSERT_TRUE(SetImmutable(Path, true)) << "cannot make the file read-only here";
            Undo = true;
            break;
        }
        case EBreak::FolderIsAFile:
            // A regular file takes the folder's path, so nothing can be created under it.
            std::ofstream(Folder) << "not a folder";
            break;
        }
        // Snapshot of the whole base directory, compared after the store closes in the corrupt and
        // folder-is-a-file cases.
        Before = FolderBytes(Base.path().toStdString());
        {
            THistoryStore Store(Path);
            EXPECT_NE(Store.Warning().find(Path), std::string::npos) << Store.Warning();
            EXPECT_NE(Store.Warning().find("ficam só na memória"), std::string::npos);
            Store.Record(SampleExchange());
            Store.Flush();
            const std::vector<THistoryEntry> Entries = Store.List();
            ASSERT_EQ(Entries.size(), 1u);
            EXPECT_TRUE(Store.Load(Entries[0].id));
        }
        // What was there is left as it was, for the operator to look at.
        if (Break != EBreak::ReadOnly) {
            EXPECT_EQ(FolderBytes(Base.path().toStdString()), Before);
        }
        // Clears the immutable flag so the temporary directory can be removed.
        if (Undo)
            SetImmutable(Path, false);
    }
}

} // namespace

// The phases of a call come back as they went in; a file made before they
// were kept gets their column, its calls without phases; a column that does
// not hold seven sound numbers is not trusted.
TEST_F(HistoryStore, KeepsTimingsAndReadsFilesMadeBeforeThem) {
    TExchange Timed = SampleExchange();
    // Seven values, where -1 is accepted; the cases below reject -2.
    Timed.timings = {0.25, 0.5, -1, 0.125, 300.5, 2.0, 303.375};
    {
        THistoryStore Store(DbPath());
        Store.Record(Timed);
        Store.Flush();
        const std::optional<TExchange> Loaded = Store.Load(Store.List().at(0).id);
        ASSERT_TRUE(Loaded);
        EXPECT_EQ(Loaded->timings, Timed.timings);
    }
    // Opens and closes its own connection for each statement, so each store opened afterwards sees
    // the change.
    const auto Exec = [this](const std::string& Sql) {
        sqlite3* Db = nullptr;
        ASSERT_EQ(sqlite3_open(DbPath().c_str(), &Db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(Db);
        sqlite3_close(Db);
    };
    // As an older version left it: no timings column.
    Exec("ALTER TABLE calls DROP COLUMN timings");
    // The first case runs before any UPDATE, so it reads the file as the store left it after the
    // column was dropped. Only exactly seven comma-separated finite numbers are taken. Six values,
    // eight values, -2, nan, 1e99 and semicolons all give empty timings.
    const struct {
        const char* stored; // nullptr: the row as the old file had it
        TExchangeTimings expected;
    } Cases[] = {
        {nullptr, {}},
        {"0.250,0.500,-1.000,0.125,300.500,2.000,303.375", Timed.timings},
        {"0.250,0.500,-1.000,0.125,300.500,2.000", {}},
        {"0.250,0.500,-1.000,0.125,300.500,2.000,303.375,1.000", {}},
        {"0.250,0.500,-2.000,0.125,300.500,2.000,303.375", {}},
        {"0.250,0.500,-1.000,0.125,nan,2.000,303.375", {}},
        {"0.250,0.500,-1.000,0.125,1e99,2.000,303.375", {}},
        {"0.250;0.500", {}},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.stored ? Case.stored : "old file");
        if (Case.stored)
            Exec(std::string("UPDATE calls SET timings = '") + Case.stored + "'");
        // A new store for each case, so the stored text is parsed afresh when the call is loaded.
        THistoryStore Store(DbPath());
        EXPECT_EQ(Store.Warning(), "");
        const std::optional<TExchange> Loaded = Store.Load(Store.List().at(0).id);
        ASSERT_TRUE(Loaded);
        EXPECT_EQ(Loaded->timings, Case.expected);
        EXPECT_EQ(Loaded->operation, Timed.operation);
    }
}
