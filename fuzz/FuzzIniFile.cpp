// The INI reader on a file of any bytes: every read path, then one write and save, which must
// give back what was written.
#include "FuzzInput.h"

#include "config/ConfigError.h"
#include "config/IniFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

using namespace parcelwick::config;

using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // In memory where there is such a folder: save() flushes the file to the disk every time.
    static QTemporaryDir dir(QDir(u"/dev/shm"_s).exists() ? u"/dev/shm/parcelwick-fuzz-XXXXXX"_s
                                                          : QDir::tempPath() + u"/parcelwick-fuzz-XXXXXX"_s);
    const QString path = dir.filePath(u"fuzz.ini"_s);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(fuzzBytes(data, size));
    }
    IniFile ini(path);
    (void)ini.readString(u"SMTP", u"Host", u"default"_s);
    (void)ini.readInteger(u"MainTimer", u"TimerInterval", 10000);
    (void)ini.readBool(u"Options", u"AutoStart", false);
    (void)ini.value(u"", u"");
    try {
        ini.writeString(u"SMTP", u"Host", u" a \"quoted\" value "_s);
        ini.save();
    } catch (const ConfigError &) {
        return 0;
    }
    IniFile again(path);
    if (again.value(u"SMTP", u"Host") != u" a \"quoted\" value "_s)
        std::abort(); // a written value must read back as written
    return 0;
}
