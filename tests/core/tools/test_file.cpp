/*
 * Tests TFile's MD5 digest, its attribute-filling form and its Base64 text, checking each against
 * OpenSSL (EVP_EncodeBlock, EVP_Digest) or against fixed vectors. The FileTest fixture gives each
 * test a fresh temporary folder, and Write puts test files there. ErrorOf turns an EFileError into
 * its message, so the failure tests can compare whole texts. The last tests use fork: THolder
 * keeps a file open in another process, and InChild runs a read under another user. Together they
 * check when a file held open for writing is refused.
 */
#include "tools/uFile.h"

#include "tools/uBase64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

// Checked at compile time, so EXPECT_THROW with std::runtime_error in
// FailureWhileReadingLeavesTheObjectUntouched also catches EFileError.
static_assert(std::is_base_of_v<std::runtime_error, EFileError>);

namespace {

// Byte i is (i*37+11) mod 256, so i=0 gives 11 and i=1 gives 48. Because 37 is odd, the first 256
// bytes hold each byte value once, and the pattern then repeats.
std::string Bytes(std::size_t Size) {
    std::string s(Size, '\0');
    for (std::size_t i = 0; i < Size; ++i)
        s[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    return s;
}

// Base64 of Data by OpenSSL, 57 bytes (19 full groups, 76 characters) at a
// time, each such full line followed by CR LF, also a last one.
std::string ReferenceBase64(const std::string& Data) {
    std::string out;
    for (std::size_t i = 0; i < Data.size(); i += 57) {
        const std::string chunk = Data.substr(i, 57);
        // Room for 4 characters per started group of 3 bytes plus the terminating NUL. A full
        // 57-byte chunk gives 77 and a 1-byte chunk gives 5.
        std::string line(4 * ((chunk.size() + 2) / 3) + 1, '\0');
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(line.data()),
                                      reinterpret_cast<const unsigned char*>(chunk.data()),
                                      static_cast<int>(chunk.size()));
        // The count EVP_EncodeBlock returns leaves out the NUL, so this trims it off.
        line.resize(static_cast<std::size_t>(n));
        out += line;
        // Only a full chunk ends in CR LF. For 58 bytes that gives 76 characters, CR LF, then 4
        // characters ending "==", 82 in all.
        if (chunk.size() == 57)
            out += "\r\n";
    }
    return out;
}

std::string ReferenceMD5(const std::string& Data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The digest length is set through len, 16 bytes for MD5; the return value is not checked.
    EVP_Digest(Data.data(), Data.size(), digest, &len, EVP_md5(), nullptr);
    std::string hex;
    // Upper-case hex, high nibble first, two characters per byte, which is the form of the
    // expected digests below.
    static const char* kHex = "0123456789ABCDEF";
    for (unsigned i = 0; i < len; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

class FileTest : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in the buffer itself, so pattern holds the created folder's name
    // afterwards. A failed ASSERT here stops the test before it runs.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tools_tests.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // Gives the owner full rights on the folder again in case a test narrowed them, so
        // remove_all can delete its entries. Errors go to ec and are ignored.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
    // Parent folders are created, so names such as "some.dir/README" work. The temporary ofstream
    // closes at the end of its statement, so the file is complete before the path is returned.
    std::string Write(const std::string& Name, const std::string& Content) {
        const fs::path p = dir_ / Name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << Content;
        return p.string();
    }
    fs::path dir_;
};

// Only EFileError is caught; any other exception escapes to the test.
std::string ErrorOf(const std::function<void()>& Call) {
    try {
        Call();
    } catch (const EFileError& e) {
        return e.what();
    }
    return "(no failure)";
}

TEST_F(FileTest, Base64LayoutMatchesReferenceAtLineBoundaries) {
    // Sizes sit on both sides of one and two full lines (57 and 114 bytes) and of a 3-byte group.
    for (std::size_t size : {0u, 1u, 2u, 3u, 56u, 57u, 58u, 113u, 114u, 115u, 1000u}) {
        SCOPED_TRACE(size);
        const std::string data = Bytes(size);
        TFileAttributes attrs;
        // With true, the attributes form is expected to fill Base64 as well; the returned value is
        // not used.
        TFile::MD5(Write("f" + std::to_string(size) + ".bin", data), attrs, true);
        EXPECT_EQ(attrs.Base64(), ReferenceBase64(data));
    }
}

TEST_F(FileTest, Base64LineEndingsAndPadding) {
    struct Case {
        std::size_t size;
        std::size_t length;
        std::size_t lineBreaks;
        std::string tail;
    };
    // length counts 76 characters per full line plus 2 for CR LF, then 4 per started group: 58
    // bytes give 76 + 2 + 4 = 82.
    const std::vector<Case> cases = {
        {0, 0, 0, ""},         {1, 4, 0, "=="},
        {2, 4, 0, "="},        {56, 76, 0, "="}, // 76 characters, but the last group is not full
        {57, 78, 1, "\r\n"},                     // one full line ends in CR LF
        {58, 82, 1, "=="},                       // CR LF, then the last group
        {114, 156, 2, "\r\n"},                   // two full lines, both ended
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string data = Bytes(c.size);
        const std::string text =
            EncodeBase64Lines(reinterpret_cast<const unsigned char*>(data.data()), c.size);
        EXPECT_EQ(text.size(), c.length);
        EXPECT_TRUE(text.ends_with(c.tail)) << text;
        std::size_t breaks = 0;
        for (std::size_t pos = text.find("\r\n"); pos != std::string::npos;
             pos = text.find("\r\n", pos + 2)) {
            // Each full line and its CR LF take 78 characters, so every break must start at offset
            // 76 of its 78-character period.
            EXPECT_EQ(pos % 78, 76u) << "a line break not after 76 characters";
            ++breaks;
        }
        EXPECT_EQ(breaks, c.lineBreaks);
    }
}

TEST_F(FileTest, Base64KnownVectors) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFB\xFF\xBF", "+/+/"},
    };
    for (const auto& [plain, encoded] : cases) {
        SCOPED_TRACE(plain);
        TFileAttributes attrs;
        TFile::MD5(Write("v.bin", plain), attrs, true);
        EXPECT_EQ(attrs.Base64(), encoded);
    }
}

