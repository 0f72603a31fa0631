#pragma once

#include "host_compat.h"

#include <cstdlib>
#include <ctime>
#include <string>

// Host times become local calendar times: the tests that show them run in UTC.
class UtcZone {
public:
    UtcZone() {
        const char* zone = getenv("TZ");
        saved_ = zone != nullptr ? zone : "";
        hadZone_ = zone != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~UtcZone() {
        if (hadZone_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string saved_;
    bool hadZone_;
};
