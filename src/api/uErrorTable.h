#pragma once
// Every error the messaging service answers, once: its stable code, the HTTP
// status it comes with, its kind and Portuguese text as the envelope carries
// them, what it means for the API description, and which services can answer
// it. The sandbox answers from this table and the API description is written
// from it. Codes never change meaning.
#include "api/uServices.h"

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class EApiError {
    InvalidAccount,          // 100
    InvalidDestination,      // 200
    MissingText,             // 201
    InvalidFileType,         // 202
    InvalidBase64,           // 203
    ContentDoesNotMatchType, // 204
    MissingFileName,         // 205
    InvalidQuestionOptions,  // 206
    MissingFileContent,      // 207
    NoCredits,               // 300
    ProtocolNotFound,        // 400
    NotAQuestion,            // 401
    MissingParameter,        // 500
    BadEscape,               // 501
    InvalidUtf8,             // 502
    RepeatedParameter,       // 503
    UnsupportedContentType,  // 504
    PayloadTooLarge,         // 505
    FieldTooLong,            // 506
    StreamTooLarge,          // 507
    UnknownService,          // 510
    MethodNotAllowed,        // 511
    BadCredentials,          // 512
    BadRequest,              // 513
    TargetTooLong,           // 514
    HeadersTooLarge,         // 515
    RequestTimeout,          // 516
    ContentEncodingRefused,  // 517
    MisdirectedHost,         // 518
    TooManyFields,           // 519
    Busy,                    // 520
    Internal,                // 900
};

// A set of services, one bit per service.
using TServiceSet = unsigned;
constexpr TServiceSet ServiceBit(TService service) {
    return 1u << static_cast<unsigned>(service);
}
bool Contains(TServiceSet set, TService service);

struct TErrorInfo {
    EApiError error;
    std::string_view code;
    int status;               // the HTTP status it is answered with
    std::string_view kind;    // the envelope's "type"
    std::string_view text;    // the envelope's "message"; each "{}" takes a detail, in order
    std::string_view meaning; // for the API description
    TServiceSet services;     // the services whose calls can be answered with it
};

// In code order.
std::span<const TErrorInfo> ErrorTable();
const TErrorInfo& ErrorInfo(EApiError error);
// nullptr when no error has that code.
const TErrorInfo* FindErrorByCode(std::string_view code);
// The Portuguese text with its details in the places "{}" marks.
std::string ErrorText(const TErrorInfo& info, std::initializer_list<std::string_view> details);
// The errors a service's calls can be answered with, in code order.
std::vector<const TErrorInfo*> ErrorsOf(TService service);
