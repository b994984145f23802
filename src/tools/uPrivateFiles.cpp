/*
 * Creates, checks and opens the program's private folders and files so that they belong to the
 * running user with no access for others. On POSIX systems each path is opened with O_NOFOLLOW and
 * the open descriptor, not the name, is inspected, so a symbolic link in the last place is refused
 * as Unsafe. MakePrivateFolder and MakePrivateFile then set the mode through that descriptor: 0700
 * for a folder, 0600 for a file. CheckPrivateFile and CheckPrivate only look and change nothing.
 * The first answers with EPrivate and a reason in why, the second with an EPrivateCheck kind of
 * fault.
 */
#include "tools/uPrivateFiles.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
// Windows keeps a user's application data private through the profile's own
// access rules and has neither modes nor O_NOFOLLOW: the folder is made, and
// only a folder that is a link is refused.

EPrivate MakePrivateFolder(const std::string& folder, std::string& why, unsigned* before) {
    std::error_code error;
    // An error from making the folders is not reported on its own; a folder still missing fails
    // the is_directory check below.
    std::filesystem::create_directories(folder, error);
    if (std::filesystem::is_symlink(folder, error)) {
        why = folder + " is a symbolic link";
        return EPrivate::Unsafe;
    }
    if (!std::filesystem::is_directory(folder, error)) {
        why = folder + ": " + (error ? error.message() : "not a folder");
        return EPrivate::Failed;
    }
    // There are no modes to read here, so the folder is reported as if it had been 0700 already.
    if (before)
        *before = 0700;
    return EPrivate::Ready;
}

EPrivate MakePrivateFile(const std::string& path, bool, std::string& why) {
    std::error_code error;
    if (std::filesystem::is_symlink(path, error)) {
        why = path + " is a symbolic link";
        return EPrivate::Unsafe;
    }
    return EPrivate::Ready;
}

EPrivate CheckPrivateFile(const std::string& path, bool, std::string& why) {
    return MakePrivateFile(path, false, why);
}

std::FILE* OpenPrivateFile(const std::string& path, EPrivateOpen how) {
    // "wbx" fails when the file already exists, as O_CREAT | O_EXCL does in the POSIX branch.
    return std::fopen(path.c_str(), how == EPrivateOpen::Create    ? "wbx"
                                    : how == EPrivateOpen::Rewrite ? "r+b"
                                                                   : "rb");
}

EPrivateCheck CheckPrivate(const std::string& path, bool folder) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    // A missing path is answered before the error code is read, so it comes back as Missing, not
    // Failed.
    if (status.type() == std::filesystem::file_type::not_found)
        return EPrivateCheck::Missing;
    if (error)
        return EPrivateCheck::Failed;
    if (status.type() == std::filesystem::file_type::symlink)
        return EPrivateCheck::Link;
    // This branch never returns OtherOwner or OthersWrite: only the kind of the entry is checked.
    const bool right = folder ? status.type() == std::filesystem::file_type::directory
                              : status.type() == std::filesystem::file_type::regular;
    return right ? EPrivateCheck::Trusted : EPrivateCheck::OtherKind;
}

#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks the open `fd` and sets its mode (the one it had goes to `before`); closes it.
EPrivate Settle(int fd, const std::string& path, mode_t kind, mode_t mode, std::string& why,
                unsigned* before = nullptr) {
    struct stat st {};
    EPrivate result = EPrivate::Ready;
    if (fstat(fd, &st) != 0) {
        why = path + ": " + std::strerror(errno);
        result = EPrivate::Failed;
    } else if ((st.st_mode & S_IFMT) != kind) {
        why = path + ": " + std::strerror(kind == S_IFDIR ? ENOTDIR : EINVAL);
        result = EPrivate::Unsafe;
    } else if (st.st_uid != geteuid()) {
        why = path + " belongs to another user";
        result = EPrivate::Unsafe;
    } else {
        if (before != nullptr)
            *before = static_cast<unsigned>(st.st_mode & 07777);
        // fchmod runs only when the mode differs. For example, an existing folder at 0755 reports
        // 0755 in before and is set to 0700.
        if ((st.st_mode & 07777) != mode && fchmod(fd, mode) != 0) {
            why = path + ": " + std::strerror(errno);
            result = EPrivate::Failed;
        }
    }
    close(fd);
    return result;
}