// Both forms are expected to give the same upper-case hex digest: the one-argument form returns
// it, the attributes form stores it.
TEST_F(FileTest, DigestMatchesRfc1321Vectors) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& [plain, digest] : cases) {
        SCOPED_TRACE(plain);
        const std::string path = Write("m.txt", plain);
        EXPECT_EQ(TFile::MD5(path), digest);
        TFileAttributes attrs;
        TFile::MD5(path, attrs, false);
        EXPECT_EQ(attrs.MD5(), digest);
    }
}

TEST_F(FileTest, BothFormsAgreeOnFilesLargerThanOneReadBlock) {
    // Sizes are 256 KiB, one byte more, and three times that plus 17, each checked against
    // OpenSSL.
    for (std::size_t size : {256u * 1024u, 256u * 1024u + 1u, 3u * 256u * 1024u + 17u}) {
        SCOPED_TRACE(size);
        const std::string data = Bytes(size);
        const std::string path = Write("big.bin", data);
        TFileAttributes attrs;
        TFile::MD5(path, attrs, true);
        EXPECT_EQ(TFile::MD5(path), ReferenceMD5(data));
        EXPECT_EQ(attrs.MD5(), ReferenceMD5(data));
        EXPECT_EQ(attrs.Base64(), ReferenceBase64(data));
    }
}

