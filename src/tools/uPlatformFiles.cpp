#include "tools/uPlatformFiles.h"

// Linux offers both answers directly; elsewhere they come from other means or
// not at all, so each function has a portable fallback.
//
// A writer is detected with a read lease: Linux refuses one (EAGAIN) while any
// process has the file open for writing. Only the file's owner or a process
// with CAP_LEASE (root) may take a lease; for anybody else's file the call
// fails with EACCES and the answer is Unknown, as it is on file systems without
// leases. The lease is let go at once, so nobody who opens the file later is
// held up. Windows needs none of this: opening with a share mode that denies
// writers fails by itself.
#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <system_error>
#endif

TWriterState OtherWriter(std::FILE* File) {
#ifdef __linux__
    const int fd = fileno(File);
    // A writer that opens the file while the lease is held breaks it, which
    // sends a signal; SIGIO (the default) would end the program, SIGURG is
    // ignored unless somebody asks for it.
    if (fcntl(fd, F_SETSIG, SIGURG) != 0)
        return TWriterState::Unknown;
    if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        fcntl(fd, F_SETLEASE, F_UNLCK);
        return TWriterState::None;
    }
    return errno == EAGAIN ? TWriterState::Present : TWriterState::Unknown;
#else
    (void)File;
    return TWriterState::Unknown;
#endif
}

std::string ExecutableFolder() {
#ifdef __linux__
    // The link's target as bytes: a folder name that is not valid UTF-8 stays
    // usable, where a decoded text would lose it.
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.is_absolute() && exe.has_parent_path())
        return exe.parent_path().string();
#endif
    return {};
}
