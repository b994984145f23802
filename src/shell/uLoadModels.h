#pragma once
// Fills the Send File tab of the main window with one of the sample documents
// that lie beside the executable, accepted only when its MD5 digest is the
// expected one.
#include <cstdint>
#include <stdexcept>
#include <string>

// A sample is missing or is not the expected file; the message says which.
class ELoadModelError : public std::runtime_error {
public:
    explicit ELoadModelError(const std::string& Message) : std::runtime_error(Message) {}
};

// Kind 1: Danfe.pdf, 2: modelo.png, 4: modelo.jpg; any other value does nothing.
void LoadModel(std::uint8_t Kind);
