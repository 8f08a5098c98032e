/*
 * Turns the version macros of ParcelwickVersion.h into a BuildVersion and prints such a value as
 * four decimal numbers joined by dots.
 */
#include "ui/BuildVersion.h"

#include "ParcelwickVersion.h"

namespace parcelwick::ui {

using namespace Qt::StringLiterals;

BuildVersion buildVersion()
{
    return {PARCELWICK_VERSION_MAJOR, PARCELWICK_VERSION_MINOR, PARCELWICK_VERSION_RELEASE, PARCELWICK_VERSION_BUILD};
}

QString versionString(const BuildVersion &version)
{
    return QString::asprintf("%d.%d.%d.%d", version.major, version.minor, version.release, version.build);
}

} // namespace parcelwick::ui
