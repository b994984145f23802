#pragma once
// Folders and files that only their owner may read, such as the request
// history's, made and opened without following a symbolic link. What each
// system offers for this differs, so it is kept in this one place (the .cpp
// says what other systems get).
#include <cstdio>
#include <string>

enum class EPrivate {
    Ready,  // there, this user's, readable by this user alone
    Unsafe, // a symbolic link, or another user's: not to be used
    Failed, // cannot be made or set so (the reason says why)
};

// Makes `folder` (its parents as usual) with mode 0700, or sets an existing
// one of this user's to 0700; `why` says what went wrong otherwise. `before`,
// when given, receives the permission bits the folder had before (those it was
// made with, when it is new).
EPrivate MakePrivateFolder(const std::string& folder, std::string& why, unsigned* before = nullptr);

// The same for a file: made empty with mode 0600 when missing and `create`,
// set to 0600 when there. A file that is missing and not to be made is Ready.
EPrivate MakePrivateFile(const std::string& path, bool create, std::string& why);

// Whether the file at `path` may be trusted as it is, which is left unchanged:
// a regular file (not a link, a pipe or a device) of this user's that no other
// user may write, nor read or run when it is `secret`. A missing file is Ready.
EPrivate CheckPrivateFile(const std::string& path, bool secret, std::string& why);

enum class EPrivateOpen {
    Create,  // a new file, 0600; never over a file or a link already there
    Rewrite, // a regular file already there, written from its start
    Read,
};

// fopen() for a private file, never through a link; nullptr with errno set
// when it cannot be opened.
std::FILE* OpenPrivateFile(const std::string& path, EPrivateOpen how);

// What CheckPrivate found.
enum class EPrivateCheck {
    Trusted,     // there, of the kind asked, this user's, written by nobody else
    Missing,     // not there
    Link,        // a symbolic link (not followed)
    OtherKind,   // not a folder, or not a regular file (a device, a pipe...)
    OtherOwner,  // another user's
    OthersWrite, // its group or others may write to it
    Failed,      // could not be examined (errno says why)
};

// Looks at `path` as it is, without following a link and without changing it:
// whether it can be trusted as this user's own folder (`folder`) or regular file.
EPrivateCheck CheckPrivate(const std::string& path, bool folder);