// Type and name as each platform reads a path: only Windows takes a backslash
// or a drive colon for a separator; elsewhere they belong to the file's name.
TEST(FileNameTest, TypeAndNameByPlatform) {
    struct Rule {
        std::string type, name;
    };
    struct Case {
        std::string path;
        Rule posix, windows;
    };
    // The expected type is at most five characters after the name's last dot ("backup" gives
    // "backu"). It is empty when there is no dot, when the dot ends the name, or when the dot lies
    // in a folder. A leading dot still counts, as ".profile" shows.
    const std::vector<Case> cases = {
        {"report.final.pdf", {"pdf", "report.final.pdf"}, {"pdf", "report.final.pdf"}},
        {"archive.backup", {"backu", "archive.backup"}, {"backu", "archive.backup"}},
        {"PHOTO.JPG", {"JPG", "PHOTO.JPG"}, {"JPG", "PHOTO.JPG"}},
        {"README", {"", "README"}, {"", "README"}},
        {"/tmp/some.dir/README", {"", "README"}, {"", "README"}},
        {"/a/b/c.jpeg", {"jpeg", "c.jpeg"}, {"jpeg", "c.jpeg"}},
        {"file.", {"", "file."}, {"", "file."}},
        {".profile", {"profi", ".profile"}, {"profi", ".profile"}},
        {"", {"", ""}, {"", ""}},
        {"imagem.\xC3\xA1\xC3\xA9\xC3\xAD\xC3\xB3\xC3\xBA\xC3\xA7",
         {"\xC3\xA1\xC3\xA9\xC3\xAD\xC3\xB3\xC3\xBA",
          "imagem.\xC3\xA1\xC3\xA9\xC3\xAD\xC3\xB3\xC3\xBA\xC3\xA7"},
         {"\xC3\xA1\xC3\xA9\xC3\xAD\xC3\xB3\xC3\xBA",
          "imagem.\xC3\xA1\xC3\xA9\xC3\xAD\xC3\xB3\xC3\xBA\xC3\xA7"}},
        {"back\\slash.txt", {"txt", "back\\slash.txt"}, {"txt", "slash.txt"}},
        {"some.dir\\README", {"dir\\R", "some.dir\\README"}, {"", "README"}},
        {"C:\\Docs\\nota.xml", {"xml", "C:\\Docs\\nota.xml"}, {"xml", "nota.xml"}},
        {"C:nota.xml", {"xml", "C:nota.xml"}, {"xml", "nota.xml"}},
        {"C:.hidden", {"hidde", "C:.hidden"}, {"hidde", ".hidden"}},
        {"/srv/a\\b.c/d", {"", "d"}, {"", "d"}},
        {"/srv/x:y.tar", {"tar", "x:y.tar"}, {"tar", "x:y.tar"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
#ifdef _WIN32
        // The expected column is picked when the test is compiled, so each platform checks only
        // its own rule.
        const Rule& expected = c.windows;
#else
        const Rule& expected = c.posix;
#endif
        EXPECT_EQ(TFile::ExtractType(c.path), expected.type);
        EXPECT_EQ(TFile::ExtractName(c.path), expected.name);
    }
}

TEST_F(FileTest, SecondFormFillsTypeAndNameFromThePath) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"report.final.pdf", "pdf", "report.final.pdf"},
        {"archive.backup", "backu", "archive.backup"},
        {"PHOTO.JPG", "JPG", "PHOTO.JPG"},
        {"some.dir/README", "", "README"},
    };
    // With false, Type, Name and MD5 are still expected to come from the written path and content.
    for (const auto& [rel, type, name] : cases) {
        SCOPED_TRACE(rel);
        TFileAttributes attrs;
        TFile::MD5(Write(rel, "x"), attrs, false);
        EXPECT_EQ(attrs.Type(), type);
        EXPECT_EQ(attrs.Name(), name);
        EXPECT_EQ(attrs.MD5(), ReferenceMD5("x"));
    }
}

TEST_F(FileTest, WithoutBase64TheObjectKeepsItsEarlierBase64) {
    TFileAttributes attrs;
    TFile::MD5(Write("first.png", "first content"), attrs, true);
    const std::string earlier = attrs.Base64();
    ASSERT_EQ(earlier, ReferenceBase64("first content"));

    // false leaves the earlier Base64 in place while Type, Name and MD5 are replaced. A new object
    // read the same way keeps an empty Base64.
    TFile::MD5(Write("second.jpg", "second"), attrs, false);
    EXPECT_EQ(attrs.Base64(), earlier);
    EXPECT_EQ(attrs.MD5(), ReferenceMD5("second"));
    EXPECT_EQ(attrs.Type(), "jpg");
    EXPECT_EQ(attrs.Name(), "second.jpg");

    TFileAttributes fresh;
    TFile::MD5(Write("third.txt", "third"), fresh, false);
    EXPECT_EQ(fresh.Base64(), "");
    EXPECT_EQ(fresh.MD5(), ReferenceMD5("third"));
}

TEST_F(FileTest, FailuresNameTheFileAndSayWhy) {
    const std::string missing = (dir_ / "missing.pdf").string();
    const std::string folder = (dir_ / "folder.pdf").string();
    fs::create_directory(folder);
    // Messages read Cannot open file "<path>". followed by the system's reason. A folder fails at
    // opening, and an empty path is reported as missing.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {missing, "Cannot open file \"" + missing + "\". No such file or directory"},
        {folder, "Cannot open file \"" + folder + "\". Is a directory"},
        {"", "Cannot open file \"\". No such file or directory"},
    };
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(ErrorOf([&] { TFile::MD5(path); }), message);
        TFileAttributes attrs;
        EXPECT_EQ(ErrorOf([&] { TFile::MD5(path, attrs, true); }), message);
    }
}

