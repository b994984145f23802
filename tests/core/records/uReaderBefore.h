#pragma once
// The records' reader before it had a parser of its own (RapidJSON's SAX reader
// driving the mapping), for the differential test only.
#include <string>

#include "records/uJsonMapping.h"

namespace records_before {

// As the reader was: Unless `deep` is set, a text nested too deep for the quick
// reading gives TooDeep, and the record must be read again from its initial
// values with it.
enum class Reading { Record, NoRecord, TooDeep };
Reading ReadInto(const std::string& text, const records_detail::RecordInfo& info, void* record,
                 bool deep);

} // namespace records_before
