#pragma once

#include <QString>

namespace parcelwick::ui {

// The four parts of a program version: major, minor, release, build.
struct BuildVersion {
    int major = 0;
    int minor = 0;
    int release = 0;
    int build = 0;
};

// The version this program was built as: the project version and the build number.
BuildVersion buildVersion();
// "major.minor.release.build", for example 1.0.0.12.
QString versionString(const BuildVersion &version);

} // namespace parcelwick::ui
