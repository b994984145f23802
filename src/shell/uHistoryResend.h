#pragma once
// A recorded call read back into the values it was made of, to make it again
// ("Reenviar") or to put them in the service's tab of the main window ("Abrir
// na aba"). The access key is never among them: a call made again takes the
// key of now, and the tab keeps the one it has.
#include "client/uExchange.h"
#include "api/uServices.h"

#include <array>
#include <optional>
#include <string>

class QWidget;

struct TRecordedCall {
    TService service = TService::CheckCredits;
    std::array<std::string, kServiceValueCount> texts{}; // by TServiceValue
    std::string port;                                    // of the address it went to

    // The values with `key` as the access key.
    TServiceValues Values(const std::string& key) const;
};

// The call's values, read from its address and form body; nullopt with
// `why` when the record is not a call of a known service.
std::optional<TRecordedCall> RecordedCall(const TExchange& exchange, std::string& why);

// Puts the call's values in the main window's fields (port, line and the
// service's own) and brings its tab forward; the access key field is left
// as it is.
void OpenInTab(QWidget& form, const TRecordedCall& call);
