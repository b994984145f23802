#pragma once
// A hint to the operating system about a large buffer that is about to be
// filled from start to end (the whole content of a file, its Base64 text).
#include <cstddef>

void AdviseLargeBuffer(void* Data, std::size_t Size);
