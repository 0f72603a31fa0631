#pragma once

// The text a record's dump appends, as a std::string the tests compare.

#include <string>

#include "foundation/string.h"
#include "trace/descriptor_dump.h"

template <typename Record>
std::string DumpText(const Record& record, const char* indent = "") {
    String out;
    DescriptorDump<Record>(&record).Dump(out, String(indent));
    return std::string(out.CStr(), out.Length());
}
