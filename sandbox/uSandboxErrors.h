#pragma once
// The sandbox's error entries, as the error table (api/uErrorTable.h) has
// them: a stable code, a kind and a Portuguese text, answered inside
// {"errors":[...]}.
#include <string>
#include <vector>

struct TSandboxError {
    std::string code;
    std::string message;
    std::string type;
};

using TSandboxErrors = std::vector<TSandboxError>;

namespace sandbox_errors {

TSandboxError InvalidAccount();
TSandboxError InvalidDestination();
TSandboxError MissingText();
TSandboxError InvalidFileType();
TSandboxError InvalidBase64();
TSandboxError ContentDoesNotMatchType(const std::string& type);
TSandboxError MissingFileName();
TSandboxError InvalidQuestionOptions();
TSandboxError MissingFileContent();
TSandboxError NoCredits();
TSandboxError ProtocolNotFound();
TSandboxError NotAQuestion();

// Requests that are malformed rather than refused (answered with a 4xx status).
TSandboxError MissingParameter(const std::string& key);
TSandboxError BadEscape(const std::string& key);
TSandboxError InvalidUtf8(const std::string& key);
TSandboxError RepeatedParameter(const std::string& key);
TSandboxError UnsupportedContentType();
TSandboxError PayloadTooLarge();
TSandboxError FieldTooLong(const std::string& key);
TSandboxError StreamTooLarge();
TSandboxError HeadersTooLarge();
TSandboxError RequestTimeout();
TSandboxError ContentEncodingRefused();
TSandboxError TargetTooLong();
TSandboxError UnknownService(const std::string& path);
TSandboxError MethodNotAllowed(const std::string& method, const std::string& path);
TSandboxError BadCredentials();
TSandboxError BadRequest();
TSandboxError MisdirectedHost();
TSandboxError TooManyFields();
TSandboxError Busy();
TSandboxError Internal();

} // namespace sandbox_errors
