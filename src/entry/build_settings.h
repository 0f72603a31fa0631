#pragma once

#include "entry/host_path.h"
#include "entry/lock.h"
#include "foundation/string.h"

#include <atomic>
#include <cstdint>
#include <optional>

// Where the disc's sources are, where the image goes, where the structure
// trace goes and whether the build's time is fixed: written by Build, read
// back by the maker. One object for the whole process, made on first use and
// kept until the library is unloaded; every build overwrites all four.
class BuildSettings {
public:
    // Two "/" paths, no trace and the clock.
    BuildSettings();
    BuildSettings(const BuildSettings&) = delete;
    BuildSettings& operator=(const BuildSettings&) = delete;
    ~BuildSettings();

    // The process-wide object; the first call creates it.
    static BuildSettings* Instance();

    void SetSourceRoot(const HostPath& path) { sourceRoot_ = path; }
    void SetOutputLocation(const HostPath& path) { outputLocation_ = path; }
    // An empty view empties the name: no trace is written.
    void SetTraceFileName(const StringView& name) { traceFileName_ = name; }
    // Seconds since 1970 that stand for the clock in every time the disc
    // records from it, recorded in UTC, and that no file time recorded
    // exceeds; none: the clock, in local time.
    void SetFixedTime(const std::optional<int64_t>& seconds) { fixedTime_ = seconds; }

    const HostPath& SourceRoot() const { return sourceRoot_; }
    const HostPath& OutputLocation() const { return outputLocation_; }
    const String& TraceFileName() const { return traceFileName_; }
    const std::optional<int64_t>& FixedTime() const { return fixedTime_; }

private:
    HostPath sourceRoot_;
    HostPath outputLocation_;
    String traceFileName_;
    std::optional<int64_t> fixedTime_;
};

// The keeper of the process-wide BuildSettings. Its lock guards only the
// creation of the object; reads and writes of the settings take no lock.
class BuildSettingsHolder : public CriticalSectionLockable {
public:
    BuildSettingsHolder();
    ~BuildSettingsHolder() override;

    // The held object, created under the lock when there is none yet.
    BuildSettings* Settings();

private:
    // Read without the lock by the first test of the double check, so atomic.
    std::atomic<BuildSettings*> instance_;
};