// Only regular files are read, and a file to send only up to TORVANE_MAX_FILE_MB:
// a pipe nobody writes to or /dev/zero fails at once instead of waiting or filling memory.
TEST_F(FileTest, OnlyRegularFilesWithinTheirLimitAreRead) {
    const std::string fifo = (dir_ / "fifo.pdf").string();
    // No process writes to this pipe, so a plain open for reading would block. The expected
    // immediate failure shows the file kind is rejected first.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = Write("large.pdf", std::string(1024 * 1024 + 1, 'a'));
    const std::string fits = Write("fits.pdf", std::string(1024 * 1024, 'a'));
    // The earlier value is saved so it can be put back, or the variable removed, after the cases
    // run.
    const char* previous = std::getenv("TORVANE_MAX_FILE_MB");
    const std::optional<std::string> saved =
        previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("TORVANE_MAX_FILE_MB", "1", 1);
    const std::string notRegular = "\". It is not a regular file (a device, a pipe or a socket)";
    // Only the attributes form with Base64 is expected to apply the size limit; the digest-only
    // form reads the larger file. A file of exactly 1 MiB passes, so a file may equal the limit.
    const struct {
        std::string path;
        std::string digest;     // TFile::MD5(path)
        std::string attributes; // TFile::MD5(path, attrs, true)
    } cases[] = {
        {fifo, "Cannot open file \"" + fifo + notRegular,
         "Cannot open file \"" + fifo + notRegular},
        {"/dev/zero", "Cannot open file \"/dev/zero" + notRegular,
         "Cannot open file \"/dev/zero" + notRegular},
        {large, "(no failure)",
         "Cannot read file \"" + large +
             "\". It is larger than the limit of 1 MiB (TORVANE_MAX_FILE_MB)"},
        {fits, "(no failure)", "(no failure)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ErrorOf([&] { TFile::MD5(c.path); }), c.digest);
        TFileAttributes attrs;
        EXPECT_EQ(ErrorOf([&] { TFile::MD5(c.path, attrs, true); }), c.attributes);
    }
    // Called directly with a limit of 1024 bytes and a label, the message gives the limit in KiB
    // and puts the label in parentheses.
    EXPECT_EQ(ErrorOf([&] { TFile::ReadRegular(fits, 1024, "a key"); }),
              "Cannot read file \"" + fits + "\". It is larger than the limit of 1 KiB (a key)");
    if (saved)
        ::setenv("TORVANE_MAX_FILE_MB", saved->c_str(), 1);
    else
        ::unsetenv("TORVANE_MAX_FILE_MB");
}

TEST_F(FileTest, UnreadableFileFails) {
    // Root is not stopped by permission bits, so the open would not fail.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads any file; the folder case covers an open failure";
    const std::string path = Write("locked.pdf", "secret");
    fs::permissions(path, fs::perms::none);
    const std::string message = "Cannot open file \"" + path + "\". Permission denied";
    EXPECT_EQ(ErrorOf([&] { TFile::MD5(path); }), message);
    TFileAttributes attrs;
    EXPECT_EQ(ErrorOf([&] { TFile::MD5(path, attrs, true); }), message);
}

TEST_F(FileTest, FailureWhileReadingLeavesTheObjectUntouched) {
    TFileAttributes attrs;
    TFile::MD5(Write("before.png", "before"), attrs, true);
    // A copy, so all four fields can be compared after the failed call.
    const TFileAttributes before = attrs;
    const std::string missing = (dir_ / "gone.pdf").string();
    EXPECT_THROW(TFile::MD5(missing, attrs, true), std::runtime_error);
    EXPECT_EQ(attrs.Type(), before.Type());
    EXPECT_EQ(attrs.Name(), before.Name());
    EXPECT_EQ(attrs.MD5(), before.MD5());
    EXPECT_EQ(attrs.Base64(), before.Base64());
}

} // namespace

