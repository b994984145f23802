#pragma once
// The nine service tabs with a well-formed answer of each and its reading.
#include <QStringList>

#include <string>
#include <vector>

struct TTabCase {
    const char* Button;
    std::string Answer;   // a well-formed answer of the tab's record
    QStringList Reading;  // what memService_TratamentoSimples then shows
    const char* Protocol; // field that receives the protocol (send tabs), else nullptr
    bool Listing;         // services 7, 8, 9
};

const std::vector<TTabCase>& TabCases();

// An error envelope with two entries and its summary (first entry only).
extern const std::string TwoErrorEnvelope;
extern const std::string OneErrorEnvelope;
QStringList EnvelopeSummary();
