#pragma once
// What only some systems can tell about files, kept in one place: whether
// another program holds a file open for writing, and the running program's own
// folder as the bytes the system uses for it.
#include <cstdio>
#include <string>

enum class TWriterState {
    None,    // nobody has the file open for writing
    Present, // another program (or another handle) has it open for writing
    Unknown, // the system cannot say (see the .cpp for when)
};

// Whether the file behind an open read-only stream is also open for writing
// elsewhere.
TWriterState OtherWriter(std::FILE* File);

// The folder of the running executable, from its real path, without a trailing
// separator; empty when the system does not say.
std::string ExecutableFolder();