// The outcome of an open() that failed on `path`.
EPrivate Refused(const std::string& path, std::string& why) {
    // errno is saved first, since lstat may overwrite it; lstat then tells a link refused by
    // O_NOFOLLOW apart from other failures.
    const int error = errno;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        why = path + " is a symbolic link";
        return EPrivate::Unsafe;
    }
    why = path + ": " + std::strerror(error);
    return EPrivate::Failed;
}

} // namespace

EPrivate MakePrivateFolder(const std::string& folder, std::string& why, unsigned* before) {
    const std::filesystem::path path(folder);
    std::error_code error;
    // A failure here is not reported; mkdir below then fails and gives the reason.
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), error);
    // The mode given to mkdir() passes through the umask; the one set below does not.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        why = folder + ": " + std::strerror(errno);
        return EPrivate::Failed;
    }
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return Refused(folder, why);
    return Settle(fd, folder, S_IFDIR, 0700, why, before);
}

EPrivate MakePrivateFile(const std::string& path, bool create, std::string& why) {
    // The 0600 given to open counts only for a new file, but Settle sets 0600 in either case, so
    // an existing 0644 file becomes 0600.
    const int fd =
        open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd < 0) {
        // Without create, a missing file is Ready: there is nothing yet to make private.
        if (!create && errno == ENOENT)
            return EPrivate::Ready;
        return Refused(path, why);
    }
    return Settle(fd, path, S_IFREG, 0600, why);
}

EPrivate CheckPrivateFile(const std::string& path, bool secret, std::string& why) {
    // Without O_NONBLOCK, opening a pipe nobody writes to would wait for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return EPrivate::Ready;
        return Refused(path, why);
    }
    struct stat st {};
    const bool known = fstat(fd, &st) == 0;
    // errno is kept before close, which may change it.
    const int error = errno;
    close(fd);
    // With secret, any group or other bit is refused: 0644 & 077 = 044, so the file is Unsafe.
    // Otherwise only the write bits count: 0644 & 022 = 0, so it is Ready.
    const mode_t others = secret ? 077 : 022;
    if (!known) {
        why = path + ": " + std::strerror(error);
        return EPrivate::Failed;
    }
    if (!S_ISREG(st.st_mode))
        why = path + " is not a regular file";
    else if (st.st_uid != geteuid())
        why = path + " belongs to another user";
    else if ((st.st_mode & others) != 0)
        why = path + (secret ? " may be read by other users" : " may be written by other users");
    else
        return EPrivate::Ready;
    return EPrivate::Unsafe;
}

std::FILE* OpenPrivateFile(const std::string& path, EPrivateOpen how) {
    const int flags = how == EPrivateOpen::Create    ? O_WRONLY | O_CREAT | O_EXCL
                      : how == EPrivateOpen::Rewrite ? O_RDWR
                                                     : O_RDONLY;
    const int fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    std::FILE* file = fdopen(fd, how == EPrivateOpen::Create    ? "wb"
                                 : how == EPrivateOpen::Rewrite ? "r+b"
                                                                : "rb");
    // fdopen's errno is put back after close, so the caller sees why fdopen failed.
    if (file == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

EPrivateCheck CheckPrivate(const std::string& path, bool folder) {
    struct stat st {};
    // lstat does not follow a link. The checks run as link, kind, owner, then group or other write
    // bits; an owned folder at 0775 is OthersWrite.
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? EPrivateCheck::Missing : EPrivateCheck::Failed;
    if (S_ISLNK(st.st_mode))
        return EPrivateCheck::Link;
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return EPrivateCheck::OtherKind;
    if (st.st_uid != geteuid())
        return EPrivateCheck::OtherOwner;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return EPrivateCheck::OthersWrite;
    return EPrivateCheck::Trusted;
}

#endif
