/*
 * Creates the shared settings object on first use, testing the atomic pointer once without the
 * lock and again under it.
 */
#include "entry/build_settings.h"

BuildSettings::BuildSettings() = default;

BuildSettings::~BuildSettings() = default;

BuildSettings* BuildSettings::Instance() {
    // Made on the first call, destroyed when the library is unloaded.
    static BuildSettingsHolder holder;
    return holder.Settings();
}

BuildSettingsHolder::BuildSettingsHolder() : instance_(nullptr) {}

BuildSettingsHolder::~BuildSettingsHolder() {
    delete instance_.load();
}

BuildSettings* BuildSettingsHolder::Settings() {
    BuildSettings* settings = instance_.load(std::memory_order_acquire);
    if (settings != nullptr)
        return settings;
    LockGuard guard(*this, -1);
    // Another thread may have created the object while this one waited for the lock; without the
    // second read it would be replaced and leaked.
    settings = instance_.load(std::memory_order_relaxed);
    if (settings == nullptr) {
        settings = new BuildSettings;
        instance_.store(settings, std::memory_order_release);
    }
    Release(guard);
    return settings;
}
