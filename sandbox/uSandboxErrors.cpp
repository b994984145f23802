/*
 * Builds each sandbox error from its entry in the shared error table. The entry's code and kind
 * are copied as they are, and the entry together with any details given goes to ErrorText for the
 * message. There is one function per error, so callers never name table entries. Functions that
 * take a key, type, path or method pass it as the only detail, or for MethodNotAllowed as two. The
 * others pass none.
 */
#include "uSandboxErrors.h"

#include "api/uErrorTable.h"

#include <initializer_list>
#include <string_view>

namespace sandbox_errors {

namespace {
// The braces follow TSandboxError's field order: code, then message, then the table's kind as
// `type`. Details default to none for errors whose text has nothing to fill in.
TSandboxError Make(EApiError error, std::initializer_list<std::string_view> details = {}) {
    const TErrorInfo& info = ErrorInfo(error);
    return {std::string(info.code), ErrorText(info, details), std::string(info.kind)};
}
} // namespace

TSandboxError InvalidAccount() {
    return Make(EApiError::InvalidAccount);
}
TSandboxError InvalidDestination() {
    return Make(EApiError::InvalidDestination);
}
TSandboxError MissingText() {
    return Make(EApiError::MissingText);
}
TSandboxError InvalidFileType() {
    return Make(EApiError::InvalidFileType);
}
TSandboxError InvalidBase64() {
    return Make(EApiError::InvalidBase64);
}
// The type is passed on as the client wrote it, so the message names the type the content failed
// to match.
TSandboxError ContentDoesNotMatchType(const std::string& type) {
    return Make(EApiError::ContentDoesNotMatchType, {type});
}
TSandboxError MissingFileName() {
    return Make(EApiError::MissingFileName);
}
TSandboxError InvalidQuestionOptions() {
    return Make(EApiError::InvalidQuestionOptions);
}
TSandboxError MissingFileContent() {
    return Make(EApiError::MissingFileContent);
}
TSandboxError NoCredits() {
    return Make(EApiError::NoCredits);
}
TSandboxError ProtocolNotFound() {
    return Make(EApiError::ProtocolNotFound);
}
TSandboxError NotAQuestion() {
    return Make(EApiError::NotAQuestion);
}
// Each key-taking error passes the field's key as its one detail, so the message names the field
// at fault.
TSandboxError MissingParameter(const std::string& key) {
    return Make(EApiError::MissingParameter, {key});
}
TSandboxError BadEscape(const std::string& key) {
    return Make(EApiError::BadEscape, {key});
}
TSandboxError InvalidUtf8(const std::string& key) {
    return Make(EApiError::InvalidUtf8, {key});
}
TSandboxError RepeatedParameter(const std::string& key) {
    return Make(EApiError::RepeatedParameter, {key});
}
TSandboxError UnsupportedContentType() {
    return Make(EApiError::UnsupportedContentType);
}
TSandboxError PayloadTooLarge() {
    return Make(EApiError::PayloadTooLarge);
}
TSandboxError FieldTooLong(const std::string& key) {
    return Make(EApiError::FieldTooLong, {key});
}
TSandboxError StreamTooLarge() {
    return Make(EApiError::StreamTooLarge);
}
TSandboxError HeadersTooLarge() {
    return Make(EApiError::HeadersTooLarge);
}
TSandboxError RequestTimeout() {
    return Make(EApiError::RequestTimeout);
}
TSandboxError ContentEncodingRefused() {
    return Make(EApiError::ContentEncodingRefused);
}
TSandboxError TargetTooLong() {
    return Make(EApiError::TargetTooLong);
}
TSandboxError UnknownService(const std::string& path) {
    return Make(EApiError::UnknownService, {path});
}
// Two details in this order: method first, then path.
TSandboxError MethodNotAllowed(const std::string& method, const std::string& path) {
    return Make(EApiError::MethodNotAllowed, {method, path});
}
TSandboxError BadCredentials() {
    return Make(EApiError::BadCredentials);
}
TSandboxError BadRequest() {
    return Make(EApiError::BadRequest);
}
TSandboxError MisdirectedHost() {
    return Make(EApiError::MisdirectedHost);
}
TSandboxError TooManyFields() {
    return Make(EApiError::TooManyFields);
}
TSandboxError Busy() {
    return Make(EApiError::Busy);
}
// Like every function here, this builds a fresh value on each call, so callers may change or move
// the result freely.
TSandboxError Internal() {
    return Make(EApiError::Internal);
}

} // namespace sandbox_errors
