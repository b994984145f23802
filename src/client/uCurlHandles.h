#pragma once
// libcurl's handles as owned objects, and the few steps around them that can
// fail: each failure becomes an ETorvaneError with the Portuguese text the
// operator sees.
#include "client/uCallControl.h"
#include "client/uErrors.h"

#include "libraries/uCurlApi.h"

#include <memory>
#include <string>

// libcurl's global set-up, run once whichever thread calls first.
void EnsureCurlGlobal();

struct TCurlEasyDeleter {
    void operator()(CURL* h) const { Curl().easy_cleanup(h); }
};
using TCurlEasy = std::unique_ptr<CURL, TCurlEasyDeleter>;

struct TCurlMultiDeleter {
    void operator()(CURLM* m) const { Curl().multi_cleanup(m); }
};
using TCurlMulti = std::unique_ptr<CURLM, TCurlMultiDeleter>;

struct TCurlListDeleter {
    void operator()(curl_slist* l) const { Curl().slist_free_all(l); }
};
using TCurlList = std::unique_ptr<curl_slist, TCurlListDeleter>;

struct TCurlUrlDeleter {
    void operator()(CURLU* u) const { Curl().url_cleanup(u); }
};
using TCurlUrl = std::unique_ptr<CURLU, TCurlUrlDeleter>;

struct TCurlTextDeleter {
    void operator()(char* p) const { Curl().free(p); }
};
using TCurlText = std::unique_ptr<char, TCurlTextDeleter>;

void Append(TCurlList& list, const char* header);

template <typename T> void Set(CURL* h, CURLoption option, T value) {
    const CURLcode rc = Curl().easy_setopt(h, option, value);
    if (rc != CURLE_OK)
        throw ETorvaneError(std::string("Falha ao preparar a requisição: ") +
                            Curl().easy_strerror(rc));
}

// The easy handle belongs to the multi handle while this lives; it leaves it
// before either is cleaned up, on every path.
class TMultiMember {
public:
    TMultiMember(CURLM* multi, CURL* easy);
    ~TMultiMember() { Curl().multi_remove_handle(FMulti, FEasy); }
    TMultiMember(const TMultiMember&) = delete;
    TMultiMember& operator=(const TMultiMember&) = delete;

private:
    CURLM* FMulti;
    CURL* FEasy;
};

// Lets TCallControl::Cancel() interrupt curl_multi_poll from another thread.
class TMultiWaker final : public TCallControl::TWaker {
public:
    explicit TMultiWaker(CURLM* multi) : FMulti(multi) {}
    void Wake() override { Curl().multi_wakeup(FMulti); }

private:
    CURLM* FMulti;
};

// Attaches the waker for the transfer's lifetime. Declared after the multi
// handle, so the control lets go of it before the handle is cleaned up.
class TWakerAttachment {
public:
    TWakerAttachment(TCallControl* control, TCallControl::TWaker* waker) : FControl(control) {
        if (FControl != nullptr)
            FControl->Attach(waker);
    }
    ~TWakerAttachment() {
        if (FControl != nullptr)
            FControl->Detach();
    }
    TWakerAttachment(const TWakerAttachment&) = delete;
    TWakerAttachment& operator=(const TWakerAttachment&) = delete;

private:
    TCallControl* FControl;
};