namespace {

// Runs Body in a child process (under Uid when given) and returns its exit code.
int InChild(const std::function<int()>& Body, std::optional<uid_t> Uid = std::nullopt) {
    // The child leaves through _exit, so it never returns into the test runner. setgid comes
    // before setuid because once the user is dropped the group can no longer be changed. Exit code
    // 100 means the switch failed, and 101 means the child did not exit normally; both differ from
    // Body's own codes.
    const pid_t pid = fork();
    if (pid == 0) {
        if (Uid && (setgid(*Uid) != 0 || setuid(*Uid) != 0))
            _exit(100);
        _exit(Body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

// Another program that holds Path open with Flags until it is let go.
class THolder {
public:
    // The ready pipe lets the constructor wait until the other process reports whether its open
    // worked, so the test runs only once the file is really held. The release pipe keeps that
    // process blocked until the parent closes its write end.
    THolder(const std::string& Path, int Flags) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            // Each side closes the ends it does not use. If the child kept release_[1] open, its
            // own read would never see end of file.
            close(ready[0]);
            close(release_[1]);
            const int fd = open(Path.c_str(), Flags);
            const char opened = fd >= 0 ? 'y' : 'n';
            (void)!write(ready[1], &opened, 1);
            char c;
            (void)!read(release_[0], &c, 1); // until the parent closes its end
            _exit(0);
        }
        close(ready[1]);
        close(release_[0]);
        char opened = 'n';
        (void)!read(ready[0], &opened, 1);
        close(ready[0]);
        if (opened != 'y')
            throw std::runtime_error("holder could not open " + Path);
    }
    // Closing the parent's write end ends the child's blocking read, and waitpid reaps it before
    // the object goes away.
    ~THolder() {
        close(release_[1]);
        waitpid(pid_, nullptr, 0);
    }
    THolder(const THolder&) = delete;
    THolder& operator=(const THolder&) = delete;

private:
    pid_t pid_ = -1;
    // After construction only release_[1] is still open in this process; release_[0] was closed.
    int release_[2] = {-1, -1};
};

} // namespace

// Readers share a file, writers do not: while another program has it open for
// writing, both forms fail with an open failure that names the file.
TEST_F(FileTest, FileHeldOpenForWritingByAnotherProgramIsRefused) {
    struct Case {
        const char* what;
        int flags; // the other program's open; -1: nobody else has it open
        bool refused;
    };
    const Case cases[] = {
        {"nobody else", -1, false},
        {"another reader", O_RDONLY, false},
        {"a writer", O_WRONLY, true},
        {"a reader and writer", O_RDWR, true},
        {"an appending writer", O_WRONLY | O_APPEND, true},
    };
    const std::string path = Write("held.pdf", "content");
    const std::string refused =
        "Cannot open file \"" + path + "\". It is open for writing by another program";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The holder lives for one iteration only; its destructor at the end of the iteration
        // releases the file before the next case.
        std::optional<THolder> holder;
        if (c.flags >= 0)
            holder.emplace(path, c.flags);
        const std::string expected = c.refused ? refused : "(no failure)";
        EXPECT_EQ(ErrorOf([&] { TFile::MD5(path); }), expected);
        TFileAttributes attrs;
        EXPECT_EQ(ErrorOf([&] { TFile::MD5(path, attrs, true); }), expected);
        // After a refusal attrs is still default-constructed, so its MD5 is empty.
        EXPECT_EQ(attrs.MD5(), c.refused ? "" : ReferenceMD5("content"));
    }
    // Once the writer is gone the file reads again.
    EXPECT_EQ(TFile::MD5(path), ReferenceMD5("content"));
}

// Only the file's owner or a privileged reader can see a writer; anybody else
// reads the file as it is, since the system will not say.
TEST_F(FileTest, WhoCanSeeAWriter) {
    if (geteuid() != 0)
        GTEST_SKIP() << "switching to another user needs root";
    constexpr uid_t kNobody = 65534;
    // Group and others may pass through the folder, so a process running as kNobody can reach both
    // files.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string mine = Write("root.pdf", "content");
    const std::string theirs = Write("nobody.pdf", "content");
    // kNobody is also passed as the group id in InChild, so the reader runs with both set to it.
    ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), 0);
    for (const std::string& p : {mine, theirs})
        fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
    struct Case {
        const char* what;
        std::string path;
        std::optional<uid_t> reader;
        bool refused;
    };
    const Case cases[] = {
        {"root reads its own file", mine, std::nullopt, true},
        {"root reads another user's file", theirs, std::nullopt, true},
        {"the owner reads its file", theirs, kNobody, true},
        {"another user cannot tell", mine, kNobody, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The writer is forked from the test process and so runs as root. Only the reader in
        // InChild changes user.
        const THolder writer(c.path, O_WRONLY);
        const int code = InChild(
            [&] {
                try {
                    TFile::MD5(c.path);
                    return 0;
                } catch (const EFileError&) {
                    return 1;
                }
            },
            c.reader);
        // 1 means TFile::MD5 threw EFileError. A failed user switch (100) or an abnormal exit
        // (101) fails either expectation.
        EXPECT_EQ(code, c.refused ? 1 : 0);
    }
}
